// Fake programs: small sh scripts that record their arguments and stdin and
// answer as told.
//
// Record file, one entry per call: "<argc>\0<arg1>\0...<argN>\0<n>\0<stdin>\n"
// with n the byte count of the stdin read. The counts make it unambiguous
// whatever bytes the arguments and stdin hold; sh cannot pass NUL inside an
// argument anyway.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

using detail::Fail;

namespace {

std::string RecordPath(const std::string& path)
{
    std::string name;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            name += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return std::string(detail::kStateDir) + "/fakes/" + name + ".calls";
}

std::string ShellQuote(std::string_view s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

}  // namespace

void InstallFake(const std::string& path, const FakeAnswer& answer)
{
    if (path.empty() || path[0] != '/')
        Fail("a fake needs an absolute path: " + path);
    for (const std::string* text : {&answer.out, &answer.err, &answer.script})
        if (text->find('\0') != std::string::npos)
            Fail("a fake's answer cannot hold NUL bytes: " + path);
    std::string record = RecordPath(path);
    detail::MakeDirs(detail::DirName(path));
    detail::MakeDirs(detail::DirName(record));
    if (unlink(record.c_str()) != 0 && errno != ENOENT)
        Fail("unlink " + record, errno);

    // Stdin is read only from a pipe, socket or file, which end; a terminal
    // or /dev/null gives nothing. What was read is stdin again for the script,
    // so a fake can still pass it on. An empty stdin is counted without
    // starting wc, with the same write (kill tables count each one): most
    // calls have none, and the programs a fake starts are most of its cost.
    std::string sh = "#!/bin/sh\n"
                     "# fake installed by the test harness\n"
                     "__harness_rec=" + ShellQuote(record) + "\n"
                     "__harness_in=\"$__harness_rec.$$.in\"\n"
                     ": > \"$__harness_in\"\n"
                     "if [ -p /dev/stdin ] || [ -S /dev/stdin ] || [ -f /dev/stdin ]; then\n"
                     "    /bin/cat > \"$__harness_in\"\n"
                     "fi\n"
                     "__harness_format='%s\\0'\n"
                     "for __harness_arg in \"$@\"; do __harness_format=\"$__harness_format%s\\\\0\"; done\n"
                     "{\n"
                     "    printf \"$__harness_format\" \"$#\" \"$@\"\n"
                     "    printf '%s\\0' \"$(if [ -s \"$__harness_in\" ]; then /usr/bin/wc -c < \"$__harness_in\"; else printf '0\\n'; fi)\"\n"
                     "    /bin/cat \"$__harness_in\"\n"
                     "    printf '\\n'\n"
                     "} > \"$__harness_rec.$$.new\"\n"
                     "/bin/cat \"$__harness_rec.$$.new\" >> \"$__harness_rec\"\n"
                     "exec < \"$__harness_in\"\n"
                     "/bin/rm -f \"$__harness_in\" \"$__harness_rec.$$.new\"\n";
    if (!answer.script.empty())
        sh += answer.script + "\n";
    if (!answer.out.empty())
        sh += "printf '%s' " + ShellQuote(answer.out) + "\n";
    if (!answer.err.empty())
        sh += "printf '%s' " + ShellQuote(answer.err) + " >&2\n";
    sh += "exit " + std::to_string(answer.exit_code & 0xff) + "\n";

    // A fresh file: whatever was at the path (a real program, a symbolic link
    // into /etc/alternatives) is replaced, never written through.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Fail("remove " + path, errno);
    WriteFile(path, sh, 0755);
}

std::vector<std::vector<std::string>> FakeCalls(const std::string& path,
                                                std::vector<std::string>* stdin_texts)
{
    std::string record = RecordPath(path);
    std::string text = ReadFile(record);
    std::vector<std::vector<std::string>> calls;
    size_t pos = 0;
    auto field = [&](std::string& out) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos)
            Fail("malformed call record " + record);
        out = text.substr(pos, end - pos);
        pos = end + 1;
    };
    while (pos < text.size()) {
        std::string count_text;
        field(count_text);
        char* end = nullptr;
        unsigned long count = std::strtoul(count_text.c_str(), &end, 10);
        if (count_text.empty() || *end != '\0')
            Fail("malformed call record " + record);
        std::vector<std::string> args(count);
        for (std::string& a : args)
            field(a);
        std::string size_text;
        field(size_text);
        unsigned long size = std::strtoul(size_text.c_str(), &end, 10);
        if (size_text.empty() || *end != '\0' || size > text.size() - pos)
            Fail("malformed call record " + record);
        if (stdin_texts)
            stdin_texts->push_back(text.substr(pos, size));
        pos += size;
        if (pos >= text.size() || text[pos] != '\n')
            Fail("malformed call record " + record);
        ++pos;
        calls.push_back(std::move(args));
    }
    return calls;
}

}  // namespace harness
