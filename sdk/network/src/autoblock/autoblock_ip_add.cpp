#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "autoblock_internal.h"
#include "kestcore/log_event.h"
#include "kestcore/move_aside.h"
#include "kest/err.h"
#include "kest/log.h"
#include "kest/net.h"
#include "kest/plat_time.h"
#include "kest/str.h"
#include "kest/szhash.h"
#include "kest/sysnotify.h"

namespace {

const unsigned kBlockEvent = 0x12a00003;

// The event-log entry and the "AutoBlockAdd" notification of a new block;
// their failures do not fail the add. fFinish: a killed add began it, and
// its event may be in the log already.
void AutoBlockAnnounce(time_t now, const char *szIP, const KESTAUTOBLOCKCONF &conf, bool fFinish)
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
    if (!fFinish || klog::EventLogged(1, kBlockEvent, szIP, when) != 1)
        KESTLogSet1(1, 2, kBlockEvent, szIP, when, "", "");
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

// A read-only walk of the whole deny file.
KESTAUTOBLOCKMMAPARG ReadWalk(off_t size, int op, int lockOp)
{
    KESTAUTOBLOCKMMAPARG arg = {};
    arg.prot = PROT_READ;
    arg.flags = MAP_SHARED;
    arg.op = op;
    arg.lockOp = lockOp;
    arg.openFlags = O_RDONLY;
    arg.size = size;
    arg.szPath = SZF_AUTOBLOCK_DENY;
    return arg;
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
        KESTAUTOBLOCKMMAPARG arg = ReadWalk(st.st_size, 1, LOCK_EX | LOCK_NB);
        arg.now = now;
        arg.expireSec = int64_t(conf.expireDay) * 86400;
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

// Makes a rename or a new name in the folder durable.
void AutoBlockSyncDir(const char *szDir = "/etc")
{
    int dir = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

// What stands at the marks' folder and is no folder of root's (a file, a
// FIFO, a link, even one to a folder) is moved aside: it would fail every
// add, or lead the scan of the marks elsewhere.
void PendingFolderCheck()
{
    struct stat st;
    if (lstat(SZF_AUTOBLOCK_PENDING, &st) != 0 || (S_ISDIR(st.st_mode) && st.st_uid == 0)) return;
    kfile::MoveAside(SZF_AUTOBLOCK_PENDING, KLIB_SRC, "no folder of the pending announcements");
}

// The mark of an announcement not done yet (SZF_AUTOBLOCK_PENDING), held
// locked by whoever will finish it.
struct Pending {
    int fd = -1;
    std::string path;
    KESTAUTOBLOCKIPREC rec = {};
};

// Under the list lock, before the rename that stores the block: the mark of
// its announcement, written whole and locked. False (error record set) when
// it cannot be made: the block is not stored then.
bool PendingMake(const KESTAUTOBLOCKIPREC &rec, Pending *pMark)
{
    struct stat st;
    PendingFolderCheck();
    if (mkdir(SZF_AUTOBLOCK_PENDING, 0700) == 0) {
        AutoBlockSyncDir();
    } else if (errno != EEXIST) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    if (lstat(SZF_AUTOBLOCK_PENDING, &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    std::string path = std::string(SZF_AUTOBLOCK_PENDING) + "/XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !kautoblock::OutRecord(fd, &rec) || fsync(fd) != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        unlink(path.c_str());
        close(fd);
        return false;
    }
    AutoBlockSyncDir(SZF_AUTOBLOCK_PENDING);
    pMark->fd = fd;
    pMark->path = path;
    pMark->rec = rec;
    return true;
}

// Announced: the mark goes (unlinked while still locked, so that nobody
// takes it up in between).
void PendingDone(Pending &mark)
{
    unlink(mark.path.c_str());
    close(mark.fd);
    mark.fd = -1;
}

int StoredWithTime(int, KESTAUTOBLOCKIPREC *pRec, const char **ppWanted)
{
    return kautoblock::AddrEquals(pRec, ppWanted[0]) && pRec->blockTime == std::strtoul(ppWanted[1], nullptr, 10);
}

// Whether the deny file holds the block of the mark with its time: its add
// reached the rename.
bool PendingStored(const KESTAUTOBLOCKIPREC &rec)
{
    struct stat st;
    if (stat(SZF_AUTOBLOCK_DENY, &st) != 0 || st.st_size < KEST_AUTOBLOCK_REC_SIZE) return false;
    char ip[sizeof rec.szIP + 1] = {}, time[16];
    std::memcpy(ip, rec.szIP, sizeof rec.szIP);
    std::snprintf(time, sizeof time, "%u", rec.blockTime);
    KESTAUTOBLOCKMMAPARG arg = ReadWalk(st.st_size, 0, LOCK_SH | LOCK_NB);
    arg.pfnCustom = StoredWithTime;
    const char *wanted[] = {ip, time, nullptr};
    return AutoBlockIMmapProcess(&arg, -1, wanted) == 1;
}

// Under the list lock, before the deny file changes: the marks that adds
// killed before their announcement was done (nobody holds them). Those whose
// block was stored are kept, locked, to be announced; the others (the add
// stopped before its rename, and a rerun of it announces afresh) go.
std::vector<Pending> PendingLeft()
{
    std::vector<Pending> left;
    PendingFolderCheck();
    DIR *dir = opendir(SZF_AUTOBLOCK_PENDING);
    if (dir == nullptr) return left;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        Pending mark;
        mark.path = std::string(SZF_AUTOBLOCK_PENDING) + "/" + e->d_name;
        // Never waits: a FIFO there opens at once and is passed over.
        mark.fd = open(mark.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (mark.fd < 0) continue;
        struct stat st;
        // Held: its add is still announcing. Unlinked meanwhile: done.
        if (fstat(mark.fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(mark.fd, LOCK_EX | LOCK_NB) != 0 ||
            fstat(mark.fd, &st) != 0 || st.st_nlink == 0) {
            close(mark.fd);
            continue;
        }
        char b[KEST_AUTOBLOCK_REC_SIZE];
        bool whole = pread(mark.fd, b, sizeof b, 0) == ssize_t(sizeof b);
        if (whole) {
            std::memcpy(&mark.rec.blockTime, b, 4);
            std::memcpy(mark.rec.szIP, b + 4, sizeof mark.rec.szIP);
            mark.rec.szIP[sizeof mark.rec.szIP - 1] = '\0';
        }
        if (whole && mark.rec.szIP[0] != '\0' && PendingStored(mark.rec))
            left.push_back(mark);
        else
            PendingDone(mark);
    }
    closedir(dir);
    return left;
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
    Pending mark;
    std::vector<Pending> left;
    bool stored = false;
    {
        int lock = KESTAutoBlockListLock();
        if (lock < 0) return -1;
        left = PendingLeft();
        unlink(SZF_AUTOBLOCK_DENY_TMP);
        int tmp = open(SZF_AUTOBLOCK_DENY_TMP, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (tmp < 0) {
            syslog(LOG_ERR, "%s:%d Fail to open [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, SZF_AUTOBLOCK_DENY_TMP,
                   errno);
            KLIB_ERR(ERR_OPEN_FAILED);
            KESTAutoBlockListUnlock(lock);
            for (Pending &owed : left) close(owed.fd);  // the next add takes them up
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
            KESTAUTOBLOCKIPREC rec = {};
            rec.blockTime = uint32_t(now);
            std::memcpy(rec.szIP, szIP, std::strlen(szIP));
            // A new block is stored only with the mark that its announcement
            // is owed, so a kill before that is done loses nothing.
            ok = fresh == 0 || PendingMake(rec, &mark);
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
        if (ok) {
            AutoBlockSyncDir();
        } else {
            unlink(SZF_AUTOBLOCK_DENY_TMP);
            if (mark.fd >= 0) PendingDone(mark);
        }
        stored = ok;
        KESTAutoBlockListUnlock(lock);
    }
    // Announced once stored, with the lock released: a detached sender must
    // not hold it while it waits on a server.
    if (mark.fd >= 0) {
        AutoBlockAnnounce(now, szIP, conf, false);
        PendingDone(mark);
    }
    // Blocks that killed adds stored without announcing them.
    for (Pending &owed : left) {
        KESTAUTOBLOCKCONF owedConf;
        if (KESTAutoBlockConfGet(&owedConf) == 0)
            AutoBlockAnnounce(time_t(owed.rec.blockTime), owed.rec.szIP, owedConf, true);
        PendingDone(owed);
    }
    return stored ? 0 : -1;
}
