// Share lists through the group rename: arbitrary lists and names. Every entry
// that names the old group becomes the new one, every other entry stays as it
// was and where it was, and no entry of a changed list still names the old group.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../sdk/account/src/group_internal.h"
#include "kest/group.h"

static std::vector<std::string_view> Entries(std::string_view list)
{
    std::vector<std::string_view> out;
    for (;;) {
        size_t c = list.find(',');
        out.push_back(list.substr(0, c));
        if (c == std::string_view::npos) return out;
        list.remove_prefix(c + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // list '\0' old '\0' new
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t a = in.find('\0');
    if (a == std::string::npos) return 0;
    const size_t b = in.find('\0', a + 1);
    if (b == std::string::npos) return 0;
    const std::string list = in.substr(0, a), oldName = in.substr(a + 1, b - a - 1),
                      newName = in.substr(b + 1, in.find('\0', b + 1) - b - 1);
    // Group names hold no ',': a new name with one would add entries.
    if (newName.find(',') != std::string::npos) return 0;

    char *out = nullptr;
    const int r = ReplaceGrpInString(list.c_str(), &out, oldName.c_str(), newName.c_str());
    if (r < 0) abort();
    const std::vector<std::string_view> before = Entries(list);
    if (r == 0) {
        if (out != list.c_str()) abort();
        if (!list.empty())
            for (std::string_view e : before)
                if (kgroup::GroupEntry(e, oldName.c_str())) abort();
        return 0;
    }
    const std::vector<std::string_view> after = Entries(out);
    const std::string replaced = "@" + newName;
    bool any = false;
    if (after.size() != before.size()) abort();
    for (size_t i = 0; i < before.size(); ++i) {
        const bool matched = kgroup::GroupEntry(before[i], oldName.c_str());
        any = any || matched;
        if (after[i] != (matched ? std::string_view(replaced) : before[i])) abort();
        // Unless the new name is the old one in another case, the old name is gone.
        if (kgroup::GroupEntry(after[i], oldName.c_str()) && !kgroup::GroupEntry(replaced, oldName.c_str())) abort();
    }
    if (!any) abort();
    free(out);
    return 0;
}
