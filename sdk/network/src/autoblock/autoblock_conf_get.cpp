/*
 * Reads the three auto-block settings from /etc/kestinfo.conf into the caller's structure while
 * holding a file lock. The wanted keys go into a list, one read fills a hash with their values,
 * and each value is then brought into its range. The structure is written only after a successful
 * read; a failure returns -1 and leaves it as it was.
 */
#include <cstdlib>
#include <syslog.h>

#include "autoblock_internal.h"
#include "kest/autoblock.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

// A missing key reads as 0; a negative or larger value as the maximum.
int AutoBlockConfValue(const KLIBSZHASH *pHash, const char *szKey, long long max)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    if (v == nullptr) return 0;
    // Text that does not start with a number gives 0. strtoll saturates on overflow, so a huge
    // number still ends as the maximum: with max 100, "250" and "-1" both give 100.
    long long n = std::strtoll(v, nullptr, 10);
    return int(n < 0 || n > max ? max : n);
}

} // namespace

int KESTAutoBlockConfGet(KESTAUTOBLOCKCONF *pConf)
{
    if (pConf == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *file = "/etc/kestinfo.conf";
    if (KLIBCFileLock(2053, 5) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileLock() failed!! file=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__, file,
               KLIBCErrGet());
        return -1;
    }
    int rc = -1;
    KLIBSZLIST *keys = KLIBCSzListAlloc(256);
    KLIBSZHASH *hash = KLIBCSzHashAlloc(256);
    if (keys == nullptr || hash == nullptr || KLIBCSzListPush(&keys, SZK_AUTOBLOCK_ATTEMPTS) < 0 ||
        KLIBCSzListPush(&keys, SZK_AUTOBLOCK_ATTEMPT_MIN) < 0 || KLIBCSzListPush(&keys, SZK_AUTOBLOCK_EXPIRE_DAY) < 0) {
        syslog(LOG_ERR, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else if (KLIBCFileGetKeys(file, keys, &hash, "=") < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileGetKeys() failed!! szFile=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__, file,
               KLIBCErrGet());
    } else {
        pConf->attempts = AutoBlockConfValue(hash, SZK_AUTOBLOCK_ATTEMPTS, kautoblock::kMaxAttempts);
        pConf->attemptMin = AutoBlockConfValue(hash, SZK_AUTOBLOCK_ATTEMPT_MIN, kautoblock::kMaxAttemptMin);
        pConf->expireDay = AutoBlockConfValue(hash, SZK_AUTOBLOCK_EXPIRE_DAY, kautoblock::kMaxExpireDay);
        rc = 0;
    }
    // Success and failure both come through here, so the lock is released on either path.
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
    KLIBCFileUnlock(2048);
    return rc;
}
