/*
 * Stores one key and value in SZF_KEST_INFO under the file lock. The arguments are checked before
 * the lock is taken, and a failure to lock, write or unlock gives -1.
 */
#include "kest/conf.h"

#include <cstring>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"

namespace {

constexpr unsigned int kInfoLockExclusive = 2054;
constexpr unsigned int kInfoLock = 2048;
constexpr int kLockTimeout = 5;

} // namespace

int KLIBCINFOSetKeyValue(const char *szKey, const char *szValue)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szKey) || !KLIB_ARG_OK(KLIB_NULL != szValue)) {
        return -1;
    }
    // A line break would smuggle further settings into the file.
    if (!KLIB_ARG_OK(KLIB_NULL == strpbrk(szKey, "\r\n")) ||
        !KLIB_ARG_OK(KLIB_NULL == strpbrk(szValue, "\r\n"))) {
        return -1;
    }
    if (KLIBCFileLock(kInfoLockExclusive, kLockTimeout) != 0) {
        return -1;
    }
    if (KLIBCFileSetKeyValue(SZF_KEST_INFO, szKey, szValue, "%s=\"%s\"\n") < 0) {
        // Released here too, since otherwise a failed write would return with the lock still held.
        KLIBCFileUnlock(kInfoLock);
        return -1;
    }
    if (KLIBCFileUnlock(kInfoLock) != 0) {
        return -1;
    }
    return 0;
}
