/*
 * Returns 1 when a bare name, or the last component of an absolute path, equals an entry of
 * eahidden::kNames regardless of case, 0 when none does and -1 on null.
 */
#include <string_view>
#include <strings.h>

#include "ea_hidden_names.h"
#include "kest/ea.h"

int KESTEAIsHiddenDir(const char *szNameOrPath)
{
    if (szNameOrPath == nullptr) return -1;
    std::string_view name(szNameOrPath);
    if (!name.empty() && name.front() == '/') {
        // The last component, trailing slashes ignored ("/" stays "/").
        size_t end = name.find_last_not_of('/');
        if (end != std::string_view::npos) {
            name = name.substr(0, end + 1);
            // "/a/.b//" is first cut to "/a/.b", then to ".b".
            name = name.substr(name.rfind('/') + 1);
        } else {
            name = "/";
        }
    }
    if (name.empty() || (name.front() != '@' && name.front() != '.')) return 0;
    for (const char *hidden : eahidden::kNames) {
        // Sizes must match first: strncasecmp alone would accept a prefix of a longer hidden name.
        if (name.size() == std::string_view(hidden).size() && strncasecmp(name.data(), hidden, name.size()) == 0)
            return 1;
    }
    return 0;
}
