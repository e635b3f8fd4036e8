#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>

#include "autoblock_internal.h"
#include "kest/err.h"

namespace {

// The record function of the operation, or nullptr when the operation or its
// arguments are missing.
KESTAUTOBLOCKRECFN AutoBlockOpFn(const KESTAUTOBLOCKMMAPARG *pArg, int fdOut, const char **ppIPs)
{
    bool wanted = ppIPs != nullptr && ppIPs[0] != nullptr;
    switch (pArg->op) {
    case 0: return pArg->pfnCustom;
    case 1: return fdOut >= 0 && wanted ? AutoBlockCbCopyUnlessEqual : nullptr;
    case 2: return fdOut >= 0 && wanted ? AutoBlockCbCopyUnlessListed : nullptr;
    // Clearing writes into the mapping: a read-only one would fault.
    case 3: return wanted && (pArg->prot & PROT_WRITE) != 0 ? AutoBlockCbClear : nullptr;
    case 4: return wanted ? AutoBlockCbMatch : nullptr;
    default: return nullptr;
    }
}

struct AutoBlockWalkFiles {
    int fd = -1, lockFd = -1;
    ~AutoBlockWalkFiles()
    {
        KESTAutoBlockFileClose(fd);
        KESTAutoBlockListUnlock(lockFd);
    }
};

} // namespace

int AutoBlockIMmapProcess(const KESTAUTOBLOCKMMAPARG *pArg, int fdOut, const char **ppIPs)
{
    if (pArg == nullptr || pArg->size < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    AutoBlockWalkFiles files;
    // A walk that changes the file in place must not overlap a rebuild, which
    // would rename a copy still holding what this walk clears.
    if ((pArg->prot & PROT_WRITE) != 0 && (pArg->flags & MAP_SHARED) != 0 &&
        (files.lockFd = KESTAutoBlockListLock()) < 0)
        return -1;
    if ((files.fd = KESTAutoBlockFileOpen(pArg->szPath, pArg->openFlags, pArg->lockOp)) < 0) return -1;
    KESTAUTOBLOCKRECFN fn = AutoBlockOpFn(pArg, fdOut, ppIPs);
    if (fn == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    // Never past the end of the file as opened: it may be shorter than the
    // size the caller took before, and a mapping past the end faults.
    struct stat st;
    if (fstat(files.fd, &st) != 0) {
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    const int64_t size = std::min<int64_t>(pArg->size, st.st_size);
    kautoblock::OutGather out(pArg->op == 1 || pArg->op == 2 ? fdOut : -1);
    bool sawEqual = false;
    for (int64_t off = 0; off < size; off += KEST_AUTOBLOCK_WINDOW) {
        const int64_t len = std::min<int64_t>(KEST_AUTOBLOCK_WINDOW, size - off);
        if (off + len < pArg->start) continue;
        const int64_t count = len / KEST_AUTOBLOCK_REC_SIZE;
        if (count == 0) break;
        // Populated at once: every page of the window is read anyway.
        void *map = mmap(nullptr, size_t(len), pArg->prot, pArg->flags | MAP_POPULATE, files.fd, off_t(off));
        if (map == MAP_FAILED) {
            syslog(LOG_ERR, "%s:%d mmap() failed!! errno=[%d/%m]", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(ERR_MMAP_FAILED);
            return -1;
        }
        auto *recs = static_cast<KESTAUTOBLOCKIPREC *>(map);
        int rc = 0;
        for (int64_t i = 0; i < count && rc != 1 && rc != -1; ++i) {
            KESTAUTOBLOCKIPREC *rec = &recs[i];
            if (off + (i + 1) * KEST_AUTOBLOCK_REC_SIZE < pArg->start) continue;
            if (rec->blockTime == 0 || rec->szIP[0] == '\0') continue;
            if (pArg->expireSec > 0 && int64_t(rec->blockTime) + pArg->expireSec <= pArg->now) continue;
            rc = fn(fdOut, rec, ppIPs);
            sawEqual = sawEqual || rc == 2;
        }
        munmap(map, size_t(len));
        if (rc == -1) return -1;
        if (rc == 1) return 1;
    }
    if (!out.Flush()) return -1;
    if (pArg->op == 1) return sawEqual ? 0 : 1;
    return 0;
}
