#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

// Closes and opens again each tree of a freshly built database.
static bool RebuildReopen(KESTUSERDB *pDb, const char *szBase)
{
    for (const kuser::Tree &t : kuser::kTrees) {
        KLIBBDB *&slot = pDb->*t.slot;
        KLIBCBdbClose(slot);
        const std::string path = std::string(szBase) + t.suffix;
        slot = KLIBCBdbOpen(path.c_str(), O_RDWR, t.dup ? KLIBBDB_TYPE_DUP : 0);
        if (slot == nullptr) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, path.c_str(),
                   KLIBCErrGet());
            return false;
        }
    }
    return true;
}

int KESTUserDBOpenFile(KESTUSERDB **ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || *szBase == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kacct::EuidRoot root;
    KESTUSERDB *db = nullptr;
    unsigned created = 0;
    int r = kuser::OpenTrees(szBase, &db, &created);
    if (r < 0) return -1;
    if (r == 1 && created == 0) {
        // Trees missing at the live base: nothing to build into.
        KESTUserDBClose(db);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (r == 1 && (KESTUserDBBuild(db) != 0 || !RebuildReopen(db, szBase))) {
        KESTUserDBClose(db);
        kuser::RemoveTrees(szBase, created);
        return -1;
    }
    KESTUserDBClose(*ppDb);
    *ppDb = db;
    return r;
}

// Whatever an earlier process of this pid left at the temporary base goes
// first, so the build never fills old or planted files.
static void RebuildClearTemporaries(const std::string &base)
{
    for (const kuser::Tree &t : kuser::kTrees) {
        const std::string path = base + t.suffix;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            kuser::TreeCheck(path);
        else
            unlink(path.c_str());
    }
}

int KESTUserDBRebuild(void)
{
    kacct::EuidRoot root;
    const std::string base = std::string(SZ_USER_DB_BASE) + ".tmp." + std::to_string(getpid());
    RebuildClearTemporaries(base);
    KESTUSERDB *db = nullptr;
    if (KESTUserDBOpenFile(&db, base.c_str()) < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    for (unsigned i = 0; i < 6; ++i) {
        const std::string from = base + kuser::kTrees[i].suffix, to = SZ_USER_DB_BASE + std::string(kuser::kTrees[i].suffix);
        if (rename(from.c_str(), to.c_str()) != 0) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d rename(%s, %s) = (%d)/%m", KLIB_SRC, __LINE__, from.c_str(), to.c_str(), err);
            KLIB_ERR(err == EACCES ? ERR_ACCESS_DENIED : ERR_RENAME_FAILED);
            KESTUserDBClose(db);
            kuser::RemoveTrees(base.c_str(), 0x3Fu & ~((1u << i) - 1));
            return -1;
        }
    }
    KESTUserDBClose(db);
    return 0;
}
