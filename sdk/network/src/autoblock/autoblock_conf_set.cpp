/*
 * Stores the auto-block settings and then calls for a service reload. The values are checked
 * against their ranges, compared with what KESTAutoBlockConfGet returns, and only the changed ones
 * go into the hash that is written to /etc/kestinfo.conf under the file lock. The reload follows
 * each successful write call, even when no value differed.
 */
#include <cstdio>
#include <syslog.h>

#include "autoblock_internal.h"
#include "kest/autoblock.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/szhash.h"

int KESTAutoBlockConfSet(const KESTAUTOBLOCKCONF *pConf)
{
    // A value out of range would be stored and then read back as the maximum.
    if (pConf == nullptr || pConf->attempts < 0 || pConf->attempts > kautoblock::kMaxAttempts ||
        pConf->attemptMin < 0 || pConf->attemptMin > kautoblock::kMaxAttemptMin || pConf->expireDay < 0 ||
        pConf->expireDay > kautoblock::kMaxExpireDay) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *file = "/etc/kestinfo.conf";
    KESTAUTOBLOCKCONF cur;
    if (KESTAutoBlockConfGet(&cur) != 0) {
        syslog(LOG_ERR,
               "%s:%d Fail to get original auto block configuration from /etc/kestinfo.conf, kesterr=[0x%04X]",
               KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(256);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const struct {
        const char *key;
        int want, now;
    } fields[] = {{SZK_AUTOBLOCK_ATTEMPTS, pConf->attempts, cur.attempts},
                  {SZK_AUTOBLOCK_ATTEMPT_MIN, pConf->attemptMin, cur.attemptMin},
                  {SZK_AUTOBLOCK_EXPIRE_DAY, pConf->expireDay, cur.expireDay}};
    for (const auto &f : fields) {
        char v[32];
        std::snprintf(v, sizeof v, "%d", f.want);
        // With 10, 5, 0 stored and 10, 3, 0 wanted, only the attempt minutes enter the hash, as
        // "3". A missing key reads as 0, so asking for 0 leaves it missing.
        if (f.want != f.now && KLIBCSzHashSetValue(&hash, f.key, v) < 0) {
            KLIBCSzHashFree(hash);
            return -1;
        }
    }
    if (KLIBCFileLock(2054, 5) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileLock() failed!! file=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__, file,
               KLIBCErrGet());
        KLIBCSzHashFree(hash);
        return -1;
    }
    // The result is kept and tested further down, so that the lock and the hash are released after
    // a failed write too.
    int written = KLIBCFileSetKeys(file, hash, nullptr, "%s=\"%s\"\n");
    // Released before the reload: the FTP script may read the settings.
    KLIBCFileUnlock(2048);
    KLIBCSzHashFree(hash);
    if (written < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileSetKeys() failed!! szFile=[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__, file,
               KLIBCErrGet());
        return -1;
    }
    AutoBlockServiceReload();
    return 0;
}
