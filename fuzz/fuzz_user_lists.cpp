// Arbitrary share or member lists and rename maps through the list rename,
// and arbitrary lines through the rename log's line parser.
// Besides "no crash": an unchanged list is the input itself; a changed one
// is the input's entries in order, each mapped one replaced by its new name,
// empty ones dropped; and when no new name is itself an old one, no mapped
// old name is left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../sdk/account/src/account_rename_log.h"
#include "kest/szhash.h"
#include "kest/unicode.h"
#include "kest/user.h"

namespace {

std::vector<std::string> Split(std::string_view s)
{
    std::vector<std::string> out;
    for (;;) {
        size_t c = s.find(',');
        out.emplace_back(s.substr(0, c));
        if (c == std::string_view::npos) return out;
        s.remove_prefix(c + 1);
    }
}

std::string Upper(const std::string &s)
{
    char buf[493];
    return KLIBCUnicodeUTF8StrUpper(s.c_str(), buf, sizeof buf) < 0 ? std::string("\x01") : std::string(buf);
}

// Every line that parses formats back to a line that parses to the same entry.
void RenameLines(std::string_view in)
{
    while (!in.empty()) {
        size_t nl = in.find('\n');
        std::string_view line = in.substr(0, nl);
        in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
        krename::Entry e, again;
        if (!krename::LineParse(line, &e)) continue;
        const std::string text = krename::LineFormat(e);
        if (!krename::LineParse(text, &again) || again.kind != e.kind || again.oldKey != e.oldKey || again.id != e.id)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RenameLines(std::string_view(reinterpret_cast<const char *>(data), size));
    // "<list>\n<old>=<new>\n<old>=<new>..."; NUL bytes end the texts.
    std::string in(reinterpret_cast<const char *>(data), size);
    in = in.substr(0, std::strlen(in.c_str()));
    size_t nl = in.find('\n');
    const std::string list = in.substr(0, nl);
    KLIBSZHASH *map = KLIBCSzHashAlloc(512);
    if (map == nullptr) return 0;
    bool chained = false;
    std::vector<std::string> news;
    for (size_t p = nl; p != std::string::npos && p < in.size();) {
        size_t e = in.find('\n', p + 1);
        std::string pair = in.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
        p = e;
        size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string key = Upper(pair.substr(0, eq));
        if (key == "\x01" || KLIBCSzHashSetValue(&map, key.c_str(), pair.substr(eq + 1).c_str()) < 0) continue;
        news.push_back(pair.substr(eq + 1));
    }
    for (const std::string &n : news)
        for (const std::string &part : Split(n))
            if (!part.empty() && KLIBCSzHashGetValue(map, Upper(part).c_str()) != nullptr) chained = true;

    char *out = nullptr;
    size_t cb = 0;
    int r = KESTUserModifyListConfig(list.c_str(), &out, &cb, map);
    if (r == 0 && (out != list.c_str() || cb != list.size() + 1)) std::abort();
    if (r == 1) {
        std::string want;
        bool changed = false;
        for (const std::string &e : Split(list)) {
            const char *m = e.empty() ? nullptr : KLIBCSzHashGetValue(map, Upper(e).c_str());
            changed = changed || m != nullptr;
            std::string v = m != nullptr ? m : e;
            if (v.empty()) continue;
            want += (want.empty() ? "" : ",") + v;
        }
        if (!changed || want != out) std::abort();
        if (!chained)
            for (const std::string &e : Split(out))
                if (!e.empty() && KLIBCSzHashGetValue(map, Upper(e).c_str()) != nullptr) std::abort();
        std::free(out);
    }
    KLIBCSzHashFree(map);
    return 0;
}
