// The administrator cache entry and the 'admin users' split on arbitrary
// text: an entry is fresh only for the answers 0 and 1 and a time at most an
// hour before now, never after it; the split loses and adds nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../sdk/account/src/group_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const long long now = 1800000000;
    int answer = -1;
    if (kgroup::AdminCacheParse(text, now, &answer)) {
        if (answer != 0 && answer != 1) abort();
        long long t = std::atoll(text.c_str() + 2);
        if (t > now || now - t > 3600) abort();
    }
    std::vector<std::string> groups, users;
    kgroup::AdminUsersSplit(text, &groups, &users);
    size_t total = 0;
    for (const std::string &g : groups) total += g.size() + 2;  // '@' and ','
    for (const std::string &u : users) total += u.size() + 1;
    if (total != text.size() + 1) abort();
    return 0;
}
