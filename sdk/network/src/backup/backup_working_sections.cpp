/*
 * Finds the sections of the working list that belong to one share by comparing upper-cased names.
 * The result vector is cleared first, so on failure it is empty rather than stale.
 */
#include <string>
#include <vector>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szlist.h"
#include "kest/unicode.h"

namespace {

// A share name upper-cased as the share database keys it (as it is when
// that cannot be done).
std::string ShareKey(const char *szName)
{
    // Upper-casing may lengthen UTF-8 text, so the buffer has spare room: "photo" (5 bytes) gets
    // 28. The resize then cuts it at the terminator, without which two equal names of different
    // padding would not compare equal.
    std::string key(std::string(szName).size() * 4 + 8, '\0');
    int n = KLIBCUnicodeUTF8StrUpper(szName, key.data(), int(key.size()));
    if (n < 0) return szName;
    key.resize(key.find('\0'));
    return key;
}

} // namespace

bool kbkp::WorkingSections(const char *szShare, std::vector<std::string> *pSections)
{
    pSections->clear();
    KLIBSZLIST *pNames = KLIBCSzListAlloc(1024);
    int n = pNames != nullptr ? KLIBCFileEnumSection(kWorkingList, &pNames) : -1;
    const std::string want = ShareKey(szShare);
    bool ok = n >= 0;
    for (int i = 0; ok && i < pNames->nItem; ++i) {
        const char *szName = KLIBCSzListGet(pNames, i);
        // The list's own spelling is kept, not the key: "photo" finds both "Photo" and "PHOTO" as
        // written.
        if (ShareKey(szName) == want) pSections->emplace_back(szName);
    }
    KLIBCSzListFree(pNames);
    if (!ok) BkpSyslog(0, 0, "%s:%d KLIBCFileEnumSection() failed. [%s]", KLIB_SRC, __LINE__, szShare);
    return ok;
}
