// The backup helpers' parsers of outside text: the command-line formatter
// (stays inside its buffer; on success each quoted argument unquotes back to
// itself), the nmblookup -A status parser and the backup folder-list splitter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../sdk/network/src/backup_util_internal.h"
#include "kest/backup.h"
#include "kest/szlist.h"

namespace {

struct ArrayArgs : kbkp::CmdArgs {
    const std::vector<std::string> &v;
    size_t i = 0;
    explicit ArrayArgs(const std::vector<std::string> &a) : v(a) {}
    const char *Next() override { return i < v.size() ? v[i++].c_str() : nullptr; }
};

// Reads the arguments of a "%s %s ..." line back: quoted words between blanks.
bool Unquote(const char *text, std::vector<std::string> *out)
{
    for (const char *p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (*p++ != '"') return false;
        std::string word;
        while (*p != '"') {
            if (*p == '\0') return false;
            if (*p == '\\') ++p;
            if (*p == '\0') return false;
            word += *p++;
        }
        ++p;
        out->push_back(word);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    const int cb = 1 + data[1];
    std::string in(reinterpret_cast<const char *>(data + 2), size - 2);
    std::vector<std::string> parts;
    for (size_t b = 0, e; b <= in.size(); b = e + 1) {
        e = in.find('\0', b);
        if (e == std::string::npos) e = in.size();
        parts.push_back(in.substr(b, e - b));
    }
    if (mode == 0) {
        // Any format: exactly cb bytes, so a write past them is caught.
        std::vector<std::string> args(parts.begin() + 1, parts.end());
        char *buf = static_cast<char *>(malloc(size_t(cb)));
        ArrayArgs a1(args);
        kbkp::CmdFormat(buf, cb, parts[0].c_str(), a1);
        if (strnlen(buf, size_t(cb)) >= size_t(cb)) abort();
        // Arguments alone between blanks: on 0 they read back exactly.
        std::string format;
        for (size_t i = 0; i < args.size(); ++i) format += i ? " %s" : "%s";
        ArrayArgs a2(args);
        if (kbkp::CmdFormat(buf, cb, format.c_str(), a2) == 0) {
            std::vector<std::string> back, want;
            for (const std::string &s : args)
                if (!s.empty()) want.push_back(s);
            if (!Unquote(buf, &back) || back != want) abort();
        }
        free(buf);
    } else if (mode == 1) {
        std::string name;
        if (kbkp::NmbStatusNameParse(in, &name) && (name.empty() || name.size() > 16)) abort();
    } else {
        KLIBSZLIST *list = KLIBCSzListAlloc(1024);
        if (KESTBkpFolderShareListGet(parts[0].c_str(), &list) == 0) {
            for (int i = 0; i < list->nItem; ++i) {
                const char *s = KLIBCSzListGet(list, i);
                if (*s == '\0' || std::strpbrk(s, "/:") != nullptr) abort();
            }
        }
        KLIBCSzListFree(list);
    }
    return 0;
}
