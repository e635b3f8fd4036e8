// Disk-boot installs killed before one of their file operations (an open or a
// read of a file on the boot partition or the volume), then run again: the
// unit ends with the new images or the original ones, never with a cut or
// mixed set reported good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "appliance.h"
#include "tripwire.h"

using appliance::Layout;
using appliance::kUpd;
using appliance::Snap;

namespace {

const char kWatch[] = "/tmp/watchboot";
const char kSaved[] = "/tmp/kills.good";
const std::string kMark = kUpd + "/" UPDT_BOOT_BACKUP_DIR ".unfinished";

// The installer's runs (the watched, killed ones and the reruns) on the
// appliance's kernel: the filter is set in each installer process alone, as
// the tripwire itself needs fanotify, which that kernel lacks.
bool gOldKernel = false;

int RunInstaller()
{
    if ((gOldKernel || appliance::InstallerOnOldKernel()) && !harness::FailNewSystemCalls())
        return 99;
    return appliance::RunMainHere({}) & 0xff;
}

// The kill points to try among 1..total: KEST_BOOT_KILLS of them spread
// evenly ("all": every one), `sample` by default.
std::vector<long> KillPoints(long total, long sample)
{
    const char *env = getenv("KEST_BOOT_KILLS");
    if (env != nullptr)
        sample = strcmp(env, "all") == 0 ? total : atol(env);
    sample = std::min(sample, total);
    std::vector<long> points;
    for (long i = 0; i < sample; ++i)
        points.push_back(1 + (2 * i + 1) * total / (2 * sample));
    return points;
}

// The installer in a child process of this mount namespace, killed at its
// n-th watched operation (0: never): its exit code, or -1 when killed. The
// files it worked on, each operation's, in *pPaths.
int RunWatched(long n, long *pOps, std::vector<std::string> *pPaths = nullptr)
{
    tripwire::Tripwire tw({kWatch, "/volume1"});
    if (!tw.Ok())
        return -2;
    int go[2];
    if (pipe(go) != 0)
        return -2;
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        close(go[1]);
        _exit(read(go[0], &c, 1) == 1 ? RunInstaller() : 100);
    }
    close(go[0]);
    tw.Arm(pid, n);
    (void)!write(go[1], "g", 1);
    close(go[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    *pOps = tw.Count();
    if (pPaths != nullptr)
        *pPaths = tw.Paths();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An unwatched run in a child process.
int Rerun()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(RunInstaller());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The boot partition's files now, as the snapshot names them; it may still
// be mounted by a killed run.
Snap BootNow()
{
    Snap snap;
    mkdir(kWatch, 0755);
    if (mount(UPDT_BOOT_DEVICE, kWatch, "ext2", 0, nullptr) != 0)
        return {{"boot", "not mountable"}};
    appliance::AddTree(snap, kWatch, "boot");
    umount(kWatch);
    return snap;
}

Snap BootPart(const Snap &all)
{
    Snap boot;
    for (const auto &[k, v] : all)
        if (k.rfind("boot", 0) == 0)
            boot[k] = v;
    return boot;
}

void Save(const Snap &snap, long ops, long listTemp)
{
    std::ofstream out(kSaved);
    out << ops << " " << listTemp << "\n";
    for (const auto &[k, v] : snap)
        out << k << "\t" << v << "\n";
}

Snap Load(long *pOps, long *pListTemp = nullptr)
{
    std::ifstream in(kSaved);
    Snap snap;
    std::string line;
    *pOps = std::getline(in, line) ? atol(line.c_str()) : 0;
    if (pListTemp != nullptr)
        *pListTemp = line.find(' ') == std::string::npos ? 0 : atol(line.c_str() + line.find(' ') + 1);
    while (std::getline(in, line))
        snap[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
    return snap;
}

void Fresh()
{
    appliance::MakeUnit({Layout::kDiskBoot});
    appliance::MakeUpdate(Layout::kDiskBoot, {});
    mkdir(kWatch, 0755);
}

// A watched mount of the boot partition, so that its file system can be
// marked before the installer mounts it.
bool Watch()
{
    return mount(UPDT_BOOT_DEVICE, kWatch, "ext2", 0, nullptr) == 0;
}

// The watch mount goes. The tripwire's marks are released after its
// descriptor closes, and until then the file system is busy.
bool Unwatch()
{
    for (int i = 0; i < 1000; ++i) {
        if (umount(kWatch) == 0)
            return true;
        if (errno != EBUSY)
            return false;
        usleep(10000);
    }
    return false;
}

// Runs a good install counting its operations, and keeps its outcome with
// the operation that opens the temporary of the partition's list first.
long GoodRun()
{
    int code = updtest::InChild([] {
        Fresh();
        long ops = 0;
        std::vector<std::string> paths;
        if (!Watch() || RunWatched(0, &ops, &paths) != 0 || !Unwatch())
            return 1;
        long listTemp = 0;
        const std::string temp = "/" CKSUM_LIST_NAME ".";
        for (size_t i = 0; i < paths.size() && listTemp == 0; ++i)
            if (paths[i].rfind("/volume1/", 0) != 0 && paths[i].find(temp) != std::string::npos &&
                paths[i].size() == paths[i].find(temp) + temp.size() + 6)
                listTemp = long(i) + 1;
        Save(appliance::Snapshot(Layout::kDiskBoot), ops, listTemp);
        return 0;
    });
    long ops = 0;
    Load(&ops);
    return code == 0 ? ops : 0;
}

// Kills a run at each point, then runs again (failing: with the update's
// list lacking the ram disk, so the rerun's own install fails); returns the
// points at which the outcome was wrong, each with what was wrong. Beside the
// sampled points, always the kill as the list's temporary is first opened:
// the images are new by then, and the list's rewrite has begun.
std::vector<std::string> Sweep(bool failingRerun, long sample)
{
    long total = GoodRun();
    EXPECT_GT(total, 20);
    long unused = 0, listTemp = 0;
    const Snap good = Load(&unused, &listTemp);
    EXPECT_GT(listTemp, 0) << "the good run never opened a temporary of the list";
    std::vector<long> points = KillPoints(total, sample);
    if (listTemp > 0 && std::find(points.begin(), points.end(), listTemp) == points.end())
        points.push_back(listTemp);
    std::vector<std::string> wrong;
    for (long n : points) {
        int result = updtest::InChild([&] {
            Fresh();
            const Snap before = appliance::Snapshot(Layout::kDiskBoot);
            long ops = 0;
            if (!Watch() || RunWatched(n, &ops) != -1 || !Unwatch())
                return 1;
            const Snap killed = BootNow();
            const bool marked = harness::Exists(kMark);
            // Every image is the old one or the new one, whole.
            for (const char *name : {"zImage", "rd.bin", CKSUM_LIST_NAME}) {
                const std::string key = std::string("boot/") + name;
                if (killed.at(key) != before.at(key) && killed.at(key) != good.at(key))
                    return 2;
            }
            // Without the mark the unit was never touched, or holds the whole new set.
            if (!marked && killed != BootPart(before) && killed != BootPart(good))
                return 3;
            if (failingRerun)
                appliance::EditListAfterAnalysis("/ rd\\.bin /d");
            const int code = Rerun();
            const Snap after = appliance::Snapshot(Layout::kDiskBoot);
            if (!failingRerun) {
                // The new images, and this update's system staged whole.
                const bool staged = harness::ReadFile("/volume1/" UPDT_STAGED_TAR) == harness::ReadFile(updtest::kTreeTar);
                // Each way of going wrong its own number; a failed rerun: 100 + its code.
                if (code != 0)
                    return code > 0 && code < 150 ? 100 + code : 4;
                if (BootPart(after) != BootPart(good)) {
                    for (const auto &[k, v] : BootPart(after))
                        if (!BootPart(good).count(k) || BootPart(good).at(k) != v)
                            fprintf(stderr, "kill %ld: boot file %s differs from the good run's\n", n, k.c_str());
                    for (const auto &[k, v] : BootPart(good))
                        if (!BootPart(after).count(k))
                            fprintf(stderr, "kill %ld: boot file %s missing (%s)\n", n, k.c_str(), v.c_str());
                    return 6;
                }
                return !staged ? 7 : harness::Exists(kMark) ? 8 : 0;
            }
            // The original images when the killed run was unfinished.
            return code == 20 && BootPart(after) == (marked ? BootPart(before) : killed) ? 0 : 5;
        });
        if (result != 0)
            wrong.push_back("kill before operation " + std::to_string(n) + " of " + std::to_string(total) +
                            ": " + std::to_string(result));
    }
    return wrong;
}

// One table: a good run, then kills at the sampled points, each followed by
// a rerun. oldKernel: every installer process on the appliance's kernel (no
// renameat2, no O_TMPFILE, the other newer calls refused), the filter set in
// the installer alone. Under KEST_OLD_KERNEL=1 the whole test process is
// filtered and the tripwire, which needs fanotify, cannot start.
void Table(bool failingRerun, bool oldKernel)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user loses semctl(SETVAL) on s390x, so the boot lock's semaphore never opens";
    const char *old = getenv(harness::kOldKernelVariable);
    if (old != nullptr && strcmp(old, "1") == 0)
        GTEST_SKIP() << "the tripwire needs fanotify, newer than the filter allows: see the OnTheOldKernel rows";
#if !defined(__x86_64__)
    if (oldKernel)
        GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    gOldKernel = oldKernel;
    EXPECT_EQ(Sweep(failingRerun, 1), std::vector<std::string>{});
    gOldKernel = false;
}

}  // namespace

TEST(BootKills, KilledRunThenRerunEndsWithTheNewImages)
{
    Table(false, false);
}

TEST(BootKills, KilledRunThenFailingRerunEndsWithTheOriginalImages)
{
    Table(true, false);
}

TEST(BootKills, OnTheOldKernelKilledRunThenRerunEndsWithTheNewImages)
{
    Table(false, true);
}

TEST(BootKills, OnTheOldKernelKilledRunThenFailingRerunEndsWithTheOriginalImages)
{
    Table(true, true);
}
