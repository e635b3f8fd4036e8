/*
 * Returns the next group from the name tree's cursor whose type is in the mask and which is not
 * hidden. The cursor belongs to the tree, so it must be positioned before the first call, and each
 * call resumes where the last one stopped. The end of the walk is a -1 with ERR_DB_END left as the
 * error; other cursor failures are reported as ERR_GROUP_NOT_FOUND.
 */
#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <new>
#include <string>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

// Whether a local group shows in a walk without the "all" flag: created
// groups, "users" and "administrators"; system groups are hidden.
static bool GroupShown(const KESTGROUP *g)
{
    return g->type != KEST_USER_TYPE_LOCAL || !kgroup::HiddenSystemGroup(g->szName, g->gid);
}

static int GroupCursorNext(KESTGROUPDB *pDb, KESTGROUP **ppGroup, KESTUSERTYPE mask, int fAll)
{
    for (;;) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        if (KLIBCBdbCursorGet(pDb->pGRPName, 1, &k, &ck, &v, &cv) != 0) {
            KLIBCBdbFree(k);
            KLIBCBdbFree(v);
            if (KLIBCErrGet() != ERR_DB_END) KLIB_ERR(ERR_GROUP_NOT_FOUND);
            return -1;
        }
        const std::string key(k, strnlen(k, ck)), value(v, strnlen(v, cv));
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        // The walk goes on from here at the next call.
        KLIBCBdbCursorSetType(pDb->pGRPName, KLIBBDB_CURSOR_NEXT);
        // The cursor has already been moved on, so a malformed record fails this call without
        // holding up the next one.
        if (KESTGroupDBUnpack(value.c_str(), ppGroup) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupDBUnpack failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // *ppGroup is filled before the filters run, so after a -1 it may still hold a group that
        // was skipped.
        if ((UserTypeByName(key.c_str()) & mask) == 0) continue;
        // Without the local bit in the mask, local groups were dropped above, so the hidden check
        // matters only when they were asked for.
        if ((mask & KEST_USER_TYPE_LOCAL) == 0 || fAll || GroupShown(*ppGroup)) return 0;
    }
}

int KESTGroupDBGetByCursor(KESTGROUPDB *pDb, KESTGROUP **ppGroup, KESTUSERTYPE mask, int fAll)
{
    if (pDb == nullptr || pDb->pGRPName == nullptr || ppGroup == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        return GroupCursorNext(pDb, ppGroup, mask, fAll);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
