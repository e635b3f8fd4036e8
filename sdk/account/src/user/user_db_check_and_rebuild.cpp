#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

// Whether a live tree file asks for a rebuild: missing, not ours, or too small.
static bool TreeWantsRebuild(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        syslog(LOG_ERR, "%s:%d stat(%s) failed, so rebuild db. (errno=%s)", KLIB_SRC, __LINE__, path.c_str(),
               strerror(errno));
        return true;
    }
    if (kuser::TreeCheck(path) != 0) return true;
    if (st.st_size <= 8191) {
        syslog(LOG_ERR, "%s:%d st_size(%s)=%lld, so rebuild db.", KLIB_SRC, __LINE__, path.c_str(),
               (long long)st.st_size);
        return true;
    }
    return false;
}

// 1 when a source file changed since the tree was stamped, 0 when not, -1.
static int SourceChanged(const char *szFile, KLIBBDB *pTree, bool fOptional)
{
    struct stat st;
    time_t mtime = 0;
    if (stat(szFile, &st) == 0) {
        mtime = st.st_mtime;
    } else if (!(fOptional && errno == ENOENT)) {
        // A missing optional file was stamped 0 by the build.
        KLIB_ERR(errno == EACCES ? ERR_ACCESS_DENIED : errno == ENOMEM ? ERR_OUT_OF_MEMORY
                 : errno == ENOENT ? ERR_NO_DEVICE : ERR_STAT_FAILED);
        return -1;
    }
    return KLIBCBdbIsNeedToRebuild(pTree, mtime);
}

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
        if (TreeWantsRebuild(SZ_USER_DB_BASE + std::string(t.suffix))) {
            rebuild = true;
            break;
        }
    if (!rebuild) {
        for (const kuser::Tree &t : kuser::kTrees) {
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
            int r = SourceChanged(p.file, p.tree, p.optional);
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
    if (KESTUserDBOpenFile(ppDb, SZ_USER_DB_BASE) < 0) {
        syslog(LOG_ERR, "%s:%d KESTUserDBOpenFile() Error, KLIBError=(0x%04X)", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 1;
}
