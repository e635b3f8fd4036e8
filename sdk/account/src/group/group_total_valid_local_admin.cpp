/*
 * Counts the members of "administrators" who are neither expired nor disabled. Any failure gives
 * 0, so a caller cannot tell it from a true zero by the result alone.
 */
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"

int KESTGroupTotalValidLocalAdmin(void)
{
    uint32_t gid = 0;
    if (KESTGroupGetGID("administrators", &gid) != 0) return 0;
    if (gid != 101) {
        KLIB_ERR(ERR_GROUP_RESERVED);
        return 0;
    }
    KLIBSZLIST *members = KLIBCSzListAlloc(512);
    if (members == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return 0;
    }
    int count = 0;
    // A count of -1 marks failure: it stops the loop yet still lets the list be freed below.
    if (KESTGroupListMember("administrators", &members) != 0) count = -1;
    // Only an administrator who can log in counts: neither expired nor disabled.
    for (int i = 0; count >= 0 && i < members->nItem; ++i) {
        KESTUSER *u = nullptr;
        // One member that cannot be read voids the whole count, even after others were counted.
        if (KESTUserGet(KLIBCSzListGet(members, i), &u) != 0)
            count = -1;
        else if (KESTUserCheckExpired(u->expire) == 0 && u->disabled != 1)
            ++count;
        KESTUserFree(u);
    }
    KLIBCSzListFree(members);
    return count < 0 ? 0 : count;
}
