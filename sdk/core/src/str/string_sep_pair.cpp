/*
 * Splits a "key=value" line and pushes the trimmed key, then the trimmed value, onto the list. The
 * work is done on a copy, so szLine stays unchanged.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/str.h"
#include "string_dup.h"
#include "string_trim.h"

int KLIBCStrSepPair(const char *szLine, KLIBSZLIST **ppList)
{
    if (szLine == nullptr || ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    strutil::HeapText copy(szLine);
    if (copy.get() == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *szKey = copy.get();
    // Only the first '=' separates: "a=b=c" gives "a" and "b=c".
    char *pEq = std::strchr(szKey, '=');
    if (pEq == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pEq = '\0';
    char *szValue = pEq + 1;
    // A key that is empty after trimming is refused, whereas an empty value is accepted below.
    if (strtrim::Trim(szKey, nullptr, SIZE_MAX) <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    strtrim::Trim(szValue, nullptr, SIZE_MAX);
    if (KLIBCSzListPush(ppList, szKey) < 0 || KLIBCSzListPush(ppList, szValue) < 0) return -1;
    return 0;
}
