// A whole configuration upgrade of an old unit (the installation's last pass,
// "all", then the four boot events) killed at one of its file changes, then one
// more boot: the tree outside /tmp is the uninterrupted upgrade's, byte for byte.
//
// Each run works in overlays of its own over the folders the steps write, so
// every kill point starts from the same old unit. The suite tries a few points
// (a new draw each run, named in a failure); KEST_UPGRADE_KILLS=all tries every
// point, shared among the shards, and a number N an even spread of N points a shard.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kill_point.h"
#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt.h"
#include "old_unit.h"
#include "step_twice.h"

namespace {

constexpr int kShards = 8;
const char kPrev[] = "/run/upgkill.VERSION";
const char kWork[] = "/run/upgkill";
// What the steps may write; each run sees them through an overlay of its own.
const char *const kOverlaid[] = {"/etc", "/etc.defaults", "/usr", "/var", "/tmp", "/run/kestplat", "/root"};
const char *const kBootEvents[] = {"before_network_start", "before_space_assemble", "before_holvid_start",
                                   "before_service_start"};

int Boot()
{
    for (const char *event : kBootEvents)
        DoConfigUpgrade(kPrev, event, 1);
    return 0;
}

int Upgrade()
{
    DoConfigUpgrade(kPrev, "all", 0);
    return Boot();
}

const char kTouched[] = "/run/upgkill/touched";

std::string LayerOptions(const std::string &top, int i, const char *dir)
{
    return std::string("lowerdir=") + dir + ",upperdir=" + top + "/u" + std::to_string(i) + ",workdir=" + top + "/w" +
           std::to_string(i);
}

// The folders of kOverlaid this sandbox has, in order: the i-th is overlaid
// with the layers u<i> and w<i>.
std::vector<const char *> OverlaidHere()
{
    std::vector<const char *> dirs;
    for (const char *dir : kOverlaid) {
        struct stat st;
        if (lstat(dir, &st) == 0 && S_ISDIR(st.st_mode))
            dirs.push_back(dir);
    }
    return dirs;
}

// A folder renamed whole must behave as on a plain file system.
bool MountLayer(const std::string &opts, const char *dir)
{
    return mount("overlay", dir, "overlay", 0, (opts + ",redirect_dir=on").c_str()) == 0 ||
           mount("overlay", dir, "overlay", 0, opts.c_str()) == 0;
}

// The entries the uninterrupted upgrade changed (its upper layers), one path
// a line, for the killed runs to take up front.
void RememberTouched(const std::string &top)
{
    std::string list;
    const std::vector<const char *> dirs = OverlaidHere();
    for (size_t i = 0; i < dirs.size(); ++i) {
        const char *dir = dirs[i];
        const std::filesystem::path up = top + "/u" + std::to_string(i);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(up, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            list += std::string(dir) + "/" + std::filesystem::relative(it->path(), up).string() + "\n";
    }
    harness::WriteFile(kTouched, list);
}

// An overlay whose upper and lower layers lie on two file systems gives a
// file's names two inode numbers once one of them is linked after its copy
// up, while the overlay still holds the inode it made for the lower file; on
// the unit's own file systems a file's names are one inode. So the files the
// upgrade changes are copied up before it starts and the overlays mounted
// afresh, after which every name of a file has the upper file's number.
bool CopyUpTouched(const std::string &top)
{
    std::istringstream in(harness::ReadFile(kTouched));
    for (std::string path; std::getline(in, path);) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && lchown(path.c_str(), st.st_uid, st.st_gid) != 0)
            return false;
    }
    const std::vector<const char *> dirs = OverlaidHere();
    for (size_t i = 0; i < dirs.size(); ++i)
        if (umount(dirs[i]) != 0 || !MountLayer(LayerOptions(top, int(i), dirs[i]), dirs[i]))
            return false;
    return true;
}

// In a child with a mount namespace of its own: every folder of kOverlaid
// becomes an overlay whose changes vanish with the child.
bool Overlay(const std::string &top)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::filesystem::create_directories(top);
    if (mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0700") != 0)
        return false;
    const std::vector<const char *> dirs = OverlaidHere();
    for (size_t i = 0; i < dirs.size(); ++i) {
        const std::string up = top + "/u" + std::to_string(i), work = top + "/w" + std::to_string(i);
        if (mkdir(up.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0 ||
            !MountLayer(LayerOptions(top, int(i), dirs[i]), dirs[i]))
            return false;
    }
    return true;
}

// A snapshot as text and back, to hand it from the child that took it.
void Save(const steptwice::Snapshot &snap, const std::string &path)
{
    std::ofstream out(path, std::ios::binary);
    for (const auto &[name, n] : snap) {
        if (name.rfind("/tmp", 0) == 0)
            continue;
        out << name.size() << ' ' << name << ' ' << n.type << ' ' << n.mode << ' ' << n.uid << ' ' << n.gid << ' '
            << n.bytes.size() << ' ' << n.bytes << ' ' << n.link.size() << ' ' << n.link << '\n';
    }
}

steptwice::Snapshot Load(const std::string &path)
{
    steptwice::Snapshot snap;
    std::string text = harness::ReadFile(path);
    std::istringstream in(text);
    auto field = [&](size_t size) {
        std::string s(size, '\0');
        in.get();  // the blank before it
        in.read(s.data(), std::streamsize(size));
        return s;
    };
    size_t size;
    while (in >> size) {
        std::string name = field(size);
        steptwice::Node n;
        in >> n.type >> n.mode >> n.uid >> n.gid >> size;
        n.bytes = field(size);
        in >> size;
        n.link = field(size);
        snap[name] = n;
    }
    return snap;
}

// The settings file's keys in name order when no key repeats: every reader
// looks a key up by name, and a step adds a missing key at the end, so the
// order follows which pass (the installation's or a boot's) added it first.
steptwice::Snapshot KeysSorted(steptwice::Snapshot snap)
{
    auto it = snap.find("/etc/kestinfo.conf");
    if (it == snap.end())
        return snap;
    std::vector<std::string> lines;
    std::istringstream in(it->second.bytes);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted, last;
    for (const std::string &line : lines) {
        const std::string key = line.substr(0, line.find('='));
        if (!key.empty() && key == last)
            return snap;
        last = key;
        sorted += line + "\n";
    }
    it->second.bytes = sorted;
    return snap;
}

// The upgrade killed at its n-th file change (0: never), one more boot, the
// tree left in a file; the count of file changes the upgrade reached.
long RunPoint(long n, const std::string &result)
{
    const std::string countFile = result + ".count";
    pid_t pid = fork();
    if (pid == 0) {
        const std::string top = std::string(kWork) + "/p" + std::to_string(getpid());
        if (!Overlay(top) || (n > 0 && !CopyUpTouched(top)))
            _exit(3);
        bool finished = false;
        long reached = harness::RunKilledAt(Upgrade, n, &finished);
        Boot();
        Save(steptwice::Snap(), result);
        if (n == 0)
            RememberTouched(top);
        harness::WriteFile(countFile, std::to_string(reached));
        _exit(reached < 0 ? 4 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtol(harness::ReadFile(countFile).c_str(), nullptr, 10);
}

class UpgradeKills : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(UpgradeKills, AnotherBootEndsAsTheWholeUpgrade)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    oldunit::MakeOldUnit();
    // Steps that draw from the clock (the automatic update's time, password
    // change stamps) draw the same at every point.
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000\n");
    harness::WriteFile(kPrev, "buildnumber=\"500\"\n");
    std::filesystem::create_directories(kWork);
    const std::string ref = std::string(kWork) + "/reference";
    const long total = RunPoint(0, ref);
    ASSERT_GT(total, 0) << "the upgrade could not be traced";
    const steptwice::Snapshot want = Load(ref);

    std::vector<long> points;
    const char *env = std::getenv("KEST_UPGRADE_KILLS");
    const long count = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    if (env != nullptr && std::string(env) == "all") {
        for (long n = 1 + GetParam(); n <= total; n += kShards)
            points.push_back(n);
    } else if (count > 0) {
        // An even spread of this shard's points.
        const long mine = (total - GetParam() + kShards - 1) / kShards;
        for (long i = 0; i < std::min(count, mine); ++i)
            points.push_back(1 + GetParam() + kShards * (i * mine / std::min(count, mine)));
    } else {
        // One point a shard: a new draw each run.
        const unsigned seed = unsigned(std::chrono::system_clock::now().time_since_epoch().count());
        std::mt19937 rng(seed + unsigned(GetParam()));
        const long per = (total + kShards - 1) / kShards;
        const long n = 1 + GetParam() + kShards * long(rng() % unsigned(per));
        points.push_back(n <= total ? n : total);
    }
    int bad = 0;
    for (long n : points) {
        const std::string got = std::string(kWork) + "/point";
        ASSERT_GE(RunPoint(n, got), 0) << "kill point " << n;
        const std::string diff = steptwice::detail::Differences(KeysSorted(want), KeysSorted(Load(got)));
        if (diff.empty())
            continue;
        if (++bad <= 3)
            ADD_FAILURE() << "killed at file change " << n << " of " << total << ", then one boot:\n" << diff;
        else
            printf("killed at file change %ld of %ld, then one boot:\n%s\n", n, total, diff.c_str());
    }
    EXPECT_EQ(bad, 0) << "of " << points.size() << " kill points (of " << total << ")";
    printf("%zu kill points of %ld tried, %d ended otherwise than the whole upgrade\n", points.size(), total, bad);
}

INSTANTIATE_TEST_SUITE_P(Shards, UpgradeKills, testing::Range(0, kShards));
