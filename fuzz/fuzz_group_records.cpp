// Group texts as the group database reads them: a stored record through the
// unpacker, an /etc/group line split, a group_desc line, the index line and a
// domain or LDAP list line. Pieces stay inside the line, a record that unpacks
// holds exactly what its text says, and no member is empty or "nobody".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sdk/account/src/account_internal.h"
#include "../sdk/account/src/group_internal.h"
#include "kest/group.h"

static bool Inside(std::string_view whole, std::string_view part)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string_view line(text);

    KESTGROUP *g = nullptr;
    if (KESTGroupDBUnpack(text.c_str(), &g) == 0) {
        std::string_view f[4];
        std::string_view c(text.c_str());
        if (g == nullptr || !kgroup::RecordSplit(c, f) || f[0] != g->szName) abort();
        size_t members = 0;
        for (char **m = g->ppszMember; *m != nullptr; ++m, ++members)
            if (**m == '\0' || std::strcmp(*m, "nobody") == 0 || std::strchr(*m, ',') || std::strchr(*m, ':'))
                abort();
        if (members > f[3].size()) abort();
        // Unpacking again into the same block gives the same record.
        const std::string name = g->szName;
        if (KESTGroupDBUnpack(text.c_str(), &g) != 0 || name != g->szName) abort();
    }
    KESTGroupFree(g);

    std::string_view name, idText, head;
    if (kgroup::GroupLineSplit(line, &name, &idText, &head)) {
        if (!Inside(line, name) || !Inside(line, idText) || !Inside(line, head) || head.back() != ':' ||
            name.find(':') != std::string_view::npos || idText.find(':') != std::string_view::npos ||
            std::count(head.begin(), head.end(), ':') != 3)
            abort();
    }

    std::string_view key;
    if (kacct::KeyedLineSplit(line, &key) && (!Inside(line, key) || key.find(':') != std::string_view::npos))
        abort();

    long n;
    bool ended;
    if (kgroup::GidIndexParse(line, &n, &ended) && (n > 1000000000 || n < -1000000000)) abort();

    if (kacct::ListLineName(line, &name)) {
        if (name.empty() || !Inside(line, name)) abort();
        for (unsigned char ch : name)
            if (ch == ':' || ch < 0x20 || ch == 0x7F) abort();
    }
    return 0;
}
