#include <chrono>
#include <dirent.h>
#include <grp.h>
#include <set>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "lock_child.h"
#include "lock_squatter.h"

using lock_child::Asker;
using lock_child::Holder;
using lock_child::Outcome;
using lock_child::Try;

namespace {

constexpr unsigned kInfoSh = 2053, kInfoEx = 2054, kInfo = 2048;

const std::set<std::string> kLockNames = {
    "lock_kestinfo", "lock_pw",        "lock_gr",           "lock_rc",
    "lock_host",     "lock_smb",       "lock_exports",      "lock_nw",
    "lock_apple",    "lock_snmp",      "lock_win",          "lock_tapebkp",
    "lock_connect",  "lock_usbidmap",  "lock_duseruid",     "lock_dusergid",
    "lock_fstab",    "lock_hotswap",   "lock_space",        "lock_ttys1",
    "lock_srvmgr",   "lock_kestmount", "lock_lunbkptask",   "lock_lunbkp_env",
    "lock_pkg",      "lock_ftp_currlog", "lock_sshd_refernce", "lock_sftp_currlog",
};

std::set<std::string> DirNames(const char *dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.insert(n);
            }
        }
        closedir(d);
    }
    return names;
}

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// Another process holds a lock one way; this process asks for it another way.
TEST(FileLock, ExclusionAcrossProcesses)
{
    struct Case {
        unsigned held;
        unsigned asked;
        int timeout;
        int rc;
        double minSecs, maxSecs;
    } cases[] = {
        {kInfoSh, kInfoSh, 0, 0, 0, 0.3},                  // readers share
        {kInfoSh, kInfoEx, 0, -1, 0, 0.3},                 // a writer waits for readers
        {kInfoEx, kInfoSh, 0, -1, 0, 0.3},                 // readers wait for a writer
        {kInfoEx, kInfoEx, 0, -1, 0, 0.3},
        {kInfoEx, kInfoEx, 1, -1, 0.95, 1.6},              // retried for the whole second
        {0x10 | 6, kInfoEx, 0, 0, 0, 0.3},                 // other locks do not exclude
        {0x40 | 6, 0x70 | 6, 0, -1, 0, 0.3},               // one of several is busy
        {0x80000000u | 5, 0x80000000u | 5, 0, 0, 0, 0.3},  // the last row of the table
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << " asked " << c.asked
                                        << " timeout " << c.timeout);
        Holder holder(c.held);
        ASSERT_TRUE(holder.ok());
        auto t0 = std::chrono::steady_clock::now();
        int rc = KLIBCFileLock(c.asked, c.timeout);
        double secs = Since(t0);
        EXPECT_EQ(rc, c.rc);
        if (rc != 0) {
            EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_FAILED));
        }
        EXPECT_GE(secs, c.minSecs);
        EXPECT_LT(secs, c.maxSecs);
        if (rc == 0) {
            EXPECT_EQ(KLIBCFileUnlock(c.asked), 0);
        }
        // Nothing stays held by this process after a failure.
        holder.Release();
        EXPECT_EQ(Try((c.asked & ~0xFu) | 6, 0).rc, 0) << "the asked locks must be free again";
    }
}

// A waiting call gets the lock as soon as the holder lets go; while it waits,
// it holds none of the other locks it asked for.
TEST(FileLock, WaitingCallGivesBackPartsAndSucceedsOnRelease)
{
    Holder smb(0x40 | 6, 400);
    ASSERT_TRUE(smb.ok());
    Asker waiter(118, 1); // pw, gr and smb, exclusive
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // lock_pw and lock_gr come before lock_smb in the table, yet are free (the
    // waiter may hold them for a moment during an attempt, hence the short wait).
    Outcome pwgr = Try(0x30 | 6, 1);
    EXPECT_EQ(pwgr.rc, 0);
    EXPECT_LT(pwgr.secs, 0.2);
    Outcome got = waiter.Join();
    EXPECT_EQ(got.rc, 0);
    // Held for 0.4 s from the holder's start; the waiter, started up to 0.15 s
    // later (more under an emulator's load), waits out the rest.
    EXPECT_GE(got.secs, 0.2);
    EXPECT_LT(got.secs, 0.9);
}

TEST(FileLock, NegativeAndEndlessTimeouts)
{
    Holder holder(kInfoEx, 300);
    ASSERT_TRUE(holder.ok());
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCFileLock(kInfoEx, -2), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_FAILED));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KLIBCFileLock(kInfoEx, -1), 0); // waits as long as it takes
    EXPECT_GE(Since(t0), 0.2);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
}

// Holds nest inside one process; the file stays locked until the last release.
TEST(FileLock, NestingInOneProcess)
{
    // Exclusive twice, released twice.
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo | 6), 0); // the operation nibble is ignored
    EXPECT_EQ(Try(kInfoEx, 0).rc, 0);

    // Shared, then exclusive: refused at once, the shared hold stays with count 1.
    ASSERT_EQ(KLIBCFileLock(kInfoSh, 0), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 5), -1);
    EXPECT_LT(Since(t0), 0.3);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_FAILED));
    EXPECT_EQ(Try(kInfoSh, 0).rc, 0);
    EXPECT_EQ(Try(kInfoEx, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoEx, 0).rc, 0);

    // Exclusive, then a nested shared request: it stays exclusive, count 2.
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    ASSERT_EQ(KLIBCFileLock(kInfoSh, 0), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, 0);

    // A refused upgrade among several locks gives back the others of the call.
    ASSERT_EQ(KLIBCFileLock(0x20 | 5, 0), 0); // lock_gr shared
    EXPECT_EQ(KLIBCFileLock(0x830 | 6, 0), -1);
    EXPECT_EQ(Try(kInfoEx, 0).rc, 0);
    EXPECT_EQ(Try(0x10 | 6, 0).rc, 0);
    EXPECT_EQ(KLIBCFileUnlock(0x20), 0);
    EXPECT_EQ(Try(0x20 | 6, 0).rc, 0);

    // Releasing what is not held does nothing.
    EXPECT_EQ(KLIBCFileUnlock(0xFFFFFFF0u), 0);
}

TEST(FileLock, IdentifierWithoutLocksAndBadOperations)
{
    EXPECT_EQ(KLIBCFileLock(6, 0), 0);
    EXPECT_EQ(KLIBCFileLock(0, 0), 0);
    EXPECT_EQ(DirNames("/tmp/lock"), kLockNames); // the directory check still ran

    // A release, or neither shared nor exclusive, would "take" without holding.
    for (unsigned op : {0u, 3u, 4u, 8u, 9u, 10u, 14u}) {
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCFileLock(kInfo | op, 0), -1) << op;
        EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS)) << op;
        EXPECT_EQ(Try(kInfoEx, 0).rc, 0) << op;
    }
    EXPECT_TRUE(harness::SyslogContains("file_lock:"));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument ("));
    // Blocking operations are taken without blocking all the same.
    Holder holder(kInfoEx);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KLIBCFileLock(kInfo | 2, 0), -1);
    EXPECT_EQ(KLIBCFileLock(kInfo | 1, 0), -1);
    EXPECT_LT(Since(t0), 0.3);
}

// A forked child forgets its copies of the holds without releasing the parent's.
TEST(FileLock, CloseAllInForkedChild)
{
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int bad = 0;
        bad |= KLIBCFileLockCloseAll() != 0;
        bad |= (KLIBCFileLock(kInfoSh, 0) != -1) << 1;      // the parent still holds it
        bad |= (KLIBCFileLock(0x10 | 6, 0) != 0) << 2;      // the table is usable
        bad |= (KLIBCFileUnlock(0x10) != 0) << 3;
        bad |= (KLIBCFileUnlock(kInfo) != 0) << 4;          // not held here: a no-op
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's nested hold is intact: two releases to let go.
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, 0);
}

// Streams of this process open on a file (by device and inode).
static int OpenCopies(const char *szPath)
{
    struct stat want, st;
    if (stat(szPath, &want) != 0) return -1;
    int n = 0;
    for (const auto &name : DirNames("/proc/self/fd")) {
        std::string fd = "/proc/self/fd/" + name;
        if (stat(fd.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) ++n;
    }
    return n;
}

// After the last release the lock file stays open for the next take, yet the
// lock is given up and taken each time; a lock file replaced in between (also
// within the same second) is opened anew, and a forked child never locks
// through its parent's open file (the lock would then be theirs together).
TEST(FileLock, FileKeptOpenAfterRelease)
{
    const char *file = "/tmp/lock/lock_kestinfo";
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the folder settled
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    ASSERT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(OpenCopies(file), 1); // kept, and not locked:
    EXPECT_EQ(Try(kInfoEx, 0).rc, 0);
    {
        Holder other(kInfoEx);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(KLIBCFileLock(kInfoSh, 0), -1);
    }
    ASSERT_EQ(KLIBCFileLock(kInfoSh, 0), 0);
    EXPECT_EQ(OpenCopies(file), 1); // the kept one, locked again
    EXPECT_EQ(Try(kInfoEx, 0).rc, -1);
    ASSERT_EQ(KLIBCFileUnlock(kInfo), 0);

    // Replaced: another process holding the new file keeps this one out.
    ASSERT_EQ(system("rm /tmp/lock/lock_kestinfo && : > /tmp/lock/lock_kestinfo"), 0);
    {
        Holder other(kInfoEx);
        ASSERT_TRUE(other.ok());
        EXPECT_EQ(KLIBCFileLock(kInfoSh, 0), -1);
    }
    ASSERT_EQ(KLIBCFileLock(kInfoSh, 0), 0);
    ASSERT_EQ(KLIBCFileUnlock(kInfo), 0);

    // A child that did not forget the parent's tables still opens its own.
    int rep[2], rel[2];
    ASSERT_EQ(pipe(rep), 0);
    ASSERT_EQ(pipe(rel), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = KLIBCFileLock(kInfoEx, 0) == 0 ? 'y' : 'n';
        (void)!write(rep[1], &c, 1);
        (void)!read(rel[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(rep[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(KLIBCFileLock(kInfoSh, 0), -1);
    (void)!write(rel[1], "x", 1);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(KLIBCFileLock(kInfoSh, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    for (int fd : {rep[0], rep[1], rel[0], rel[1]}) close(fd);
}

TEST(FileLockDir, CreatedWithEveryLockFile)
{
    ASSERT_FALSE(harness::Exists("/tmp/lock"));
    harness::WriteFile("/tmp/lock_keep/x", ""); // a neighbour is left alone
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    struct stat st;
    ASSERT_EQ(lstat("/tmp/lock", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(DirNames("/tmp/lock"), kLockNames);
    for (const auto &n : kLockNames) {
        std::string p = "/tmp/lock/" + n;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << n;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << n;
        EXPECT_EQ(st.st_size, 0) << n;
    }
    // A single lock file that went missing comes back with the next call of any lock.
    ASSERT_EQ(unlink("/tmp/lock/lock_srvmgr"), 0);
    ASSERT_EQ(KLIBCFileLock(0x100 | 5, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(0x100), 0);
    EXPECT_EQ(DirNames("/tmp/lock"), kLockNames);
    // Existing lock files are used as they are, never truncated.
    harness::WriteFile("/tmp/lock/lock_space", "someone's notes\n");
    ASSERT_EQ(KLIBCFileLock(0x400000 | 6, 0), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/lock/lock_space"), "someone's notes\n");
    EXPECT_EQ(KLIBCFileUnlock(0x400000), 0);
}

// The directory disappears while this process holds a lock.
TEST(FileLockDir, RemovedUnderARunningProcess)
{
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    ASSERT_EQ(system("rm -rf /tmp/lock"), 0);
    // The next call makes the directory and all files again ...
    ASSERT_EQ(KLIBCFileLock(0x10 | 6, 0), 0);
    EXPECT_EQ(DirNames("/tmp/lock"), kLockNames);
    struct stat st;
    ASSERT_EQ(lstat("/tmp/lock", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // ... and leaves the hold of this process as it was: one release lets go,
    // after which the new file is what everybody locks.
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(KLIBCFileUnlock(0x10), 0);
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
    EXPECT_EQ(Try(kInfoSh, 0).rc, 0);
}

// /tmp is world-writable: whatever another user plants at /tmp/lock first is
// moved aside (kept, under a new name) and a fresh folder of root's is made.
TEST(FileLockDir, PlantedEntryIsMovedAside)
{
    struct Case {
        const char *what;
        const char *setup;
        mode_t type;  // of what is found moved aside
    } cases[] = {
        {"symlink to a directory", "mkdir -p /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/lock", S_IFLNK},
        {"dangling symlink", "ln -s /tmp/nowhere /tmp/lock", S_IFLNK},
        {"directory of another user", "mkdir -m 0777 /tmp/lock && chown 1000:1000 /tmp/lock && "
                                      "touch /tmp/lock/lock_kestinfo && chown 1000 /tmp/lock/lock_kestinfo",
         S_IFDIR},
        {"regular file", "echo x > /tmp/lock", S_IFREG},
        // A takeover of a user's folder killed half-way (root's at 0700,
        // the user's entries still in it): finished by the next call.
        {"folder half taken over", "mkdir -m 0700 /tmp/lock && touch /tmp/lock/lock_kestinfo && "
                                   "chown 1000 /tmp/lock/lock_kestinfo", S_IFDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /tmp/lock /tmp/lock.* /tmp/elsewhere /tmp/nowhere"), 0);
        ASSERT_EQ(system(c.setup), 0);
        KLIBCErrSetCode(0);
        ASSERT_EQ(KLIBCFileLock(kInfoEx, 1), 0);
        struct stat st{};
        ASSERT_EQ(lstat("/tmp/lock", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_EQ(DirNames("/tmp/lock"), kLockNames);
        ASSERT_EQ(lstat("/tmp/lock/lock_kestinfo", &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        // Held for real: another process cannot have it.
        EXPECT_EQ(Try(kInfoSh, 0).rc, -1);
        EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);

        std::set<std::string> aside;
        for (const std::string &n : DirNames("/tmp"))
            if (n.rfind("lock.", 0) == 0) aside.insert(n);
        ASSERT_EQ(aside.size(), 1u);
        ASSERT_EQ(lstat(("/tmp/" + *aside.begin()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_TRUE(harness::SyslogContains("/tmp/lock was not root's"));
        EXPECT_TRUE(DirNames("/tmp/elsewhere").empty());
        EXPECT_FALSE(harness::Exists("/tmp/nowhere"));
    }
}

// When it cannot be moved (a mount point here), or the caller is not root,
// another user's folder is refused.
TEST(FileLockDir, ForeignFolderThatStaysIsRefused)
{
    ASSERT_EQ(mkdir("/tmp/lock", 0755), 0);
    ASSERT_EQ(mount("none", "/tmp/lock", "tmpfs", 0, "uid=1000,mode=0777"), 0);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_DIR));
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_LOCK_DIR));
    EXPECT_TRUE(DirNames("/tmp/lock").empty());
    ASSERT_EQ(umount("/tmp/lock"), 0);
    ASSERT_EQ(rmdir("/tmp/lock"), 0);

    ASSERT_EQ(system("mkdir -m 0777 /tmp/lock && chown 2000 /tmp/lock"), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setegid(1000) != 0 || seteuid(1000) != 0) _exit(2);
        _exit(KLIBCFileLockCheckDir() == -1 && KLIBCErrGet() == ERR_LOCK_DIR ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    struct stat st{};
    ASSERT_EQ(lstat("/tmp/lock", &st), 0);
    EXPECT_EQ(st.st_uid, 2000u);
}

TEST(FileLockDir, LockFileThatIsASymlink)
{
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    harness::WriteFile("/etc/victim", "precious\n");
    ASSERT_EQ(system("rm /tmp/lock/lock_kestinfo && ln -s /etc/victim /tmp/lock/lock_kestinfo"), 0);
    ASSERT_EQ(system("rm /tmp/lock/lock_pw && ln -s /etc/not_there /tmp/lock/lock_pw"), 0);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
    EXPECT_EQ(KLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "precious\n");
    EXPECT_FALSE(harness::Exists("/etc/not_there"));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/lock/lock_kestinfo", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A directory or a fifo in place of a lock file is refused as well, without hanging.
    ASSERT_EQ(system("rm /tmp/lock/lock_kestinfo /tmp/lock/lock_pw && mkfifo /tmp/lock/lock_pw "
                     "&& mkdir /tmp/lock/lock_kestinfo"), 0);
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 0), -1);
    EXPECT_EQ(KLIBCFileLock(0x10 | 6, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
}

// Once the folder was found whole and has not changed since, the next calls
// trust it without reading it through; any entry removed or replaced, also
// within the same second, is seen by the very next call.
TEST(FileLockDir, ChangedAfterItWasFoundWhole)
{
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    // Past the clock tick of the folder's last change: the look after it is
    // one that may be trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);

    ASSERT_EQ(unlink("/tmp/lock/lock_srvmgr"), 0);
    ASSERT_EQ(KLIBCFileLock(0x100 | 5, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(0x100), 0);
    EXPECT_EQ(DirNames("/tmp/lock"), kLockNames);

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    ASSERT_EQ(system("rm /tmp/lock/lock_pw && ln -s /etc/not_there /tmp/lock/lock_pw"), 0);
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
    EXPECT_FALSE(harness::Exists("/etc/not_there"));
}

// A local user cannot hold a lock root's writers take: those lock files are
// root's 0600, so root's settings, share, account, host, export, AFP, map,
// service and domain-join writers are never held off by uid 1000. The locks
// of the appliance's user-side daemons stay open to them.
TEST(FileLockUser, UserHoldsNoneOfRootsLocks)
{
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    const std::set<std::string> rootOnly = {"lock_kestinfo", "lock_pw",    "lock_gr",    "lock_host", "lock_smb",
                                            "lock_exports",  "lock_apple", "lock_space", "lock_srvmgr",
                                            "lock_win"};
    for (const auto &n : kLockNames) {
        struct stat st{};
        ASSERT_EQ(lstat(("/tmp/lock/" + n).c_str(), &st), 0) << n;
        EXPECT_EQ(st.st_uid, 0u) << n;
        EXPECT_EQ(st.st_mode & 07777, rootOnly.count(n) ? 0600u : 0644u) << n;
    }
    struct Case {
        const char *what;
        unsigned flags;  // root's writer
        std::vector<std::string> held;
    } cases[] = {
        {"settings (the auto-block add, push, time)", 2054, {"/tmp/lock/lock_kestinfo"}},
        {"share change", 70, {"/tmp/lock/lock_smb"}},
        {"account change", 0x76, {"/tmp/lock/lock_pw", "/tmp/lock/lock_gr", "/tmp/lock/lock_smb"}},
        {"host settings", 262, {"/tmp/lock/lock_host"}},
        {"exports", 0x206, {"/tmp/lock/lock_exports"}},
        {"AFP settings", 0x1006, {"/tmp/lock/lock_apple"}},
        {"storage map", 0x400006, {"/tmp/lock/lock_space"}},
        {"service control", 0x01000006, {"/tmp/lock/lock_srvmgr"}},
        {"domain join", 0x4006, {"/tmp/lock/lock_win"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::LockSquatter user(c.held);
        EXPECT_EQ(user.Held(), 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(KLIBCFileLock(c.flags, 5), 0);
        EXPECT_LT(Since(t0), 0.3);
        EXPECT_EQ(KLIBCFileUnlock(c.flags & ~0xFu), 0);
    }
    harness::LockSquatter daemon({"/tmp/lock/lock_ftp_currlog", "/tmp/lock/lock_sftp_currlog"});
    EXPECT_EQ(daemon.Held(), 2);
    EXPECT_EQ(KLIBCFileLock(0x20000006, 0), -1);
}

// A lock file found wider (an older build's) is tightened in place: the same
// file, so whoever holds it keeps its exclusion; a user who opened it before
// keeps only what it had.
TEST(FileLockUser, WiderFileTightenedInPlace)
{
    ASSERT_EQ(system("mkdir -m 0755 /tmp/lock && touch /tmp/lock/lock_kestinfo && "
                     "chmod 0666 /tmp/lock/lock_kestinfo && chown 1000:1000 /tmp/lock/lock_kestinfo"), 0);
    struct stat before{}, after{};
    ASSERT_EQ(lstat("/tmp/lock/lock_kestinfo", &before), 0);
    Holder holder(kInfoEx);  // opened while the file was wide open
    ASSERT_TRUE(holder.ok());
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    ASSERT_EQ(lstat("/tmp/lock/lock_kestinfo", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, 0u);
    EXPECT_EQ(KLIBCFileLock(kInfoSh, 0), -1);  // the holder's exclusion stands
    holder.Release();
    harness::LockSquatter user({"/tmp/lock/lock_kestinfo"});
    EXPECT_EQ(user.Held(), 0);
    EXPECT_EQ(KLIBCFileLock(kInfoEx, 0), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
}

// Another user's process asking for a root-only lock: shared, it reads without
// the lock (nested holds counted as ever); exclusive, it is refused as busy.
TEST(FileLockUser, OtherUsersReadWithoutRootOnlyLocks)
{
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    ASSERT_EQ(KLIBCFileLock(kInfoEx, 0), 0);  // a root writer at work
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KLIBCFileLockCloseAll();
        if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(10);
        auto t0 = std::chrono::steady_clock::now();
        if (KLIBCFileLock(kInfoSh, 5) != 0 || Since(t0) > 0.3) _exit(11);
        if (KLIBCFileLock(kInfoSh, 0) != 0) _exit(12);
        if (KLIBCFileLock(kInfoEx, 0) != -1 || KLIBCErrGet() != ERR_LOCK_FAILED) _exit(13);
        if (KLIBCFileUnlock(kInfo) != 0 || KLIBCFileUnlock(kInfo) != 0 || KLIBCFileUnlock(kInfo) != 0) _exit(14);
        if (KLIBCFileLock(kInfoEx, 0) != -1 || KLIBCErrGet() != ERR_LOCK_FAILED) _exit(15);
        // Its own locks work as ever.
        if (KLIBCFileLock(0xA0000006u, 0) != 0 || KLIBCFileUnlock(0xA0000000u) != 0) _exit(16);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
}

namespace {

enum class Plant {
    kFolderOrLink,  // a folder with a held lock file in it; every third try a link
    kFilledFolder,  // a folder filled at once: lock files, subfolders, links
    kLinkOnly,      // links to /tmp or to nothing, nothing else
};

// A local user's process planting at /tmp/lock as soon as the name is free,
// until killed.
pid_t StartPlanter(Plant how, unsigned i)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    KLIBCFileLockCloseAll();
    if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
    int held = -1;
    for (unsigned k = 0;; ++k) {
        if (how == Plant::kLinkOnly || (how == Plant::kFolderOrLink && (k + i) % 3 == 2)) {
            (void)!symlink(k % 2 ? "/tmp" : "/tmp/nowhere", "/tmp/lock");
            continue;
        }
        if (mkdir("/tmp/lock", 0777) != 0) continue;
        int fd = open("/tmp/lock/lock_kestinfo", O_RDONLY | O_CREAT, 0666);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (held >= 0) close(held);
            held = fd;
        } else if (fd >= 0) {
            close(fd);
        }
        if (how != Plant::kFilledFolder) continue;
        for (const auto &n : kLockNames) close(open(("/tmp/lock/" + n).c_str(), O_RDONLY | O_CREAT, 0666));
        for (int j = 0; j < 8; ++j) {
            const std::string sub = "/tmp/lock/sub" + std::to_string(j);
            if (mkdir(sub.c_str(), 0777) == 0) close(open((sub + "/lock_pw").c_str(), O_RDONLY | O_CREAT, 0666));
            (void)!symlink("/etc", ("/tmp/lock/etc" + std::to_string(j)).c_str());
        }
        (void)!symlink("/etc/victim", "/tmp/lock/victim");
    }
}

} // namespace

// Local users racing root for /tmp/lock from boot on (the folder missing):
// each plants at the name as soon as it is free (a folder with a lock file
// it holds, one filled at once, a link), while another root process takes
// its locks too. Root's writers are neither refused nor held off, each
// holds the lock file at the name, and nothing is followed into /etc.
TEST(FileLockUser, RacingFolderPlantersHoldOffNoWriter)
{
    harness::WriteFile("/etc/victim", "precious\n");
    struct Case {
        const char *what;
        std::vector<Plant> planters;
        bool otherRoot;  // a second root process takes a lock all along
        int rounds;
    } cases[] = {
        {"folders and links", {Plant::kFolderOrLink, Plant::kFolderOrLink}, false, 60},
        {"folders filled at once", {Plant::kFilledFolder, Plant::kFilledFolder}, false, 20},
        {"links only", {Plant::kLinkOnly, Plant::kLinkOnly}, false, 20},
        {"another root process too", {Plant::kFolderOrLink, Plant::kLinkOnly}, true, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /tmp/lock /tmp/lock.* /tmp/lock_* /tmp/gone"), 0);
        ASSERT_EQ(mkdir("/tmp/gone", 0700), 0);
        std::vector<pid_t> planters;
        for (size_t i = 0; i < c.planters.size(); ++i) {
            planters.push_back(StartPlanter(c.planters[i], unsigned(i)));
            ASSERT_GT(planters.back(), 0);
        }
        pid_t other = -1;
        if (c.otherRoot) {
            other = fork();
            ASSERT_GE(other, 0);
            if (other == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                KLIBCFileLockCloseAll();
                // lock_pw, exclusive: never refused.
                for (;;) {
                    if (KLIBCFileLock(0x16, 5) != 0) {
                        fprintf(stderr, "the other root process: error %x\n", KLIBCErrGet());
                        _exit(3);
                    }
                    KLIBCFileUnlock(0x10);
                }
            }
        }
        int refused = 0, slow = 0, notAtName = 0;
        std::ostringstream why;
        for (int r = 0; r < c.rounds; ++r) {
            // The folder gone, as at boot (out of the way in one step).
            const std::string gone = "/tmp/gone/" + std::to_string(r);
            ASSERT_TRUE(rename("/tmp/lock", gone.c_str()) == 0 || errno == ENOENT);
            // The users are there first.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto t0 = std::chrono::steady_clock::now();
            if (KLIBCFileLock(kInfoEx, 5) != 0) {
                ++refused;
                why << " " << std::hex << KLIBCErrGet() << std::dec << " after " << Since(t0) << " s";
                continue;
            }
            slow += Since(t0) > 1.0;
            struct stat st{};
            EXPECT_EQ(lstat("/tmp/lock", &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
            EXPECT_EQ(lstat("/tmp/lock/lock_kestinfo", &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // The file this process holds is the one at the name.
            const int fd = open("/tmp/lock/lock_kestinfo", O_RDONLY | O_NOFOLLOW);
            notAtName += fd < 0 || flock(fd, LOCK_SH | LOCK_NB) == 0;
            if (fd >= 0) close(fd);
            EXPECT_EQ(KLIBCFileUnlock(kInfo), 0);
        }
        for (pid_t pid : planters) kill(pid, SIGKILL);
        for (pid_t pid : planters) waitpid(pid, nullptr, 0);
        if (other > 0) {
            int status = -1;
            kill(other, SIGKILL);
            ASSERT_EQ(waitpid(other, &status, 0), other);
            EXPECT_TRUE(WIFSIGNALED(status)) << "the other root process was refused";
        }
        EXPECT_EQ(refused, 0) << "of " << c.rounds << " root lock calls:" << why.str();
        EXPECT_EQ(notAtName, 0) << "of " << c.rounds << " root lock calls";
        // A loaded machine can stall one take past a second: most must be quick.
        EXPECT_LT(slow, c.rounds / 6 + 1) << "of " << c.rounds << " root lock calls";
        EXPECT_EQ(harness::ReadFile("/etc/victim"), "precious\n");
        EXPECT_FALSE(harness::Exists("/tmp/nowhere"));
        // No lock file made through a planted link by root. A planter's own
        // open can pass through the other planter's link (its folder moved
        // aside between its mkdir and its open): that file is the user's.
        for (const std::string &n : DirNames("/tmp")) {
            if (n.rfind("lock_", 0) != 0) continue;
            struct stat st{};
            ASSERT_EQ(lstat(("/tmp/" + n).c_str(), &st), 0) << n;
            EXPECT_NE(st.st_uid, 0u) << n << " made by root through a link";
        }
    }
    ASSERT_EQ(system("rm -rf /tmp/lock /tmp/lock.* /tmp/lock_* /tmp/gone"), 0);
}
