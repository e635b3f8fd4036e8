/*
 * Brings an open group database up to date and replaces the caller's handle if needed: 0 kept, 1
 * reopened, -1 failed. Tree files and their replaced marks are checked first, the source files
 * only when those show nothing. A mark alone means the database was already replaced, so it is
 * reopened without another rebuild.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_trees.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupDBCheckAndRebuild(KESTGROUPDB **ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr || !kgroup::AllOpen(*ppDb)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kacct::EuidRoot root;
    KESTGROUPDB *db = *ppDb;
    bool rebuild = false, reopen = false;
    for (const kgroup::Tree &t : kgroup::kTrees) {
        if (kacct::TreeWantsRebuild(SZ_GROUP_DB_BASE + std::string(t.suffix), kgroup::Kind::kForbidden)) {
            rebuild = true;
            break;
        }
        // Each tree's own mark: another process replaced the database.
        int d = KLIBCBdbDeprecatedGet(db->*t.slot);
        if (d < 0) return -1;
        if (d == 1) {
            reopen = true;
            break;
        }
    }
    if (!rebuild && !reopen) {
        int r = kacct::SourceChanged(SZF_GROUP, db->pGRPName, false);
        // Reached only when the group file is unchanged; either file having changed is enough for
        // a rebuild.
        if (r == 0) r = kacct::SourceChanged(SZF_GROUP_DESC, db->pGRPDesc, true);
        if (r < 0) return -1;
        if (r == 0) return 0;
        rebuild = true;
    }
    if (rebuild) {
        // db still refers to the trees opened before the rebuild, which is why the marks below
        // reach their other holders.
        if (KESTGroupDBRebuild() != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupDBRebuild failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // Other processes holding the replaced files learn of it here.
        for (int i : kgroup::kRenameOrder)
            if (KLIBCBdbDeprecatedSet(db->*kgroup::kTrees[i].slot, 1) != 0) return -1;
    }
    if (KESTGroupDBOpenFile(ppDb, SZ_GROUP_DB_BASE) < 0) return -1;
    return 1;
}
