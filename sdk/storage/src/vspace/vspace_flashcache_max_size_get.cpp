/*
 * Works out in KiB how large a cache may be. The size starts as the smallest of cache device,
 * cached device and configured maximum, and is then lowered if the cache would need more memory
 * than allowed. An unreadable device size gives 0, which callers treat as failure, while trouble
 * in the memory part just keeps the size found so far.
 */
#include <charconv>
#include <cstdint>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/plat_flashcache.h"
#include "kest/system.h"
#include "vspace_internal.h"

namespace {

constexpr const char *kDefaults = "/etc.defaults/kestinfo.conf";

// An unsigned decimal key: 1 read, 0 absent (or not a whole number), -1 when
// the file cannot be read.
int FcKeyU64(const char *szKey, uint64_t *pValue)
{
    char buf[64] = "";
    int rc = KLIBCFileGetKeyValue(kDefaults, szKey, buf, sizeof buf, 0);
    if (rc == 0)
        return 0;
    // Text too long for the buffer counts as no number, since a 64-bit value has at most 20
    // digits.
    if (rc < 0)
        return KLIBCErrGet() == ERR_BUFFER_TOO_SMALL ? 0 : -1;
    const char *end = buf + strlen(buf);
    auto [p, ec] = std::from_chars(buf, end, *pValue);
    // The whole text must be digits that fit: "16" is read, while "16G" returns 0 yet leaves 16 in
    // *pValue, so callers have to check the result first.
    return ec == std::errc() && p == end && p != buf ? 1 : 0;
}

// line is the caller's, so that the log shows which of the two sizes failed.
bool FcSizeKiB(const char *szDevice, uint64_t *pKiB, int line)
{
    uint64_t bytes = 0;
    if (KESTSpaceDeviceSizeGet(szDevice, &bytes) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get size of [%s] [0x%04X %s:%d]", KLIB_SRC, line, szDevice, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return false;
    }
    *pKiB = bytes >> 10;
    return true;
}

}  // namespace

uint64_t FlashCache_MaxSizeGet(const char *szCacheDevice, const char *szCachedDevice)
{
    uint64_t cache = 0, cached = 0;
    if (!FcSizeKiB(szCacheDevice, &cache, __LINE__) || !FcSizeKiB(szCachedDevice, &cached, __LINE__))
        return 0;
    // A GiB figure whose KiB would not fit 64 bits counts as absent.
    uint64_t maxGiB = 0, maxKiB = 0;
    // One GiB is 1 << 20 KiB, so a setting of 64 becomes 67108864.
    if (FcKeyU64("max_cache_gb", &maxGiB) == 1 && maxGiB != 0 && maxGiB <= (UINT64_MAX >> 20))
        maxKiB = maxGiB << 20;
    uint64_t size = cache;
    // With cache 200, cached 1000 and maximum 100 the size is 100; without a maximum it is 200. A
    // cached size of 0 leaves the cache device's size as it is.
    if (cached != 0) {
        uint64_t limit = maxKiB != 0 && maxKiB <= cached ? maxKiB : cached;
        size = limit < cache ? limit : cache;
    }

    // Memory check: each failure keeps the size found so far.
    kvspace::FlashCacheLib lib(KLIB_SRC);
    auto ramNeed = lib.Get<KESTFLASHCACHERAMNEEDGETFN>("KESTFlashCacheRamNeedGet");
    KESTFLASHCACHEMEM mem = {};
    // The library takes bytes, so the size is checked first to keep the shift from overflowing.
    if (ramNeed == nullptr || size > (UINT64_MAX >> 10) || ramNeed(size << 10, 4096, 0, &mem) < 0)
        return size;
    uint64_t factor = 0;
    int rc = FcKeyU64("mem_for_cache_factor", &factor);
    if (rc < 0)
        return size;
    // An absent, malformed or zero factor becomes 4, which also rules out a division by zero
    // below.
    if (rc == 0 || factor == 0)
        factor = 4;
    KESTMEMINFO info = {};
    if (KESTSystemMemInfoGet(&info) != 0)
        return size;
    // The cast makes the sum 64 bits wide. For example, 4194304 KiB at factor 4 allows 1073741824
    // bytes.
    uint64_t allowed = (uint64_t(info.ulFree) + info.ulBuffers + info.ulCached) * 1024 / factor;
    auto countByMem = lib.Get<KESTFLASHCACHECOUNTBYMEMSIZEFN>("KESTFlashCacheCountByMemSize");
    uint64_t fit = 0;
    if (countByMem == nullptr || countByMem(allowed, 4096, 0, &fit) < 0)
        return size;
    // fit is in bytes and size in KiB, hence the division. The memory limit can only lower the
    // size: 80 GiB with a fit of 50 GiB gives 50, while a larger fit changes nothing.
    if (mem.needBytes > allowed && size > fit / 1024)
        return fit / 1024;
    return size;
}
