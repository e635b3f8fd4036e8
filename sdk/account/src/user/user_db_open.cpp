#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/user.h"
#include "user_internal.h"

int kuser::TreeCheck(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;  // missing: the caller sees it
    if (S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 077) == 0) return 0;
    syslog(LOG_ERR, "%s:%d [%s] is not ours, rebuild db.", KLIB_SRC, __LINE__, path.c_str());
    static std::atomic<unsigned> counter{0};
    for (int i = 0; i < 16; ++i) {
        std::string aside = path + ".aside." + std::to_string(getpid()) + "." + std::to_string(time(nullptr)) +
                            "." + std::to_string(counter++);
        struct stat ast;
        if (lstat(aside.c_str(), &ast) == 0) continue;
        if (rename(path.c_str(), aside.c_str()) == 0) return 1;
        break;
    }
    KLIB_ERR(ERR_RENAME_FAILED);
    return -1;
}

bool kuser::AllOpen(const KESTUSERDB *pDb)
{
    bool ok = pDb != nullptr;
    for (const Tree &t : kTrees) ok = ok && pDb->*t.slot != nullptr;
    if (!ok) KLIB_ERR(ERR_BAD_PARAMETERS);
    return ok;
}

void kuser::RemoveTrees(const char *szBase, unsigned mask)
{
    for (unsigned i = 0; i < 6; ++i)
        if (mask & (1u << i)) unlink((std::string(szBase) + kTrees[i].suffix).c_str());
}

// One tree: 0 opened, 1 missing (live base) or created, -1.
static int UserDBOpenOne(KESTUSERDB *pDb, unsigned i, const char *szBase, unsigned *pCreated)
{
    const kuser::Tree &t = kuser::kTrees[i];
    KLIBBDB *&slot = pDb->*t.slot;
    if (slot != nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const std::string path = std::string(szBase) + t.suffix;
    int check = kuser::TreeCheck(path);
    if (check < 0) return -1;
    const int type = t.dup ? KLIBBDB_TYPE_DUP : 0;
    if (check == 0 && (slot = KLIBCBdbOpen(path.c_str(), O_RDWR, type)) != nullptr) return 0;
    // The live database is never created empty: a rebuild fills it.
    if (std::strcmp(szBase, SZ_USER_DB_BASE) == 0) return 1;
    // Root's alone (it holds password hashes); never through a planted link.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool made = fd >= 0;
    if (made) {
        made = fchmod(fd, 0600) == 0;
        close(fd);
        if (made) *pCreated |= 1u << i;
        if (made) slot = KLIBCBdbOpen(path.c_str(), O_RDWR, type);
    } else {
        KLIB_ERR(ERR_OPEN_FAILED);
    }
    if (slot == nullptr || KLIBCBdbDeprecatedSet(slot, 0) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, path.c_str(),
               KLIBCErrGet());
        return -1;
    }
    return 1;
}

int kuser::OpenTrees(const char *szBase, KESTUSERDB **ppNew, unsigned *pCreated)
{
    *ppNew = nullptr;
    *pCreated = 0;
    auto *db = static_cast<KESTUSERDB *>(std::calloc(1, sizeof(KESTUSERDB)));
    if (db == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d/%m, malloc failed", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    bool any = false;
    for (unsigned i = 0; i < 6; ++i) {
        int r = UserDBOpenOne(db, i, szBase, pCreated);
        if (r < 0) {
            KESTUserDBClose(db);
            RemoveTrees(szBase, *pCreated);
            *pCreated = 0;
            return -1;
        }
        any = any || r == 1;
    }
    *ppNew = db;
    return any ? 1 : 0;
}

KESTUSERDB *KESTUserDBOpen(void)
{
    kacct::EuidRoot root;
    KESTUSERDB *db = nullptr;
    unsigned created = 0;
    int r = kuser::OpenTrees(SZ_USER_DB_BASE, &db, &created);
    if (r < 0) return nullptr;
    if (r == 1) {
        KESTUserDBClose(db);
        KESTUserDBRebuild();
        r = kuser::OpenTrees(SZ_USER_DB_BASE, &db, &created);
        if (r < 0) return nullptr;
        if (r == 1) {
            syslog(LOG_ERR, "%s:%d user db is still not ready after rebuild", KLIB_SRC, __LINE__);
            KESTUserDBClose(db);
            return nullptr;
        }
        return db;
    }
    KESTUserDBCheckAndRebuild(&db);
    return db;
}

void KESTUserDBClose(KESTUSERDB *pDb)
{
    if (pDb == nullptr) return;
    for (const kuser::Tree &t : kuser::kTrees)
        if (pDb->*t.slot != nullptr) KLIBCBdbClose(pDb->*t.slot);
    std::free(pDb);
}
