// Storage locks: System V semaphores keyed by files under /tmp/space/lock,
// in the sandbox's own IPC namespace. Holders are child processes, since a
// lock held by this process would be taken again by nobody else.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "sem_squatters.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

const std::string kLun = "/tmp/space/lock/action_iscsi_lun_conf.lock";

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

semid_ds SetStat(int semId)
{
    semid_ds ds{};
    EXPECT_EQ(semctl(semId, 0, IPC_STAT, &ds), 0) << strerror(errno);
    return ds;
}

// The set's permission bits as the kernel lists them (IPC_STAT's mode field
// does not come through qemu-user on s390x; this table does).
unsigned KernelPerms(int semId)
{
    FILE *f = fopen("/proc/sysvipc/sem", "r");
    if (f == nullptr) return ~0u;
    char line[256];
    unsigned perms = ~0u;
    while (fgets(line, sizeof(line), f) != nullptr) {
        long key = 0;
        int id = -1;
        unsigned p = 0;
        if (sscanf(line, "%ld %d %o", &key, &id, &p) == 3 && id == semId) perms = p & 0777;
    }
    fclose(f);
    return perms;
}

// A child that takes the lock, says so on the pipe, and ends (without
// unlocking) when its stdin pipe closes.
struct Holder {
    pid_t pid = -1;
    int release = -1;

    explicit Holder(uint32_t id)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(go[1]);
            char ok = KESTSpaceLock(id, 0) >= 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char c;
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        release = go[1];
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        close(ready[0]);
    }
    void End()
    {
        if (release >= 0) close(release);
        release = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Holder() { End(); }
};

}  // namespace

TEST(SpaceLock, FirstUseMakesFolderKeyFileAndPrivateSetOfOne)
{
    ASSERT_FALSE(harness::Exists("/tmp/space/lock"));
    int id = KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0);
    ASSERT_GE(id, 0);
    struct stat st;
    ASSERT_EQ(stat("/tmp/space/lock", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat(kLun.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Every program computes the key the same way: ftok of the file, project 0.
    semid_ds ds = SetStat(id);
    EXPECT_EQ(ds.sem_perm.__key, ftok(kLun.c_str(), 0));
    EXPECT_EQ(KernelPerms(id), 0600u);
    EXPECT_EQ(ds.sem_nsems, 1u);
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);  // held
    KESTSpaceUnlock(id);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    // Again: the same set, and the key file is left as it is.
    harness::WriteFile(kLun, "", 0600);
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0), id);
    KESTSpaceUnlock(id);
}

TEST(SpaceLock, HeldByAnotherProcessTimesOutThenFreesWhenItEnds)
{
    Holder holder(SPACE_LOCK_LVM_VG);
    ResetErr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_LVM_VG, 0), -1);
    EXPECT_LT(Seconds(t0), 0.5);
    EXPECT_EQ(KLIBCErrGet(), ERR_TIMEOUT);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_LVM_VG, 1), -1);
    EXPECT_GE(Seconds(t0), 0.9);
    EXPECT_EQ(KLIBCErrGet(), ERR_TIMEOUT);
    // Other ids are other sets.
    int other = KESTSpaceLock(SPACE_LOCK_ISCSI_ACL_CONF, 0);
    EXPECT_GE(other, 0);
    KESTSpaceUnlock(other);
    // The holder ends without unlocking: the kernel's undo frees the lock.
    holder.End();
    t0 = std::chrono::steady_clock::now();
    int id = KESTSpaceLock(SPACE_LOCK_LVM_VG, 0);
    EXPECT_GE(id, 0);
    EXPECT_LT(Seconds(t0), 0.5);
    KESTSpaceUnlock(id);
    EXPECT_FALSE(harness::SyslogContains("semop fail"));
}

TEST(SpaceLock, EveryIdHasItsKeyFileAndOthersAreRefused)
{
    const struct {
        uint32_t id;
        const char *file;
    } rows[] = {
        {0x1, "action_batch.lock"},           {0x80, "action_service.lock"},
        {0x2, "action_lvm_vg.lock"},          {0x4, "action_iscsi_progress.lock"},
        {0x8, "action_iscsi_lun_conf.lock"},  {0x10, "action_iscsi_trg_conf.lock"},
        {0x20, "action_iscsi_mapping_conf.lock"}, {0x40, "action_iscsi_acl_conf.lock"},
        {0x100, "action_lunbkpfile_conf.lock"},
    };
    std::set<int> ids;
    for (const auto &r : rows) {
        std::string path = std::string("/tmp/space/lock/") + r.file;
        int id = KESTSpaceLock(r.id, 0);
        ASSERT_GE(id, 0) << r.file;
        EXPECT_EQ(SetStat(id).sem_perm.__key, ftok(path.c_str(), 0)) << r.file;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 9u);
    for (int id : ids) KESTSpaceUnlock(id);
    // Combinations and unknown bits: no lock, no log.
    for (uint32_t bad : {0x3u, 0u, 0x200u, 0xFFFFFFFFu}) {
        ResetErr();
        EXPECT_EQ(KESTSpaceLock(bad, 0), -1) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << bad;
    }
    ResetErr();
    KESTSpaceUnlock(-1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogLines().empty());
}

TEST(SpaceLock, RacingProcessesOnAFreshSystemCountExactly)
{
    // Nothing exists yet: the eight race to make the folder, file and set too.
    const std::string counter = "/tmp/counter";
    harness::WriteFile(counter, "0");
    std::vector<pid_t> kids;
    for (int k = 0; k < 8; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 100; ++i) {
                int id = KESTSpaceLock(SPACE_LOCK_BATCH, 10);
                if (id < 0) _exit(1);
                FILE *f = fopen(counter.c_str(), "r+");
                long n = 0;
                if (f == nullptr || fscanf(f, "%ld", &n) != 1) _exit(2);
                rewind(f);
                fprintf(f, "%ld", n + 1);
                fclose(f);
                KESTSpaceUnlock(id);
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(harness::ReadFile(counter), "800");
}

TEST(SpaceLock, SetLeftAtZeroByADeadCreatorIsRemadeAfterAboutASecond)
{
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    harness::WriteFile(kLun, "", 0600);
    // Created, never initialised: value 0 and no operation time.
    int stuck = semget(ftok(kLun.c_str(), 0), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(stuck, 0);
    auto t0 = std::chrono::steady_clock::now();
    int id = KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0);
    ASSERT_GE(id, 0);
    EXPECT_GE(Seconds(t0), 0.9);
    EXPECT_LT(Seconds(t0), 5.0);
    EXPECT_NE(id, stuck);
    semid_ds ds{};
    EXPECT_EQ(semctl(stuck, 0, IPC_STAT, &ds), -1);  // the stuck set is gone
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    KESTSpaceUnlock(id);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST(SpaceLock, SetAnotherUserMadeAndHoldsIsRemade)
{
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    harness::WriteFile(kLun, "", 0600);
    // Made by uid 1000 for everyone and taken for good (no undo): it would
    // hold every root caller off.
    const key_t key = ftok(kLun.c_str(), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int set = setgid(1000) == 0 && setuid(1000) == 0 ? semget(key, 1, IPC_CREAT | IPC_EXCL | 0666) : -1;
        sembuf give{0, 1, 0}, take{0, -1, 0};
        _exit(set >= 0 && semop(set, &give, 1) == 0 && semop(set, &take, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int foreign = semget(key, 1, 0);
    ASSERT_GE(foreign, 0);
    int id = KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0);
    ASSERT_GE(id, 0);
    EXPECT_NE(id, foreign);
    EXPECT_EQ(SetStat(id).sem_perm.cuid, 0u);
    KESTSpaceUnlock(id);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

// A root program of the unit makes its lock set for everyone (0666) and
// holds it: its hold stands, and the set is closed to other users in place.
TEST(SpaceLock, RootHolderOfASetAnyUserMayChangeKeepsItsHold)
{
    if (harness::kEmulated) GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x";
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    harness::WriteFile(kLun, "", 0600);
    const key_t key = ftok(kLun.c_str(), 0);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);  // else the holder never sees the test let go
        int set = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
        sembuf take{0, -1, SEM_UNDO};
        char c = set >= 0 && semctl(set, 0, SETVAL, 1) == 0 && semop(set, &take, 1) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const int held = semget(key, 1, 0);
    ResetErr();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 1), -1);
    EXPECT_GE(Seconds(t0), 0.9);
    EXPECT_EQ(KLIBCErrGet(), ERR_TIMEOUT);
    EXPECT_EQ(semget(key, 1, 0), held);
    EXPECT_EQ(semctl(held, 0, GETVAL), 0);
    EXPECT_EQ(KernelPerms(held), 0600u);
    // Let go: the same set is had at once.
    close(go[1]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 1), held);
    KESTSpaceUnlock(held);
    EXPECT_EQ(semctl(held, 0, GETVAL), 1);
}

TEST(SpaceLock, UsersRacingForTheSetFailNoLock)
{
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    harness::WriteFile(kLun, "", 0600);
    const key_t key = ftok(kLun.c_str(), 0);
    harness::SemSquatters users({key}, 3);
    ASSERT_EQ(users.Started(), 3);
    // Each round the set is gone, as after a restart, and the users make
    // theirs first.
    int failed = 0;
    const int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        harness::SemSetRemove(key);
        usleep(1000);
        const int id = KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 10);
        failed += id < 0;
        if (id >= 0) KESTSpaceUnlock(id);
    }
    EXPECT_EQ(failed, 0) << "of " << rounds;
    EXPECT_FALSE(harness::SyslogContains("semget fail"));
    const int id = semget(key, 1, 0);
    ASSERT_GE(id, 0);
    semid_ds ds = SetStat(id);
    EXPECT_EQ(ds.sem_perm.cuid, 0u);
    EXPECT_EQ(KernelPerms(id), 0600u);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST(SpaceLock, SetMadeFreeWithSetvalIsUsedAsItIs)
{
    if (harness::kEmulated) GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x";
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    harness::WriteFile(kLun, "", 0600);
    int set = semget(ftok(kLun.c_str(), 0), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(set, 0);
    ASSERT_EQ(semctl(set, 0, SETVAL, 1), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0), set);
    EXPECT_LT(Seconds(t0), 0.5);
    KESTSpaceUnlock(set);
}

TEST(SpaceLock, PlantedKeyFileIsRefusedForeignFolderMovedAside)
{
    // A link at the key file's name: nothing is made at its target.
    ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
    ASSERT_EQ(symlink("/etc/victim", kLun.c_str()), 0);
    EXPECT_EQ(KESTSpaceLock(SPACE_LOCK_ISCSI_LUN_CONF, 0), -1);
    EXPECT_FALSE(harness::Exists("/etc/victim"));
    EXPECT_TRUE(harness::SyslogContains("failed to fopen(" + kLun + "), errno="));
    EXPECT_TRUE(harness::SyslogContains("failed to ftok(" + kLun + "), errno="));

    // The lock folder or /tmp/space owned by someone else, or a link: moved
    // aside (kept) for a fresh folder of root, and the lock is had.
    const struct {
        const char *what;
        void (*make)();
    } rows[] = {
        {"foreign lock folder", [] { EXPECT_EQ(chown("/tmp/space/lock", 1000, 1000), 0); }},
        {"foreign /tmp/space", [] { EXPECT_EQ(chown("/tmp/space", 1000, 1000), 0); }},
        {"linked lock folder", [] {
             EXPECT_EQ(mkdir("/tmp/elsewhere", 0755), 0);
             EXPECT_EQ(rmdir("/tmp/space/lock"), 0);
             EXPECT_EQ(symlink("/tmp/elsewhere", "/tmp/space/lock"), 0);
         }},
    };
    for (const auto &r : rows) {
        ASSERT_EQ(system("rm -rf /tmp/space /tmp/space.* /tmp/elsewhere"), 0);
        ASSERT_EQ(mkdir("/tmp/space", 0755), 0);
        ASSERT_EQ(mkdir("/tmp/space/lock", 0755), 0);
        r.make();
        ResetErr();
        int id = KESTSpaceLock(SPACE_LOCK_ISCSI_TRG_CONF, 0);
        EXPECT_GE(id, 0) << r.what;
        KESTSpaceUnlock(id);
        EXPECT_FALSE(harness::Exists("/tmp/elsewhere/action_iscsi_trg_conf.lock")) << r.what;
        for (const char *dir : {"/tmp/space", "/tmp/space/lock"}) {
            struct stat st;
            ASSERT_EQ(lstat(dir, &st), 0) << r.what;
            EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0) << r.what << dir;
        }
        EXPECT_EQ(system("test -e /tmp/space.* || test -e /tmp/space/lock.*"), 0) << r.what;
    }
}
