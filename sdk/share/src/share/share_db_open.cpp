#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"

namespace {

// A new store: created here (never through a planted name), mode 0644, then
// opened; libdb1 takes the empty file as a new store.
KLIBBDB *CreateStore(const char *szPath)
{
    int fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || fchmod(fd, 0644) != 0) {
        if (fd >= 0) {
            close(fd);
            unlink(szPath);
        }
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    close(fd);
    KLIBBDB *pBdb = KLIBCBdbOpen(szPath, O_RDWR, 0);
    if (pBdb == nullptr) unlink(szPath);
    return pBdb;
}

// Fills a store just created from smb.conf and reopens it, so that the
// records are on disk: the open store, or NULL (the file removed).
KLIBBDB *BuildStore(const char *szPath, KLIBBDB *pBdb)
{
    KESTSHAREDB db{pBdb};
    FILE *fp = nullptr;
    bool ok = KLIBCBdbDeprecatedSet(pBdb, 0) == 0;
    if (ok) {
        fp = std::fopen(SZF_SMB_CONF, "re");
        if (fp == nullptr) KLIB_ERR(ERR_OPEN_FAILED);
        ok = fp != nullptr && KESTShareDBBuild(fp, &db) == 0;
    }
    if (fp != nullptr) std::fclose(fp);
    KLIBCBdbClose(pBdb);
    pBdb = nullptr;
    if (ok) {
        pBdb = KLIBCBdbOpen(szPath, O_RDWR, 0);
        if (pBdb == nullptr)
            syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, szPath,
                   KLIBCErrGet());
    }
    if (pBdb == nullptr) unlink(szPath); // a failed build leaves nothing behind
    return pBdb;
}

// The default store, built first when it is missing. It is opened without
// following a link and only when the descriptor shows a file of ours: a link,
// FIFO or file of another user planted at the name in /tmp is moved aside and
// the store built again (a rename over the name, never a write through it).
// NULL when no store of ours could be opened.
KLIBBDB *OpenLive()
{
    constexpr int kOpen = O_RDWR | O_NOFOLLOW;
    for (int attempt = 0; attempt < 3; ++attempt) {
        kshare::MoveForeignStoreAside();
        KLIBBDB *pBdb = KLIBCBdbOpen(SZF_SHARE_DB, kOpen, 0);
        // A store there that cannot be reached (no /proc, logged): no rebuild mends that.
        if (pBdb == nullptr && KLIBCErrGet() == ERR_SYSTEM) return nullptr;
        if (pBdb == nullptr) {
            kshare::MoveForeignStoreAside();
            KESTShareDBRebuild();
            pBdb = KLIBCBdbOpen(SZF_SHARE_DB, kOpen, 0);
        }
        if (pBdb == nullptr && KLIBCErrGet() == ERR_SYSTEM) return nullptr;
        if (pBdb == nullptr) continue;
        if (kshare::StoreIsOurs(pBdb)) return pBdb;
        KLIBCBdbClose(pBdb);
    }
    syslog(LOG_ERR, "%s:%d share db is still not ready after rebuild", KLIB_SRC, __LINE__);
    KLIB_ERR(ERR_OPEN_FAILED);
    return nullptr;
}

} // namespace

int KESTShareDBOpen(KESTSHAREDB **ppDb, const char *szPath)
{
    if (ppDb == nullptr || szPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    auto *pDb = static_cast<KESTSHAREDB *>(std::calloc(1, sizeof(KESTSHAREDB)));
    if (pDb == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int ret = 0;
    if (std::strcmp(szPath, SZF_SHARE_DB) == 0) {
        pDb->pBdb = OpenLive();
    } else {
        pDb->pBdb = KLIBCBdbOpen(szPath, O_RDWR, 0);
        if (pDb->pBdb == nullptr) {
            pDb->pBdb = CreateStore(szPath);
            if (pDb->pBdb == nullptr)
                syslog(LOG_ERR, "%s:%d KLIBCBdbOpen [%s] failed. kesterr=0x%04X", KLIB_SRC, __LINE__, szPath,
                       KLIBCErrGet());
            else
                pDb->pBdb = BuildStore(szPath, pDb->pBdb);
            ret = 1;
        }
    }
    if (pDb->pBdb == nullptr) {
        std::free(pDb);
        return -1;
    }
    if (*ppDb != nullptr) KESTShareDBClose(*ppDb);
    *ppDb = pDb;
    return ret;
}
