/*
 * Rewrites a comma-separated user list through a name map. UserListMapped splits the list and
 * swaps the mapped entries, and KESTUserModifyListConfig joins them again only when something
 * changed. It returns 1 for a rewritten list, 0 for an unchanged one and -1 on failure, and who
 * owns the output depends on that result.
 */
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/str.h"
#include "kest/unicode.h"
#include "kest/user.h"

// The entries of the list with the mapped ones replaced; false on a failed upper-case.
static bool UserListMapped(const char *szList, const KLIBSZHASH *pMap, std::vector<std::string_view> *out,
                           bool *pfChanged)
{
    kacct::CommaSplit(szList, false, out);
    char upper[493];
    for (std::string_view &entry : *out) {
        if (entry.empty()) continue;
        std::string e(entry);
        // The entry is looked up whole, so the key "BOB" does not match a group entry "@bob".
        if (KLIBCUnicodeUTF8StrUpper(e.c_str(), upper, sizeof upper) < 0) {
            syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed [%s]", KLIB_SRC, __LINE__, e.c_str());
            return false;
        }
        if (const char *mapped = KLIBCSzHashGetValue(pMap, upper)) {
            *pfChanged = true;
            // The view now points at the map's own string, so the map must stay unchanged until
            // the entries are joined.
            entry = mapped;
        }
    }
    return true;
}

int KESTUserModifyListConfig(const char *szList, char **ppszOut, size_t *pcbOut, const KLIBSZHASH *pMap)
{
    if (!KLIB_ARG_OK(szList != nullptr && ppszOut != nullptr && pcbOut != nullptr && pMap != nullptr)) return -1;
    try {
        std::vector<std::string_view> entries;
        bool changed = false;
        if (*szList != '\0' && !UserListMapped(szList, pMap, &entries, &changed)) return -1;
        // On 0 the output is szList itself, not a copy: the caller must not free it as a separate
        // buffer.
        if (!changed) {
            *ppszOut = const_cast<char *>(szList);
            *pcbOut = std::strlen(szList) + 1;
            return 0;
        }
        // Joined first: an entry may point into the buffer that grows.
        std::string joined;
        for (std::string_view e : entries) {
            // An entry mapped to "" disappears: "a,b" with "A" mapped to "" becomes "b".
            if (e.empty()) continue;
            if (!joined.empty()) joined += ',';
            joined += e;
        }
        // Both values go in as well as out, so the caller must set them beforehand, for instance
        // to nullptr and 0.
        if (KLIBCCheckAndRealloc(ppszOut, pcbOut, joined.size() + 1) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc() failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        std::memcpy(*ppszOut, joined.c_str(), joined.size() + 1);
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
