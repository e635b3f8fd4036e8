/*
 * Wraps the flash cache library, whose functions are looked up by name at run time through one
 * handle per object. The typed helpers fill in the library's request structures and turn a missing
 * function into an ordinary failure.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

namespace kvspace {

// Functions fetched through an object must not be called after it is gone, as the library may be
// unloaded with the handle.
FlashCacheLib::~FlashCacheLib() { VSpaceLibClose(handle_); }

void *FlashCacheLib::Symbol(const char *szSymbol)
{
    // The handle is passed by address, so that a library opened by one lookup can serve the next
    // and be closed by the destructor.
    void *fn = VSpaceLibSymbolGet(&handle_, VSPACE_FLASHCACHE_LIBRARY, szSymbol);
    if (fn == nullptr)
        syslog(LOG_ERR, "%s:%d Failed to dlopen [%s] of [%s]", src_, __LINE__, szSymbol, VSPACE_FLASHCACHE_LIBRARY);
    return fn;
}

int FlashCacheLib::StatGet(const char *szDevice, KESTFLASHCACHESTAT **ppStat)
{
    auto statGet = Get<KESTFLASHCACHESTATGETFN>("KESTFlashCacheStatGet");
    if (statGet == nullptr)
        return -1;
    KESTFLASHCACHESELECTOR sel = {KESTFLASHCACHE_BY_DEVICE, 0, 0, szDevice, nullptr};
    // The library's result is passed on unchanged; FlashCache_Delete takes zero as well as
    // negative values as no statistics.
    return statGet(&sel, ppStat);
}

void FlashCacheLib::StatFree(KESTFLASHCACHESTAT **ppStat)
{
    if (*ppStat == nullptr)
        return;
    if (auto statFree = Get<KESTFLASHCACHESTATFREEFN>("KESTFlashCacheStatFree"))
        statFree(ppStat);
}

int FlashCacheLib::Create(const char *szSsd, const char *szDevice, uint64_t kib, const uint32_t values[4],
                          char szOut[128])
{
    auto create = Get<KESTFLASHCACHECREATEFN>("KESTFlashCacheCreate");
    KESTFLASHCACHECREATE req = {szSsd, szDevice, 0, 0, kib, {values[0], values[1], values[2], values[3]}};
    char dev[128] = "";
    if (create == nullptr || create(&req, dev, sizeof dev) < 0) {
        KLIBCErrSet(ERR_SYSTEM, src_, __LINE__);
        return -1;
    }
    // Ensures termination even if the library filled all 128 bytes; szOut is written only after
    // success.
    dev[sizeof dev - 1] = '\0';
    snprintf(szOut, 128, "%s", dev);
    return 0;
}

}  // namespace kvspace
