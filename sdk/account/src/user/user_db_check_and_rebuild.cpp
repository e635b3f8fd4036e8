/*
 * Brings an open user database up to date and returns 0 when nothing was needed, 1 when it was
 * reopened and -1 on failure. It looks first for trees that want a rebuild, then for handles
 * marked deprecated, and last for changed source files. A later check runs only if the earlier
 * ones found nothing.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_trees.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int KESTUserDBCheckAndRebuild(KESTUSERDB **ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kacct::EuidRoot root;
    KESTUSERDB *db = *ppDb;
    bool rebuild = false, reopen = false;
    for (const kuser::Tree &t : kuser::kTrees)
        if (kacct::TreeWantsRebuild(SZ_USER_DB_BASE + std::string(t.suffix), kuser::Kind::kForbidden)) {
            rebuild = true;
            break;
        }
    if (!rebuild) {
        for (const kuser::Tree &t : kuser::kTrees) {
            // A handle marked 1 means its file was replaced, so opening the new files is enough
            // and no rebuild follows.
            int d = KLIBCBdbDeprecatedGet(db->*t.slot);
            if (d < 0) return -1;
            reopen = reopen || d == 1;
        }
    }
    if (!rebuild && !reopen) {
        const struct {
            const char *file;
            KLIBBDB *tree;
            bool optional;
        } pairs[] = {{kuser::kPasswd, db->pPWDName, false},
                     {kuser::kKestUser, db->pPWDKestser, true},
                     {kuser::kShadow, db->pPWDShadow, false},
                     {kuser::kAppPriv, db->pPWDAppPriv, true}};
        for (const auto &p : pairs) {
            // 1 means the source no longer matches its tree; one such file is enough to rebuild
            // the whole set.
            int r = kacct::SourceChanged(p.file, p.tree, p.optional);
            if (r < 0) return -1;
            if (r == 1) {
                rebuild = true;
                break;
            }
        }
        if (!rebuild) return 0;
    }
    if (rebuild) {
        if (KESTUserDBRebuild() != 0) {
            syslog(LOG_ERR, "%s:%d KESTUserDBRebuild failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // Other processes holding the replaced files learn of it here.
        for (const kuser::Tree &t : kuser::kTrees)
            if (KLIBCBdbDeprecatedSet(db->*t.slot, 1) != 0) return -1;
    }
    // The old handles must be marked before this call, since db may no longer be valid after it.
    if (KESTUserDBOpenFile(ppDb, SZ_USER_DB_BASE) < 0) {
        syslog(LOG_ERR, "%s:%d KESTUserDBOpenFile() Error, KLIBError=(0x%04X)", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 1;
}
