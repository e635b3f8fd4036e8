// The boot partition's lock. Every log line names this source, so its
// functions live together here.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_kernel.h"
#include "kest/plat_time.h"
#include "kest/updt_boot.h"
#include "kest/updt_check.h"
#include "kestcore/move_aside.h"
#include "kestcore/sem_set.h"

namespace {

const char kFlagPath[] = "/proc/sys/kernel/" UPDT_INSTALL_FLAG_ENTRY;

// A holder is waited for 10 minutes at most, asking every 0.1 s (through the
// platform's sleep, which tests make instant).
constexpr unsigned long kWaitPollUs = 100000;
constexpr long kWaitPolls = 6000;
// Opening a set that others keep making again is tried as long (real time).
constexpr long long kOpenWaitNs = (long long)kWaitPolls * kWaitPollUs * 1000;

// What this process holds of the lock. A forked child inherits the record but
// holds nothing: only the process that took a hold gives it back.
struct Holds {
    pid_t pid = 0;
    bool sem = false;
    bool flag = false;
    bool mounted = false;
};
Holds gHolds;

bool Holding()
{
    return gHolds.pid == getpid() && (gHolds.sem || gHolds.flag || gHolds.mounted);
}

int SemOp(int id, short delta)
{
    struct sembuf op = {0, delta, SEM_UNDO};
    int r;
    do {
        r = semop(id, &op, 1);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Takes the semaphore, waiting for a holder within the limit: 0, or -1 with
// errno (EAGAIN when the wait ran out).
int SemTake(int id)
{
    struct sembuf op = {0, -1, SEM_UNDO | IPC_NOWAIT};
    for (long polls = 0;; ++polls) {
        if (semop(id, &op, 1) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || polls >= kWaitPolls)
            return -1;
        KPlatUSleep(kWaitPollUs);
    }
}

// How many install flags holders have raised and not lowered, kept in a set
// of its own (without undo, so that it outlives a holder that was killed).
int FlagCountSet()
{
    return kproc::SemSetOpen(UPDT_BOOT_FLAG_SEM_KEY, 0, kOpenWaitNs, nullptr);
}

void FlagCountAdd(short delta)
{
    int id = FlagCountSet();
    struct sembuf op = {0, delta, IPC_NOWAIT};
    if (id >= 0)
        while (semop(id, &op, 1) != 0 && errno == EINTR) {
        }
}

// The install flag: "1" raises the kernel's count of installers, "0" lowers it.
bool WriteFlag(const char *szValue, const char *szWhat)
{
    ssize_t n = KPlatKernelEntryWrite(UPDT_INSTALL_FLAG_ENTRY, szValue, 1);
    if (n < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", KLIB_SRC, __LINE__, kFlagPath);
        return false;
    }
    if (n != 1) {
        syslog(LOG_ERR, "%s(%d): failed to %s refcnt on %s", KLIB_SRC, __LINE__, szWhat, kFlagPath);
        return false;
    }
    return true;
}

// Whether the boot partition is what is mounted at /tmp/bootmnt.
bool MountedThere(const char *szDev)
{
    struct stat dev, mnt;
    return stat(szDev, &dev) == 0 && S_ISBLK(dev.st_mode) && lstat(UPDT_BOOT_MOUNT, &mnt) == 0 &&
           S_ISDIR(mnt.st_mode) && mnt.st_dev == dev.st_rdev;
}

// How many install flags the kernel counts as raised, where its entry reads
// as a count; -1 where it does not.
int KernelFlagCount()
{
    char buf[32];
    const ssize_t n = KPlatKernelEntryRead(UPDT_INSTALL_FLAG_ENTRY, buf, sizeof buf);
    if (n <= 0)
        return -1;
    const char *end = buf + n;
    if (end[-1] == '\n')
        --end;
    int count = -1;
    auto [stop, ec] = std::from_chars(buf, end, count);
    return ec == std::errc() && stop == end && end > buf && count >= 0 ? count : -1;
}

// The flag raised or lowered, and counted once the kernel has taken the
// write: a holder killed before it counts nothing it did not do, so a later
// holder never lowers a flag nobody raised. False after the log line.
bool RaiseFlag()
{
    if (!WriteFlag("1", "inc"))
        return false;
    FlagCountAdd(1);
    return true;
}

bool LowerFlag()
{
    if (!WriteFlag("0", "dec"))
        return false;
    FlagCountAdd(-1);
    return true;
}

// A holder killed between its unlock and its lock left the partition mounted
// and its install flag raised, or only the flag when it was killed before its
// mount; the kernel gave its semaphore back. Called with the semaphore ours,
// so nobody uses that mount any more: it goes (each of them, when killed runs
// stacked several), and then, with no mount and no live holder left, every
// flag still raised is lowered. A holder killed between a flag write and its
// count left the two apart: the kernel's own count decides where it can be
// read, and the count is set to agree with it; else the count decides.
void ClearDeadHolders(const char *szDev)
{
    int cleared = 0;
    while (cleared < 8 && MountedThere(szDev) &&
           (umount2(UPDT_BOOT_MOUNT, UMOUNT_NOFOLLOW) == 0 ||
            umount2(UPDT_BOOT_MOUNT, UMOUNT_NOFOLLOW | MNT_DETACH) == 0))
        ++cleared;
    if (cleared > 0)
        syslog(LOG_ERR, "%s(%d): %s left mounted %d time(s) by a holder that died, unmounted", KLIB_SRC, __LINE__,
               szDev, cleared);
    if (MountedThere(szDev))
        return;
    const int id = FlagCountSet();
    const int kernel = KernelFlagCount();
    const int raised = kernel >= 0 ? kernel : id >= 0 ? semctl(id, 0, GETVAL) : 0;
    if (raised > 0) {
        int lowered = 0;
        while (lowered < raised && LowerFlag())
            ++lowered;
        syslog(LOG_ERR, "%s(%d): install flag left raised %d time(s) by a holder that died, lowered %d", KLIB_SRC,
               __LINE__, raised, lowered);
    }
    const int left = kernel >= 0 ? KernelFlagCount() : -1;
    if (left >= 0 && id >= 0 && semctl(id, 0, GETVAL) != left)
        semctl(id, 0, SETVAL, left);
}

// 0 mounted; EBUSY; or another errno.
int MountAs(const char *szDev, const char *szType)
{
    return mount(szDev, UPDT_BOOT_MOUNT, szType, MS_SILENT, nullptr) == 0 ? 0 : errno;
}

int Unlock(const char *szDev)
{
    // A second unlock would wait for itself.
    if (Holding())
        return -1;
    gHolds = Holds{};
    gHolds.pid = getpid();
    int id = -1;
    if (!KESTBootSemGet(&id)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return -1;
    }
    if (SemTake(id) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, err);
        syslog(LOG_ERR, "Wait fail");
        if (err == EAGAIN)
            KLIB_ERR(ERR_TIMEOUT);
        return -1;
    }
    gHolds.sem = true;
    ClearDeadHolders(szDev);
    if (KESTIsUsbBoot()) {
        if (!RaiseFlag()) {
            KESTBootSemSignal();
            return -1;
        }
        gHolds.flag = true;
    }
    // /tmp/bootmnt: another user's entry there would block every install.
    if (!kfile::RootDirMake(UPDT_BOOT_MOUNT, KLIB_SRC)) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", KLIB_SRC, __LINE__);
        KESTBootRelease();
        return -1;
    }
    int err = MountAs(szDev, "ext2");
    if (err != 0 && err != EBUSY)
        err = MountAs(szDev, "vfat");
    if (err == 0) {
        gHolds.mounted = true;
        return 0;
    }
    if (err != EBUSY)
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", KLIB_SRC, __LINE__, szDev,
               UPDT_BOOT_MOUNT, err);
    KESTBootRelease();
    return -1;
}

}  // namespace

int KESTBootSemGet(int *pId)
{
    if (pId == nullptr)
        return 0;
    // Made for root alone and ready in one step; a set another user made or
    // may change, or one its creator never made ready, is made again.
    int id = kproc::SemSetOpen(UPDT_BOOT_SEM_KEY, 1, kOpenWaitNs, nullptr);
    if (id < 0)
        return 0;
    *pId = id;
    return 1;
}

int KESTBootSemSignal(void)
{
    if (gHolds.pid != getpid() || !gHolds.sem)
        return 1;
    int id = -1;
    if (!KESTBootSemGet(&id)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        return 0;
    }
    if (SemOp(id, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    gHolds.sem = false;
    return 1;
}

int KESTBootRelease(void)
{
    int result = 1;
    if (gHolds.pid == getpid() && gHolds.flag) {
        if (LowerFlag())
            gHolds.flag = false;
        else
            result = 0;
    }
    if (!KESTBootSemSignal())
        syslog(LOG_ERR, "Signal fail");
    return result;
}

int KESTBootDevLock(const char *szDev, int blUnlock)
{
    if (blUnlock == 1) {
        const char *dev = szDev != nullptr ? szDev : UPDT_BOOT_DEVICE;
        if (strlen(dev) > 4095)
            return -1;
        return Unlock(dev);
    }
    if (!Holding())
        return 0;
    if (gHolds.mounted) {
        // A reader that lets go a moment later (an indexer, a watcher) keeps
        // the partition busy: detached, it is unmounted once that reader is
        // done, instead of staying mounted for the next run to clear.
        if (umount2(UPDT_BOOT_MOUNT, UMOUNT_NOFOLLOW) != 0 && errno == EBUSY)
            umount2(UPDT_BOOT_MOUNT, UMOUNT_NOFOLLOW | MNT_DETACH);
        gHolds.mounted = false;
    }
    KESTBootRelease();
    return 0;
}

int KESTBootUnlock(void)
{
    return KESTBootDevLock(UPDT_BOOT_DEVICE, 1);
}

int KESTBootLock(void)
{
    return KESTBootDevLock(UPDT_BOOT_DEVICE, 0);
}
