/*
 * Counts the users of the types in a mask by enumerating them, and works out how many accounts the
 * configured limit still leaves.
 */
#include <cstdlib>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/user.h"

int KESTUserTotalNum(KESTUSERTYPE mask)
{
    if ((mask & 0xF) == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    if (list == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int n = KESTUserEnum(&list, mask);
    KLIBCSzListFree(list);
    return n;
}

int KESTUserRemainingNumGet(void)
{
    int n = KESTUserTotalNum(KEST_USER_TYPE_LOCAL);
    if (n < 0) return -1;
    char value[33] = "";
    int r = KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "maxaccounts", value, sizeof value, 0);
    if (r < 0) return -1;
    // Only local users count against the limit: maxaccounts of 2048 with 48 of them leaves 2000.
    if (r == 0 || value[0] == '\0') return 0;
    return int(std::strtol(value, nullptr, 10)) - n;
}
