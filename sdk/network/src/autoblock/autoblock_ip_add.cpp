#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "autoblock_internal.h"
#include "kest/err.h"
#include "kest/log.h"
#include "kest/net.h"
#include "kest/plat_time.h"
#include "kest/str.h"
#include "kest/szhash.h"
#include "kest/sysnotify.h"

namespace {

// The event-log entry and the "AutoBlockAdd" notification of a new block;
// their failures do not fail the add.
void AutoBlockAnnounce(time_t now, const char *szIP, const KESTAUTOBLOCKCONF &conf)
{
    char host[64] = {};
    if (KESTLnxGetHostname(host) < 0) {
        KLIB_ERR(ERR_SYSTEM);
        return;
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(512);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return;
    }
    char raw[64] = {}, when[64] = {};
    if (ctime_r(&now, raw) == nullptr || KLIBCStrTrimSpace(raw, when) < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCStrTrimSpace() failed! szInput[%s], kesterr=[0x%04X]", KLIB_SRC, __LINE__, raw,
               KLIBCErrGet());
        std::snprintf(when, sizeof when, "%s", "00:00:00");
    }
    KESTLogSet1(1, 2, 0x12a00003, szIP, when, "", "");
    char attempts[16], minutes[16];
    std::snprintf(attempts, sizeof attempts, "%d", conf.attempts);
    std::snprintf(minutes, sizeof minutes, "%d", conf.attemptMin);
    const char *tags[][2] = {{"%HOSTNAME%", host},
                             {"%AUTOBLOCK_TIME%", when},
                             {"%CLIENT_IP%", szIP},
                             {"%AUTOBLOCK_ATTEMPTS%", attempts},
                             {"%AUTOBLOCK_ATTEMPT_MIN%", minutes}};
    bool ok = true;
    for (const auto &t : tags) ok = ok && KLIBCSzHashSetValue(&hash, t[0], t[1]) >= 0;
    if (ok) {
        syslog(LOG_ERR, "%s:%d Before KESTSysNotifySendNotifiction", KLIB_SRC, __LINE__);
        KESTSysNotifySendNotifiction("AutoBlockAdd", &hash);
    }
    KLIBCSzHashFree(hash);
}

// The new deny file in the temporary file: the live records of other
// addresses, then the new one. 1 for a new block, 0 for a refresh, -1 (logged).
int AutoBlockRebuild(int fdTmp, time_t now, const char *szIP, const KESTAUTOBLOCKCONF &conf)
{
    struct stat st;
    bool carry = false;
    if (stat(SZF_AUTOBLOCK_DENY, &st) == 0)
        carry = st.st_size > 0;
    else if (errno != ENOENT)
        syslog(LOG_ERR, "%s:%d Fail to stat [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, SZF_AUTOBLOCK_DENY, errno);
    int fresh = 1;
    if (carry) {
        KESTAUTOBLOCKMMAPARG arg = {};
        arg.prot = PROT_READ;
        arg.flags = MAP_SHARED;
        arg.op = 1;
        arg.lockOp = LOCK_EX | LOCK_NB;
        arg.openFlags = O_RDONLY;
        arg.size = st.st_size;
        arg.start = 0;
        arg.now = now;
        arg.expireSec = int64_t(conf.expireDay) * 86400;
        arg.szPath = SZF_AUTOBLOCK_DENY;
        const char *wanted[] = {szIP, nullptr};
        fresh = AutoBlockIMmapProcess(&arg, fdTmp, wanted);
        if (fresh < 0) {
            syslog(LOG_ERR, "%s:%d AutoBlockIMmapProcess() failed, kesterr=[0x%04X]", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    }
    KESTAUTOBLOCKIPREC rec = {};
    rec.blockTime = uint32_t(now);
    std::memcpy(rec.szIP, szIP, std::strlen(szIP));
    if (!kautoblock::OutRecord(fdTmp, &rec)) return -1;
    return fresh;
}

// Makes the rename durable.
void AutoBlockSyncDir()
{
    int dir = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

} // namespace

int KESTAutoBlockIPAdd(const char *szIP)
{
    time_t now = KPlatTime();
    // 39 characters fill the record's text; a longer one stored cut would
    // never match itself again.
    if (szIP == nullptr || *szIP == '\0' || std::strlen(szIP) > KEST_AUTOBLOCK_IP_MAX) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTAUTOBLOCKCONF conf;
    int fresh = -1;
    {
        int lock = KESTAutoBlockListLock();
        if (lock < 0) return -1;
        unlink(SZF_AUTOBLOCK_DENY_TMP);
        int tmp = open(SZF_AUTOBLOCK_DENY_TMP, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (tmp < 0) {
            syslog(LOG_ERR, "%s:%d Fail to open [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, SZF_AUTOBLOCK_DENY_TMP,
                   errno);
            KLIB_ERR(ERR_OPEN_FAILED);
            KESTAutoBlockListUnlock(lock);
            return -1;
        }
        bool ok = false;
        if (fchmod(tmp, 0644) != 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
        } else if (KESTAutoBlockConfGet(&conf) != 0) {
            syslog(LOG_ERR,
                   "%s:%d Fail to get original auto block configuration from /etc/kestinfo.conf, kesterr=[0x%04X]",
                   KLIB_SRC, __LINE__, KLIBCErrGet());
        } else if ((fresh = AutoBlockRebuild(tmp, now, szIP, conf)) < 0) {
        } else if (fsync(tmp) != 0) {
            KLIB_ERR(ERR_WRITE_FAILED);
        } else {
            ok = true;
        }
        if (close(tmp) != 0 && ok) {
            KLIB_ERR(ERR_WRITE_FAILED);
            ok = false;
        }
        if (ok && rename(SZF_AUTOBLOCK_DENY_TMP, SZF_AUTOBLOCK_DENY) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to rename [%s] to [%s], errno=[%d/%m]", KLIB_SRC, __LINE__,
                   SZF_AUTOBLOCK_DENY_TMP, SZF_AUTOBLOCK_DENY, errno);
            KLIB_ERR(ERR_RENAME_FAILED);
            ok = false;
        }
        if (ok)
            AutoBlockSyncDir();
        else
            unlink(SZF_AUTOBLOCK_DENY_TMP);
        KESTAutoBlockListUnlock(lock);
        if (!ok) return -1;
    }
    // Announced once stored, with the lock released: a detached sender must
    // not hold it while it waits on a server.
    if (fresh == 1) AutoBlockAnnounce(now, szIP, conf);
    return 0;
}
