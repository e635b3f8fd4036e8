// Fakes of the SMB suite's tools: InstallFake scripts (which record argv and
// stdin) handing over to one sh engine that answers from the scenario's rules.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

using detail::Fail;

namespace {

// Holds engine.sh, the rules folders and one .auth record per tool. InstallSmbFakes writes this
// path into the engine in place of __DIR__.
const std::string kSmbDir = std::string(detail::kStateDir) + "/smb";

// Rules live as folders rules/NNNN holding glob, exit, out, err and, when
// given, outfile, times and hold.
const char* const kEngine = R"ENGINE(# SMB suite fake engine: $1 the tool, then the call's arguments.
tool=$1
shift
dir=__DIR__
line=$tool
for a in "$@"; do line="$line $a"; done
auth=
prev=
for a in "$@"; do
    [ "$prev" = "-A" ] && auth=$a
    prev=$a
done
{
    if [ -n "$auth" ] && [ -f "$auth" ]; then
        printf '%s\0%s\0' "$(/usr/bin/stat -c %a "$auth")" "$(/usr/bin/wc -c < "$auth")"
        /bin/cat "$auth"
    else
        printf '%s\0%s\0' - 0
    fi
    printf '\n'
} > "$dir/$tool.auth.$$"
/bin/cat "$dir/$tool.auth.$$" >> "$dir/$tool.auth"
/bin/rm -f "$dir/$tool.auth.$$"
for rule in "$dir"/rules/*; do
    [ -d "$rule" ] || continue
    glob=$(/bin/cat "$rule/glob")
    case "$line" in
        $glob) ;;
        *) continue ;;
    esac
    if [ -f "$rule/times" ]; then
        if ! (
            /usr/bin/flock 9
            n=$(/bin/cat "$rule/count" 2>/dev/null || echo 0)
            [ "$n" -lt "$(/bin/cat "$rule/times")" ] || exit 1
            echo $((n + 1)) > "$rule/count"
        ) 9> "$rule/lock"; then
            continue
        fi
    fi
    if [ -f "$rule/hold" ]; then
        hold=$(/bin/cat "$rule/hold")
        i=0
        while [ ! -e "$hold" ] && [ $i -lt 100 ]; do
            /bin/sleep 0.1
            i=$((i + 1))
        done
    fi
    /bin/cat "$rule/out"
    [ -f "$rule/outfile" ] && /bin/cat "$(/bin/cat "$rule/outfile")"
    /bin/cat "$rule/err" >&2
    exit "$(/bin/cat "$rule/exit")"
done
echo "smb fake: no rule for: $line" >&2
exit 1
)ENGINE";

// The name also becomes the first word of the line the engine matches globs against, so a rule for
// net starts with "net".
const char* const kTools[] = {"net", "wbinfo", "nmblookup", "kinit"};

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == '\\' ? '\\' : c;
    }
    return out;
}

// An empty outfile, times or hold means that the scenario did not ask for it.
struct Rule {
    std::string glob, out, err, outfile, times, hold;
    int exit = 0;
};

}  // namespace

// InstallSmbFakes and SmbCalls must agree on this path, since FakeCalls looks a tool's calls up by
// it.
std::string SmbToolPath(const std::string& tool)
{
    return (tool == "kinit" ? "/usr/kest/sbin/" : "/usr/kest/bin/") + tool;
}

// Starts the auth records anew together with the fakes' own call records. SmbCalls pairs the two
// by position, so clearing just one would shift them against each other.
void InstallSmbFakes()
{
    detail::MakeDirs(kSmbDir + "/rules");
    std::string engine = kEngine;
    // The script holds the marker once, in its dir= line, so a single replacement is enough.
    engine.replace(engine.find("__DIR__"), 7, kSmbDir);
    WriteFile(kSmbDir + "/engine.sh", engine, 0755);
    for (const char* tool : kTools) {
        std::string auth = kSmbDir + "/" + tool + ".auth";
        if (unlink(auth.c_str()) != 0 && errno != ENOENT)
            Fail("unlink " + auth, errno);
        // exec makes the engine's exit status the tool's own, and the quoted "$@" keeps arguments
        // with blanks whole.
        InstallFake(SmbToolPath(tool), {0, "", "", "exec /bin/sh " + kSmbDir + "/engine.sh " + tool + " \"$@\""});
    }
}

// The text is parsed to its end before the old rules are removed, so a malformed line leaves the
// previous scenario in place. Order counts: the engine answers from the first rule that matches
// and is not used up.
void SmbScenario(const std::string& text)
{
    std::vector<Rule> rules;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // One space ends the word and the rest is kept as it is, so "out  x" with two spaces
        // prints " x".
        size_t blank = line.find(' ', start);
        std::string word = line.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (word == "match") {
            rules.push_back(Rule{});
            rules.back().glob = rest;
            continue;
        }
        if (rules.empty())
            Fail("smb scenario: \"" + line + "\" before the first match");
        Rule& r = rules.back();
        if (word == "exit")
            r.exit = std::atoi(rest.c_str());
        else if (word == "out")
            r.out += Unescape(rest) + "\n";
        else if (word == "err")
            r.err += Unescape(rest) + "\n";
        else if (word == "outfile")
            r.outfile = rest;
        else if (word == "times")
            r.times = rest;
        else if (word == "hold")
            r.hold = rest;
        else
            Fail("smb scenario: unknown line \"" + line + "\"");
    }
    std::error_code ec;
    // This also drops the count files inside the rule folders, so a new scenario's times start
    // from zero.
    std::filesystem::remove_all(kSmbDir + "/rules", ec);
    if (ec)
        Fail("remove the old smb scenario: " + ec.message());
    for (size_t i = 0; i < rules.size(); ++i) {
        std::string name = std::to_string(i);
        name.insert(0, name.size() < 4 ? 4 - name.size() : 0, '0');
        std::string dir = kSmbDir + "/rules/" + name + "/";
        const Rule& r = rules[i];
        WriteFile(dir + "glob", r.glob);
        // Keeps the low eight bits, as an exit status does: -1 becomes 255.
        WriteFile(dir + "exit", std::to_string(r.exit & 0xff));
        WriteFile(dir + "out", r.out);
        WriteFile(dir + "err", r.err);
        if (!r.outfile.empty())
            WriteFile(dir + "outfile", r.outfile);
        // The engine goes by the file's presence. An empty times file would fail its numeric test
        // and the rule would be passed over.
        if (!r.times.empty())
            WriteFile(dir + "times", r.times);
        if (!r.hold.empty())
            WriteFile(dir + "hold", r.hold);
    }
}

// Joins the i-th call of FakeCalls with the i-th auth record, which works because the engine adds
// a record for each call, with or without -A.
std::vector<SmbCall> SmbCalls(const std::string& tool)
{
    std::vector<std::string> stdins;
    std::vector<std::vector<std::string>> argvs = FakeCalls(SmbToolPath(tool), &stdins);
    std::string path = kSmbDir + "/" + tool + ".auth";
    std::string text = ReadFile(path);
    std::vector<SmbCall> calls;
    size_t pos = 0;
    // Reads up to the next NUL and leaves pos just after it.
    auto field = [&]() {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos)
            Fail("malformed smb record " + path);
        std::string f = text.substr(pos, end - pos);
        pos = end + 1;
        return f;
    };
    for (size_t i = 0; i < argvs.size(); ++i) {
        SmbCall c;
        c.argv = argvs[i];
        c.stdin_text = stdins[i];
        if (pos < text.size()) {
            // A record is mode, NUL, size, NUL, the file's bytes and a newline; a call without an
            // auth file has "-" and 0. The bytes are taken by size, so they may hold newlines
            // themselves.
            std::string mode = field();
            size_t size = std::strtoul(field().c_str(), nullptr, 10);
            // The closing newline must lie inside the text, hence >= and not >.
            if (pos + size >= text.size() || text[pos + size] != '\n')
                Fail("malformed smb record " + path);
            c.auth = mode != "-";
            // The mode was printed in octal, so "600" reads as 0600; "-" gives 0.
            c.auth_mode = unsigned(std::strtoul(mode.c_str(), nullptr, 8));
            c.auth_text = text.substr(pos, size);
            pos += size + 1;
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

}  // namespace harness
