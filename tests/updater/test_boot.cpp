#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cksum_list.h"
#include "flash_helpers.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/plat_kernel.h"
#include "kest/plat_time.h"
#include "kest/updt_boot.h"
#include "kest/updt_cksum.h"
#include "kill_point.h"
#include "sem_squatters.h"

namespace {

const std::string kFlagWrites = KPLAT_DIR "/kernel/kest_install_flag.writes";
const std::string kFlagFail = KPLAT_DIR "/kernel/kest_install_flag.fail";
const std::string kUpd = "/volume1/upd@te";

void DiskBootUnit(bool diskBoot = true)
{
    harness::WriteFile(KPLAT_DIR "/kernel/kest_dyn_module", diskBoot ? "1\n" : "0\n");
}

// The boot-lock semaphore's value; -1 when there is no set.
int SemValue()
{
    int id = semget(UPDT_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// How the boot partition is mounted at /tmp/bootmnt ("ext2", "vfat"), or "".
std::string BootMountType()
{
    std::string mounts = harness::ReadFile("/proc/self/mounts");
    size_t pos = mounts.find(" " UPDT_BOOT_MOUNT " ");
    if (pos == std::string::npos)
        return "";
    size_t start = pos + sizeof(UPDT_BOOT_MOUNT) + 1;
    return mounts.substr(start, mounts.find(' ', start) - start);
}

bool KernelHas(const std::string &fstype)
{
    return harness::ReadFile("/proc/filesystems").find("\t" + fstype + "\n") != std::string::npos;
}

}  // namespace

// --- the lock ----------------------------------------------------------------------

TEST(BootLock, UnlockMountsAndLockGivesEverythingBack)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 8);
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(BootMountType(), "ext2");
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n");
    struct stat st;
    ASSERT_EQ(lstat(UPDT_BOOT_MOUNT, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Created for root alone.
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(semget(UPDT_BOOT_SEM_KEY, 1, 0), 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);

    // A second unlock while holding fails at once instead of waiting for itself.
    EXPECT_EQ(KESTBootUnlock(), -1);
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(BootMountType(), "ext2");

    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(BootMountType(), "");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
    // Nothing held any more: a further lock touches nothing.
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
}

TEST(BootLock, LockWithNothingHeldTouchesNothing)
{
    DiskBootUnit();
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(SemValue(), -1);
    EXPECT_FALSE(harness::Exists(kFlagWrites));
    EXPECT_EQ(KESTBootSemSignal(), 1);
    EXPECT_EQ(SemValue(), -1);
}

TEST(BootLock, FailedUnlocksGiveBackWhatTheyTook)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    struct Case {
        const char *what;
        const char *fstype;  // the device's format; "" blank
        bool diskBoot;
        const char *flagFail;   // content of the flag's .fail control, or nullptr
        const char *flagWrites; // what the flag saw
        const char *log;        // nullptr: no log line expected
    };
    const Case cases[] = {
        {"blank device", "", true, nullptr, "1\n0\n",
         "failed to mount boot device /dev/kestboot2 /tmp/bootmnt (errno:"},
        {"not disk-booted", "", false, nullptr, "", "failed to mount boot device"},
        {"flag does not open", "ext2", true, "open 2", "", "failed to open /proc/sys/kernel/kest_install_flag"},
        {"flag takes nothing", "ext2", true, "write", "", "failed to inc refcnt on /proc/sys/kernel/kest_install_flag"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DiskBootUnit(c.diskBoot);
        unlink(kFlagWrites.c_str());
        unlink(kFlagFail.c_str());
        if (c.flagFail != nullptr)
            harness::WriteFile(kFlagFail, c.flagFail);
        harness::MakeBlockDevice(UPDT_BOOT_DEVICE, c.fstype, 4);
        EXPECT_EQ(KESTBootUnlock(), -1);
        EXPECT_EQ(BootMountType(), "");
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(harness::ReadFile(kFlagWrites), c.flagWrites);
        EXPECT_TRUE(harness::SyslogContains(c.log)) << ::testing::PrintToString(harness::SyslogLines());
    }
    EXPECT_TRUE(harness::SyslogContains("boot_lock("));
}

TEST(BootLock, BusyDeviceFailsWithoutALog)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // Held exclusively by someone else.
    int held = open(UPDT_BOOT_DEVICE, O_RDONLY | O_EXCL);
    ASSERT_GE(held, 0);
    const size_t before = harness::SyslogLines().size();
    EXPECT_EQ(KESTBootUnlock(), -1);
    EXPECT_EQ(harness::SyslogLines().size(), before);
    EXPECT_EQ(SemValue(), 1);
    close(held);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
}

TEST(BootLock, DeadHoldersMountGoesAndItsCountIsLowered)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // Killed between its unlock and its lock: mounted, count raised; the
    // kernel gives the semaphore back.
    pid_t holder = fork();
    if (holder == 0) {
        if (KESTBootUnlock() != 0)
            _exit(1);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(BootMountType(), "ext2");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n");

    // The next installer clears both and goes on.
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(BootMountType(), "ext2");
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n");
    EXPECT_TRUE(harness::SyslogContains("/dev/kestboot2 left mounted 1 time(s) by a holder that died, unmounted"));
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(BootMountType(), "");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n");

    // A mount of something else there is not the dead holder's: left alone.
    harness::MountTmpfs("tmpfs", UPDT_BOOT_MOUNT, 64, false);
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_NE(harness::ReadFile("/proc/self/mounts").find(" " UPDT_BOOT_MOUNT " tmpfs "), std::string::npos);
    umount2(UPDT_BOOT_MOUNT, 0);
}

TEST(BootLock, FatPartitionAndFlagThatWillNotGoDown)
{
    if (!KernelHas("vfat"))
        GTEST_SKIP() << "no vfat in this kernel";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "vfat", 8);
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(BootMountType(), "vfat");
    harness::WriteFile(kFlagFail, "write");
    // The lock always succeeds; the flag's failure is logged.
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(SemValue(), 1);
    EXPECT_TRUE(harness::SyslogContains("failed to dec refcnt on /proc/sys/kernel/kest_install_flag"));
}

TEST(BootLock, MountPointMustBeRootsOwnFolder)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit(false);
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // What another user put there would block every install: it goes aside,
    // kept under a name of its own, for a fresh folder of root.
    struct Case {
        const char *what;
        const char *setup;
        bool movedAside;
    };
    const Case cases[] = {
        {"a symbolic link", "ln -s /etc " UPDT_BOOT_MOUNT, true},
        {"someone else's folder", "mkdir " UPDT_BOOT_MOUNT " && chown 1000 " UPDT_BOOT_MOUNT, true},
        {"a file", "touch " UPDT_BOOT_MOUNT, true},
        {"a 0777 folder of root", "mkdir -m 0777 " UPDT_BOOT_MOUNT, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system("rm -rf " UPDT_BOOT_MOUNT " " UPDT_BOOT_MOUNT ".*"), 0);
        ASSERT_EQ(std::system(c.setup), 0);
        EXPECT_EQ(KESTBootUnlock(), 0);
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(BootMountType(), "ext2");
        struct stat st;
        ASSERT_EQ(lstat(UPDT_BOOT_MOUNT, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(KESTBootLock(), 0);
        ASSERT_EQ(lstat(UPDT_BOOT_MOUNT, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(std::system("test -e " UPDT_BOOT_MOUNT ".* || test -L " UPDT_BOOT_MOUNT ".*") == 0, c.movedAside);
    }
    EXPECT_TRUE(harness::SyslogContains(UPDT_BOOT_MOUNT " was not a folder of root, moved aside to " UPDT_BOOT_MOUNT "."));
    EXPECT_TRUE(harness::Exists("/etc/passwd"));
}

TEST(BootLock, SecondProcessWaitsAndDyingHolderFreesTheLock)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit(false);
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // A set a peer made, with its own permissions, is used as found (any
    // user may read it; only root may change it).
    int id = semget(UPDT_BOOT_SEM_KEY, 1, IPC_CREAT | 0644);
    ASSERT_GE(id, 0);
    ASSERT_EQ(semctl(id, 0, SETVAL, 1), 0);

    ASSERT_EQ(KESTBootUnlock(), 0);
    // A real wait: the waiter's polls sleep for real.
    unlink(KPLAT_DIR "/sleep_instant");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // What the parent holds is not the child's to give back.
        KESTBootLock();
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(2);
        auto t0 = std::chrono::steady_clock::now();
        if (KESTBootUnlock() != 0)
            _exit(3);
        // Waited for the parent's lock; dies holding it.
        _exit(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(250) ? 0 : 4);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(SemValue(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(KESTBootLock(), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The kernel gave back what the dead holder took.
    EXPECT_EQ(SemValue(), 1);
    umount2(UPDT_BOOT_MOUNT, 0);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0644u);
}

namespace {

// Runs body in a child of this mount namespace, bounded so that a wait
// without end fails the test instead of stalling it: the child's exit code,
// or -1 when it did not end by itself.
template <class F>
int Bounded(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One holder's whole turn: 0 when the unlock and the lock both succeed.
int LockCycle()
{
    return KESTBootUnlock() == 0 && KESTBootLock() == 0 ? 0 : 1;
}

// What the platform was asked to sleep, in microseconds.
long long SleptUs()
{
    long long total = 0;
    std::string sleeps = harness::Exists(KPLAT_DIR "/sleeps") ? harness::ReadFile(KPLAT_DIR "/sleeps") : "";
    for (size_t pos = 0; pos < sleeps.size();) {
        size_t end = sleeps.find('\n', pos);
        std::string line = sleeps.substr(pos, end - pos);
        pos = end == std::string::npos ? sleeps.size() : end + 1;
        if (line.size() > 2)
            total += std::stoll(line.substr(2)) * (line[0] == 's' ? 1000000 : 1);
    }
    return total;
}

}  // namespace

TEST(BootLock, SetsThatWouldBlockEveryInstallAreMadeAgain)
{
    DiskBootUnit(false);
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    struct Case {
        const char *what;
        uid_t uid;
        bool operated;  // made ready by an operation
        bool taken;     // then left at 0, as a holder that never lets go
    };
    const Case cases[] = {
        {"another user's set, taken", 1000, true, true},
        {"another user's set, never made ready", 1000, false, false},
        {"root's creator killed between making and setting it", 0, false, false},
        // Any user could take it for good, or give it twice and let two in.
        {"root's set that any user may change, free", 0, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int old = semget(UPDT_BOOT_SEM_KEY, 1, 0);
        if (old >= 0)
            semctl(old, 0, IPC_RMID);
        ASSERT_EQ(Bounded([&] {
                      if (c.uid != 0 && (setgid(c.uid) != 0 || setuid(c.uid) != 0))
                          return 1;
                      int id = semget(UPDT_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
                      struct sembuf give = {0, 1, 0}, take = {0, -1, 0};
                      if (id < 0 || (c.operated && semop(id, &give, 1) != 0) || (c.taken && semop(id, &take, 1) != 0))
                          return 2;
                      return 0;
                  }),
                  0);
        EXPECT_EQ(SemValue(), c.operated && !c.taken ? 1 : 0);
        EXPECT_EQ(Bounded(LockCycle), 0);
        // Root's own set now, free.
        struct semid_ds ds = {};
        ASSERT_EQ(semctl(semget(UPDT_BOOT_SEM_KEY, 1, 0), 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_perm.cuid, 0u);
        // qemu-user hands a big-endian target the mode in the wrong half of its field.
        if (!harness::kEmulated) {
            EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
        }
        EXPECT_EQ(SemValue(), 1);
    }
}

// Another root program of the unit takes the lock as it was always taken: a
// set for everyone (0666), the flag raised, the partition mounted. The
// install waits for it and touches none of it; the set is closed to other
// users in place and is the one the install then takes.
TEST(BootLock, RootHolderOfASetAnyUserMayChangeIsWaitedFor)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int id = semget(UPDT_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        struct sembuf take = {0, -1, SEM_UNDO}, give = {0, 1, SEM_UNDO};
        mkdir(UPDT_BOOT_MOUNT, 0777);
        if (id < 0 || semctl(id, 0, SETVAL, 1) != 0 || semop(id, &take, 1) != 0 ||
            KPlatKernelEntryWrite(UPDT_INSTALL_FLAG_ENTRY, "1", 1) != 1 ||
            mount(UPDT_BOOT_DEVICE, UPDT_BOOT_MOUNT, "ext2", MS_SILENT, nullptr) != 0)
            _exit(1);
        harness::WriteFile(UPDT_BOOT_MOUNT "/zImage", "holder's kernel");
        char c = 1;
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(2);
        _exit(umount2(UPDT_BOOT_MOUNT, 0) == 0 && KPlatKernelEntryWrite(UPDT_INSTALL_FLAG_ENTRY, "0", 1) == 1 &&
                      semop(id, &give, 1) == 0
                  ? 0
                  : 3);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const int held = semget(UPDT_BOOT_SEM_KEY, 1, 0);

    // Waited for up to the limit (instant here): nothing of the holder's touched.
    EXPECT_EQ(Bounded([] { return KESTBootUnlock() == -1 && KLIBCErrGet() == ERR_TIMEOUT ? 0 : 1; }), 0);
    EXPECT_EQ(BootMountType(), "ext2");
    EXPECT_EQ(harness::ReadFile(UPDT_BOOT_MOUNT "/zImage"), "holder's kernel");
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n");
    EXPECT_FALSE(harness::SyslogContains("by a holder that died"));
    EXPECT_EQ(semget(UPDT_BOOT_SEM_KEY, 1, 0), held);
    EXPECT_EQ(SemValue(), 0);

    // A real wait: the install has the lock once the holder lets go.
    unlink(KPLAT_DIR "/sleep_instant");
    pid_t install = fork();
    if (install == 0) {
        alarm(20);
        auto t0 = std::chrono::steady_clock::now();
        if (KESTBootUnlock() != 0)
            _exit(1);
        const bool waited = std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(250);
        _exit(KESTBootLock() == 0 && waited ? 0 : 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(write(go[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(waitpid(install, &status, 0), install);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n");
    EXPECT_EQ(BootMountType(), "");
    EXPECT_EQ(semget(UPDT_BOOT_SEM_KEY, 1, 0), held);
    EXPECT_EQ(SemValue(), 1);
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(held, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
}

TEST(BootLock, UsersRacingForTheSetsFailNoInstall)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    harness::SemSquatters users({UPDT_BOOT_SEM_KEY, UPDT_BOOT_FLAG_SEM_KEY}, 3);
    ASSERT_EQ(users.Started(), 3);
    // Each round the sets are gone, as after a restart, and the users make
    // theirs first: the opening an install starts with, many times, then
    // whole unlocks and locks (slower: a mount each).
    int failed = 0;
    const int rounds = 150, cycles = 5;
    for (int round = 0; round < rounds + cycles; ++round) {
        harness::SemSetRemove(UPDT_BOOT_SEM_KEY);
        harness::SemSetRemove(UPDT_BOOT_FLAG_SEM_KEY);
        usleep(1000);
        int id = -1;
        if (round < rounds)
            failed += KESTBootSemGet(&id) != 1;
        else
            failed += Bounded(LockCycle) != 0;
    }
    EXPECT_EQ(failed, 0) << "of " << rounds + cycles;
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n1\n0\n1\n0\n1\n0\n");
    EXPECT_FALSE(harness::SyslogContains("KESTBootSemGet fail"));
    // Root's sets, which the users cannot change.
    for (key_t key : {UPDT_BOOT_SEM_KEY, UPDT_BOOT_FLAG_SEM_KEY}) {
        struct semid_ds ds = {};
        ASSERT_EQ(semctl(semget(key, 1, 0), 0, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.sem_perm.cuid, 0u);
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    }
    EXPECT_EQ(SemValue(), 1);
}

TEST(BootLock, CountAnyUserCouldChangeIsNotTrusted)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // Root's count set, but any user may add to it: three flags that nobody
    // raised, while the kernel counts none.
    harness::WriteFile(KPLAT_DIR "/kernel/" UPDT_INSTALL_FLAG_ENTRY, "0\n");
    int planted = semget(UPDT_BOOT_FLAG_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(planted, 0);
    struct sembuf add = {0, 3, 0};
    ASSERT_EQ(semop(planted, &add, 1), 0);
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
    struct semid_ds ds = {};
    ASSERT_EQ(semctl(semget(UPDT_BOOT_FLAG_SEM_KEY, 1, 0), 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(semctl(semget(UPDT_BOOT_FLAG_SEM_KEY, 1, 0), 0, GETVAL), 0);
}

TEST(BootLock, HolderThatNeverLetsGoIsWaitedForWithALimit)
{
    DiskBootUnit(false);
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // Taken without undo by a root program that then went away.
    int id = -1;
    ASSERT_EQ(KESTBootSemGet(&id), 1);
    struct sembuf take = {0, -1, 0};
    ASSERT_EQ(semop(id, &take, 1), 0);
    harness::WriteFile(KPLAT_DIR "/sleep_instant", "");
    EXPECT_EQ(Bounded([] { return KESTBootUnlock() == -1 && KLIBCErrGet() == ERR_TIMEOUT ? 0 : 1; }), 0);
    EXPECT_TRUE(harness::SyslogContains("semop fail semid " + std::to_string(id) + " errno 11"));
    EXPECT_TRUE(harness::SyslogContains("Wait fail"));
    // Ten minutes of waiting, asked of the platform.
    EXPECT_EQ(SleptUs(), 600LL * 1000000);
    EXPECT_EQ(BootMountType(), "");
    EXPECT_EQ(SemValue(), 0);
    // Once it is given back, the lock is had at once.
    struct sembuf give = {0, 1, 0};
    ASSERT_EQ(semop(id, &give, 1), 0);
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(KESTBootLock(), 0);
}

TEST(BootLock, FlagOfAHolderKilledBeforeItsMountIsLowered)
{
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    // Killed after raising the flag, before its mount: the flag raised, nothing mounted.
    pid_t holder = fork();
    if (holder == 0) {
        if (KESTBootUnlock() != 0 || umount2(UPDT_BOOT_MOUNT, 0) != 0)
            _exit(1);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(BootMountType(), "");
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n");

    // The next holder lowers it before raising its own.
    EXPECT_EQ(KESTBootUnlock(), 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n");
    EXPECT_TRUE(harness::SyslogContains("install flag left raised 1 time(s) by a holder that died, lowered 1"));
    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n");

    // A live holder's flag is its own: a second installer waits (here until
    // its limit) and lowers nothing.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t live = fork();
    if (live == 0) {
        char c = 1;
        if (KESTBootUnlock() != 0 || write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1)
            _exit(1);
        _exit(KESTBootLock());
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    harness::WriteFile(KPLAT_DIR "/sleep_instant", "");
    EXPECT_EQ(Bounded([] { return KESTBootUnlock() == -1 ? 0 : 1; }), 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n1\n");
    ASSERT_EQ(write(done[1], &c, 1), 1);
    ASSERT_EQ(waitpid(live, &status, 0), live);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n1\n0\n1\n0\n");
}

namespace {

// The install flag's writes leave it balanced: never lowered below what was
// raised, and back where it started once every holder is through.
bool FlagBalanced(const std::string &writes)
{
    int raised = 0;
    for (char c : writes) {
        raised += c == '1' ? 1 : c == '0' ? -1 : 0;
        if (raised < 0)
            return false;
    }
    return raised == 0;
}

// No set, no flag written, nothing mounted: a unit just started.
void FreshUnit()
{
    unlink(kFlagWrites.c_str());
    harness::SemSetRemove(UPDT_BOOT_SEM_KEY);
    harness::SemSetRemove(UPDT_BOOT_FLAG_SEM_KEY);
    while (umount2(UPDT_BOOT_MOUNT, MNT_DETACH) == 0) {
    }
}

}  // namespace

// A holder killed before any of its file changes or semaphore calls, raising
// the flag or lowering it; then the next holder: the flag's writes balance
// and its count agrees with them. A holder that finds a dead one's flag
// raised and the partition mounted, lowering that flag, is killed at each of
// its own points too.
TEST(BootLock, FlagBalancesWhereverAHolderIsKilled)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    DiskBootUnit();
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 4);
    auto writes = [] { return harness::Exists(kFlagWrites) ? harness::ReadFile(kFlagWrites) : std::string(); };
    // What the count set holds once every holder is through: nothing raised.
    auto counted = [] {
        const int id = semget(UPDT_BOOT_FLAG_SEM_KEY, 1, 0);
        return id < 0 ? 0 : semctl(id, 0, GETVAL);
    };
    std::vector<std::string> wrong;
    auto check = [&](const std::string &what) {
        if (Bounded(LockCycle) != 0 || !FlagBalanced(writes()) || BootMountType() != "" || SemValue() != 1 ||
            counted() != 0)
            wrong.push_back(what + ": " + writes() + " counted " + std::to_string(counted()));
    };
    for (const bool semCalls : {false, true}) {
        harness::AlsoKillAt also(semCalls ? harness::kSemCalls : std::vector<long>{});
        const std::string kind = semCalls ? "with semaphore calls, " : "";
        FreshUnit();
        bool finished = false;
        const long total = harness::RunKilledAt(LockCycle, 0, &finished);
        if (total < 0)
            GTEST_SKIP() << "the child cannot be traced here";
        ASSERT_TRUE(finished);
        ASSERT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
        for (long n = 1; n <= total; ++n) {
            FreshUnit();
            ASSERT_EQ(harness::RunKilledAt(LockCycle, n, &finished), n);
            check(kind + "kill at " + std::to_string(n) + " of " + std::to_string(total));
        }
        for (long m = 1, reached = 1; reached >= m; ++m) {
            FreshUnit();
            ASSERT_EQ(Bounded([] {
                          if (KESTBootUnlock() == 0)
                              kill(getpid(), SIGKILL);
                          return 1;
                      }),
                      -1);
            reached = harness::RunKilledAt(LockCycle, m, &finished);
            check(kind + "after a dead holder, kill at " + std::to_string(m));
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// --- the images ----------------------------------------------------------------------

namespace {

using Files = std::map<std::string, std::string>;

std::string Bytes(size_t n, char c)
{
    return std::string(n, c);
}

// The boot partition: an ext2 disk holding `installed`, unlocked and mounted.
void BootPartition(const Files &installed, unsigned megabytes = 8, bool diskBoot = false)
{
    DiskBootUnit(diskBoot);
    ASSERT_EQ(std::system("rm -rf /tmp/seed && mkdir -p /tmp/seed"), 0);
    for (const auto &[name, bytes] : installed)
        harness::WriteFile("/tmp/seed/" + name, bytes);
    harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", megabytes, "/tmp/seed");
    ASSERT_EQ(KESTBootUnlock(), 0);
}

// The update: images and a list with a line for each image (and `extra` lines).
void Update(const Files &images, const std::string &extra = "")
{
    flashtest::InstallCksum();
    ASSERT_EQ(std::system(("rm -rf '" + kUpd + "' && mkdir -p '" + kUpd + "'").c_str()), 0);
    std::string list;
    for (const auto &[name, bytes] : images) {
        harness::WriteFile(kUpd + "/" + name, bytes);
        list += cksumtest::ListLine(kUpd, name);
    }
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, list + extra);
    UPDTContextReset();
    ASSERT_EQ(UPDTContextSetLayout(gPatchInfoZem40, 3, nullptr, nullptr), 0);
    snprintf(gUpdt.szUpdateDir, sizeof gUpdt.szUpdateDir, "%s", kUpd.c_str());
}

// The files on the boot partition now.
Files OnBoot()
{
    Files files;
    for (const char *name : {"zImage", "rd.bin", "vendor", CKSUM_LIST_NAME})
        if (harness::Exists(std::string(UPDT_BOOT_MOUNT "/") + name))
            files[name] = harness::ReadFile(std::string(UPDT_BOOT_MOUNT "/") + name);
    return files;
}

// The files on the boot partition as sizes and digests, for short messages.
std::map<std::string, std::string> Digest(const Files &files)
{
    std::map<std::string, std::string> out;
    for (const auto &[name, bytes] : files)
        out[name] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
    return out;
}

// Leaves about `bytes` free on the mounted boot partition.
void LeaveFree(long long bytes)
{
    for (int round = 0; round < 3; ++round) {
        struct statfs sfs;
        ASSERT_EQ(statfs(UPDT_BOOT_MOUNT, &sfs), 0);
        long long room = (long long)sfs.f_bavail * sfs.f_bsize;
        if (room <= bytes + 16384)
            return;
        // Indirect blocks take a little beyond the data: get there in rounds.
        int fd = open(UPDT_BOOT_MOUNT "/filler", O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        std::string chunk((room - bytes) * 97 / 100, 'f');
        ASSERT_EQ(write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        close(fd);
    }
}

}  // namespace

TEST(BootImages, DiskBootSequenceReplacesImagesAndList)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Files installed = {{"zImage", Bytes(300000, 'K')}, {"rd.bin", Bytes(200000, 'R')},
                             {"vendor", "old vendor"}, {CKSUM_LIST_NAME, "old list\n"}};
    BootPartition(installed, 8, true);
    // A longer name and another folder's file carry the name too: not theirs.
    Update({{"zImage", Bytes(310000, 'k')}, {"rd.bin", Bytes(190000, 'r')}},
           "0 0 rd.bin.old 0 0\n0 0 old/rd.bin 0 0\n# Kestcksum 0 0 0\n");
    const std::string wantList = cksumtest::ListLine(kUpd, "zImage") + cksumtest::ListLine(kUpd, "rd.bin");
    EXPECT_EQ(KESTBootInitPatch(), 0);
    EXPECT_EQ(KESTBootCheckSpace(), 0);
    EXPECT_EQ(KESTBootBackupImages(), 0);
    EXPECT_EQ(KESTBootInstallImages(0), 0);
    EXPECT_EQ(KESTBootVerifyPatch(), 0);
    Files now = OnBoot();
    EXPECT_EQ(now["zImage"], Bytes(310000, 'k'));
    EXPECT_EQ(now["rd.bin"], Bytes(190000, 'r'));
    // Not in the update: kept as it was.
    EXPECT_EQ(now["vendor"], "old vendor");
    EXPECT_EQ(now[CKSUM_LIST_NAME], wantList);
    // This run's backup, for root alone.
    struct stat st;
    ASSERT_EQ(stat((kUpd + "/" UPDT_BOOT_BACKUP_DIR).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((kUpd + "/" UPDT_BOOT_BACKUP_DIR "/zImage").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(harness::ReadFile(kUpd + "/" UPDT_BOOT_BACKUP_DIR "/zImage"), installed.at("zImage"));
    EXPECT_EQ(harness::ReadFile(kUpd + "/" UPDT_BOOT_BACKUP_DIR "/" CKSUM_LIST_NAME), "old list\n");
    EXPECT_FALSE(harness::Exists(kUpd + "/" UPDT_BOOT_BACKUP_DIR "/vendor"));

    EXPECT_EQ(KESTBootLock(), 0);
    EXPECT_EQ(BootMountType(), "");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(harness::ReadFile(kFlagWrites), "1\n0\n");
}

TEST(BootImages, RequiredImageAndRoomForTheNewOnes)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    BootPartition({{"zImage", Bytes(3 << 20, 'K')}, {"rd.bin", "rd"}});
    Update({{"rd.bin", "new rd"}});
    EXPECT_EQ(KESTBootInitPatch(), -1);
    EXPECT_TRUE(harness::SyslogContains("Lake of zImage for upgrade"));

    // 3 MB replaced by 4 MB: the new kernel is written whole beside the old
    // one, so 1.2 MB free is short as 0.5 MB is; 5.3 MB is enough.
    KESTBootLock();
    BootPartition({{"zImage", Bytes(3 << 20, 'K')}, {"rd.bin", "rd"}}, 12);
    Update({{"zImage", Bytes(4 << 20, 'k')}, {"rd.bin", "new rd"}});
    EXPECT_EQ(KESTBootInitPatch(), 0);
    LeaveFree(5300 * 1024);
    EXPECT_EQ(KESTBootCheckSpace(), 0);
    LeaveFree(1200 * 1024);
    EXPECT_EQ(KESTBootCheckSpace(), -1);
    LeaveFree(500 * 1024);
    EXPECT_EQ(KESTBootCheckSpace(), -1);
    EXPECT_TRUE(harness::SyslogContains("not enough space. -"));
    KESTBootLock();
}

// Free room on the boot partition around what an update needs: whenever the
// check lets the install start, the install and a restore after it both
// find the room they need; with room to spare it never refuses.
TEST(BootImages, SpaceCheckHoldsAtTheEdge)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    struct Case {
        const char *what;
        Files installed;
        Files update;
        unsigned megabytes;
        std::vector<long long> freeKB;  // free room to try, about
        long long passesFromKB;         // from here on the check must pass
    };
    const size_t K = 1024;
    const Case cases[] = {
        // The old check counted both old images as free: any room passed.
        {"kernel grows, ram disk shrinks a little",
         {{"zImage", Bytes(300 * K, 'K')}, {"rd.bin", Bytes(200 * K, 'R')}, {CKSUM_LIST_NAME, "old list\n"}},
         {{"zImage", Bytes(310 * K, 'k')}, {"rd.bin", Bytes(190 * K, 'r')}},
         4, {30, 120, 250, 320, 340, 380, 500, 900}, 700},
        // A kernel grown first, then a ram disk that shrinks: the growth of
        // the kernel is still there when the ram disk is written.
        {"kernel grows, then the ram disk shrinks",
         {{"zImage", Bytes(200 * K, 'K')}, {"rd.bin", Bytes(1500 * K, 'R')}},
         {{"zImage", Bytes(1200 * K, 'k')}, {"rd.bin", Bytes(500 * K, 'r')}},
         8, {100, 600, 1100, 1600, 2300, 2700, 3200}, 3200},
        // Three images, the vendor one new on the partition.
        {"three images, vendor added",
         {{"zImage", Bytes(200 * K, 'K')}, {"rd.bin", Bytes(1000 * K, 'R')}},
         {{"zImage", Bytes(500 * K, 'k')}, {"rd.bin", Bytes(1500 * K, 'r')}, {"vendor", Bytes(100 * K, 'v')}},
         8, {100, 500, 1000, 1500, 2200, 2500, 3000}, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BootPartition(c.installed, c.megabytes);
        Update(c.update);
        for (long long kb : c.freeKB) {
            // The partition as installed, with about kb free, and no backup of an earlier try.
            ASSERT_EQ(std::system("find " UPDT_BOOT_MOUNT " -maxdepth 1 -type f -delete"), 0);
            for (const auto &[name, bytes] : c.installed)
                harness::WriteFile(std::string(UPDT_BOOT_MOUNT "/") + name, bytes);
            ASSERT_EQ(std::system(("rm -rf '" + kUpd + "/" UPDT_BOOT_BACKUP_DIR "'*").c_str()), 0);
            UPDTContextReset();
            ASSERT_EQ(UPDTContextSetLayout(gPatchInfoZem40, 3, nullptr, nullptr), 0);
            snprintf(gUpdt.szUpdateDir, sizeof gUpdt.szUpdateDir, "%s", kUpd.c_str());
            LeaveFree(kb * 1024);
            struct statfs sfs;
            ASSERT_EQ(statfs(UPDT_BOOT_MOUNT, &sfs), 0);
            const long long freeNow = (long long)sfs.f_bavail * sfs.f_bsize / 1024;
            SCOPED_TRACE("about " + std::to_string(freeNow) + " KB free");
            const Files before = OnBoot();
            ASSERT_EQ(KESTBootInitPatch(), 0);
            if (KESTBootCheckSpace() != 0) {
                EXPECT_LT(kb, c.passesFromKB);
                EXPECT_EQ(OnBoot(), before);
                continue;
            }
            ASSERT_EQ(KESTBootBackupImages(), 0);
            EXPECT_EQ(KESTBootInstallImages(0), 0);
            const Files now = OnBoot();
            for (const auto &[name, bytes] : c.update)
                EXPECT_TRUE(now.count(name) == 1 && now.at(name) == bytes) << name;
            // The restore writes each old image back beside the new one.
            EXPECT_EQ(KESTBootRestoreImages(), 0);
            EXPECT_EQ(Digest(OnBoot()), Digest(before));
        }
        EXPECT_EQ(KESTBootLock(), 0);
    }
}

TEST(BootImages, FailedInstallsAreRestoredFromThisRunsBackup)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Files installed = {{"zImage", Bytes(100000, 'K')}, {"rd.bin", Bytes(50000, 'R')},
                             {CKSUM_LIST_NAME, "old list\n"}};
    struct Case {
        const char *what;
        Files update;
        std::string extraList;
        bool dropRdLine;  // the update's list has no line for rd.bin
        long long leaveFree;  // < 0: as it comes
    };
    const Case cases[] = {
        // The image without a line fails before it is copied; zImage went first.
        {"missing list line", {{"zImage", Bytes(120000, 'k')}, {"rd.bin", Bytes(60000, 'r')}}, "", true, -1},
        // The disk fills while the kernel is written.
        {"disk full", {{"zImage", Bytes(2 << 20, 'k')}, {"rd.bin", Bytes(60000, 'r')}}, "", false, 300 * 1024},
        // An image the partition did not have is taken away again.
        {"added vendor", {{"zImage", Bytes(120000, 'k')}, {"rd.bin", "r"}, {"vendor", Bytes(2 << 20, 'v')}}, "", false, 300 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BootPartition(installed, 4);
        Update(c.update, c.extraList);
        if (c.dropRdLine) {
            std::string list = harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME);
            std::string keep;
            for (size_t pos = 0; pos < list.size();) {
                size_t end = list.find('\n', pos);
                std::string line = list.substr(pos, end + 1 - pos);
                if (line.find(" rd.bin ") == std::string::npos)
                    keep += line;
                pos = end + 1;
            }
            harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, keep);
        }
        if (c.leaveFree >= 0)
            LeaveFree(c.leaveFree);
        const Files before = OnBoot();
        EXPECT_EQ(KESTBootInitPatch(), 0);
        EXPECT_EQ(KESTBootBackupImages(), 0);
        EXPECT_EQ(KESTBootInstallImages(0), -1);
        EXPECT_EQ(KESTBootRestoreImages(), 0);
        EXPECT_EQ(Digest(OnBoot()), Digest(before));
        EXPECT_EQ(KESTBootLock(), 0);
    }
    EXPECT_TRUE(harness::SyslogContains("Fail to get checksum. [/bin/grep -i rd.bin checksum.kest >> /tmp/checksum.kest.tmp]"));
    EXPECT_TRUE(harness::SyslogContains("fail to install patch."));
}

// An install refused for room before it replaced anything leaves the
// partition as it was: the restore finds nothing to write, and needs no room.
TEST(BootImages, RestoreOverAnIntactPartitionSucceeds)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Files installed = {{"zImage", Bytes(1 << 20, 'K')}, {"rd.bin", Bytes(1 << 20, 'R')},
                             {CKSUM_LIST_NAME, "old list\n"}};
    BootPartition(installed, 4);
    Update({{"zImage", Bytes(1 << 20, 'k')}, {"rd.bin", Bytes(3 << 20, 'r')}});
    LeaveFree(512 * 1024);
    // Names, inodes, sizes: a file written again would show as a new inode.
    const std::string listing = "ls -lAi --time-style=+ " UPDT_BOOT_MOUNT " | sort";
    ASSERT_EQ(std::system((listing + " > /tmp/before").c_str()), 0);
    const Files was = OnBoot();
    EXPECT_EQ(KESTBootInitPatch(), 0);
    EXPECT_EQ(KESTBootBackupImages(), 0);
    EXPECT_EQ(KESTBootInstallImages(0), -1);
    EXPECT_EQ(KESTBootRestoreImages(), 0);
    EXPECT_FALSE(harness::SyslogContains("fail to restore images."));
    EXPECT_EQ(Digest(OnBoot()), Digest(was));
    ASSERT_EQ(std::system((listing + " > /tmp/after").c_str()), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/after"), harness::ReadFile("/tmp/before"));
    // One image to put back and one intact: only the changed one is written,
    // so the room for the kernel is enough.
    harness::WriteFile(UPDT_BOOT_MOUNT "/zImage", "cut");
    EXPECT_EQ(KESTBootRestoreImages(), 0);
    EXPECT_EQ(Digest(OnBoot()), Digest(was));
    EXPECT_EQ(KESTBootLock(), 0);
}

TEST(BootImages, KeptListAndGroupUpdateWithAStaleBackup)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Files installed = {{"zImage", "old kernel"}, {"rd.bin", "old rd"}, {CKSUM_LIST_NAME, "old list\n"}};
    BootPartition(installed);
    // -r: the images change, the partition's list stays.
    Update({{"zImage", "new kernel"}, {"rd.bin", "new rd"}});
    EXPECT_EQ(KESTBootInitPatch(), 0);
    EXPECT_EQ(KESTBootBackupImages(), 0);
    EXPECT_EQ(KESTBootInstallImages(1), 0);
    EXPECT_EQ(OnBoot()["zImage"], "new kernel");
    EXPECT_EQ(OnBoot()[CKSUM_LIST_NAME], "old list\n");

    // -g: no backup of this run, so a stale one is never put back.
    Update({{"zImage", "newer kernel"}, {"rd.bin", "newer rd"}});
    gUpdt.fGroupUpdate = 1;
    harness::WriteFile(kUpd + "/" UPDT_BOOT_BACKUP_DIR "/zImage", "stale kernel");
    EXPECT_EQ(KESTBootInitPatch(), 0);
    EXPECT_EQ(KESTBootInstallImages(0), 0);
    EXPECT_EQ(KESTBootVerifyPatch(), 0);
    EXPECT_EQ(KESTBootRestoreImages(), 0);
    EXPECT_EQ(OnBoot()["zImage"], "newer kernel");

    // A restore without this run's backup reports what it could not put back.
    gUpdt.fGroupUpdate = 0;
    EXPECT_EQ(KESTBootInstallImages(0), 0);
    memset(gUpdt.aBootSaved, 0, sizeof gUpdt.aBootSaved);
    EXPECT_EQ(KESTBootRestoreImages(), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTBootRestoreImages("));
    KESTBootLock();
}

TEST(BootImages, VerifyCatchesADamagedImage)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    BootPartition({{"zImage", "old kernel"}, {"rd.bin", "old rd"}});
    Update({{"zImage", Bytes(5000, 'k')}, {"rd.bin", Bytes(5000, 'r')}});
    EXPECT_EQ(KESTBootInitPatch(), 0);
    EXPECT_EQ(KESTBootInstallImages(0), 0);
    EXPECT_EQ(KESTBootVerifyPatch(), 0);
    harness::WriteFile(UPDT_BOOT_MOUNT "/rd.bin", Bytes(4999, 'r') + "x");
    EXPECT_EQ(KESTBootVerifyPatch(), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTBootVerifyPatch("));
    KESTBootLock();
}

TEST(BootImages, ListThatIsNoRegularFileIsRefusedAtOnce)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const Files installed = {{"zImage", "old kernel"}, {"rd.bin", "old rd"}, {CKSUM_LIST_NAME, "old list\n"}};
    BootPartition(installed);
    // A FIFO with no writer would be read without end; a link could name
    // anything, here a good list kept elsewhere.
    for (const char *how : {"rm '%s' && mkfifo '%s'", "mv '%s' /tmp/elsewhere && ln -s /tmp/elsewhere '%s'"}) {
        SCOPED_TRACE(how);
        Update({{"zImage", "new kernel"}, {"rd.bin", "new rd"}});
        const std::string list = kUpd + "/" CKSUM_LIST_NAME;
        char command[512];
        snprintf(command, sizeof command, how, list.c_str(), list.c_str());
        ASSERT_EQ(std::system(command), 0);
        gUpdt.fGroupUpdate = 1;
        EXPECT_EQ(KESTBootInitPatch(), 0);
        // In a child, so that a read without end fails the test instead of stalling it.
        pid_t pid = fork();
        if (pid == 0) {
            alarm(10);
            _exit(KESTBootInstallImages(0) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(OnBoot(), installed);
    }
    EXPECT_TRUE(harness::SyslogContains("Fail to get checksum. [/bin/grep -i zImage checksum.kest"));
    KESTBootLock();
}
