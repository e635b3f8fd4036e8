/*
 * Changes one member name in the "smmsp" group: action 1 adds szNew, 2 puts szNew in place of
 * szOld, 3 removes szOld. The current members are read into a list, the list is edited in memory,
 * and a whole new group record is built from it and stored. Nothing is written until that last
 * step, so an earlier failure leaves the stored group as it was.
 */
#include <syslog.h>

#include <new>
#include <vector>

#include "kest/err.h"
#include "kest/group.h"
#include "kest/szlist.h"
#include "kest/unicode.h"

int KESTSmmspGroupSet(const char *szOld, const char *szNew, int action)
{
    if ((action == 1 && szNew == nullptr) || (action == 2 && (szOld == nullptr || szNew == nullptr)) ||
        (action == 3 && szOld == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    if (list == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Holds the address of the list pointer, not its value: the push and set calls take &list and
    // may change it, and whatever it points to at return is what must be freed.
    struct ListFree {
        KLIBSZLIST **pp;
        ~ListFree() { KLIBCSzListFree(*pp); }
    } freeList{&list};
    if (KESTGroupListMember("smmsp", &list) != 0) {
        if (KLIBCErrGet() != ERR_GROUP_NOT_FOUND) {
            syslog(LOG_ERR, "%s:%d KESTGroupListMember [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, "smmsp",
                   KLIBCErrGet());
            return -1;
        }
        // A missing group is not an error: the edit starts from a list holding just "smmsp", after
        // dropping anything the failed lookup left.
        KLIBCSzListClear(list);
        if (KLIBCSzListPush(&list, "smmsp") < 0) return -1;
    }
    // Runs from the end so that a removal shifts only entries already visited. Names match in any
    // case, and every match is changed, not just the first.
    if (szOld != nullptr)
        for (int i = list->nItem - 1; i >= 0; --i) {
            if (KLIBCUnicodeUTF8StrCaseCmp(KLIBCSzListGet(list, i), szOld) != 0) continue;
            if (action == 2) {
                if (KLIBCSzListSet(&list, i, szNew) < 0) return -1;
            } else if (action == 3) {
                KLIBCSzListRemove(list, i);
            }
        }
    if (action == 1 && KLIBCSzListPush(&list, szNew) < 0) return -1;
    // The group keeps the id it has: a unit whose mail group is not 25 must
    // not find it moved (its id record, a system group's, stays as it is).
    uint32_t gid = 25;
    // Set again on failure, so nothing the failed call left in gid is used.
    if (KESTGroupGetGID("smmsp", &gid) != 0) gid = 25;
    KESTGROUP *g = nullptr;
    try {
        // The vector borrows its strings from list, so list must stay unchanged until the group is
        // built; the closing null marks the end.
        std::vector<const char *> members;
        for (int i = 0; i < list->nItem; ++i) members.push_back(KLIBCSzListGet(list, i));
        members.push_back(nullptr);
        if (KESTGroupAlloc2(&g, "smmsp", gid, members.data()) != 0) {
            KESTGroupFree(g);
            return -1;
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int r = KESTGroupSet("smmsp", g);
    KESTGroupFree(g);
    if (r != 0) {
        syslog(LOG_ERR, "%s:%d KESTGroupSet [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, "smmsp", KLIBCErrGet());
        return -1;
    }
    return 0;
}
