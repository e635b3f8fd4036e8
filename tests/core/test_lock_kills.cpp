// The lock folder's publish killed at each of its file changes, then the next
// lock call: root's whole folder at the name, and whatever a user planted
// there handed back to them, never followed, never removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "kest/file_lock.h"
#include "kestcore/move_aside.h"
#include "kill_point.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kInfoEx = 2054, kInfo = 2048;

const std::set<std::string> kRootOnly = {"lock_kestinfo", "lock_pw",    "lock_gr",    "lock_host",  "lock_smb",
                                         "lock_exports",  "lock_apple", "lock_space", "lock_srvmgr", "lock_win"};
constexpr size_t kLockFiles = 28;

enum class Planted { kNothing, kFolder, kLink };

// /tmp without any lock folder, aside copy or builder's folder; then what
// uid 1000 planted at /tmp/lock.
void Plant(Planted what)
{
    for (const auto &e : fs::directory_iterator("/tmp")) {
        const std::string n = e.path().filename();
        if (n.rfind("lock", 0) == 0 || n.rfind("kest-lockdir", 0) == 0 || n == "elsewhere") fs::remove_all(e.path());
    }
    harness::WriteFile("/etc/victim", "precious\n");
    if (what == Planted::kFolder) {
        ASSERT_EQ(mkdir("/tmp/lock", 0700), 0);
        harness::WriteFile("/tmp/lock/notes", "mine\n", 0644, 1000, 1000);
        harness::WriteFile("/tmp/lock/lock_kestinfo", "planter's\n", 0666, 1000, 1000);
        harness::WriteFile("/tmp/lock/sub/deep", "deep\n", 0644, 1000, 1000);
        ASSERT_EQ(symlink("/etc/victim", "/tmp/lock/victim-link"), 0);
        ASSERT_EQ(lchown("/tmp/lock/victim-link", 1000, 1000), 0);
        ASSERT_EQ(chown("/tmp/lock/sub", 1000, 1000), 0);
        ASSERT_EQ(chown("/tmp/lock", 1000, 1000), 0);
        ASSERT_EQ(chmod("/tmp/lock", 0777), 0);
    } else if (what == Planted::kLink) {
        harness::WriteFile("/tmp/elsewhere/mine", "mine\n", 0644, 1000, 1000);
        ASSERT_EQ(chown("/tmp/elsewhere", 1000, 1000), 0);
        ASSERT_EQ(chmod("/tmp/elsewhere", 0777), 0);
        ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/lock"), 0);
        ASSERT_EQ(lchown("/tmp/lock", 1000, 1000), 0);
    }
}

std::string Owner(const struct stat &st)
{
    return " (uid " + std::to_string(st.st_uid) + ", mode " + std::to_string(st.st_mode & 07777) + ")";
}

// What is wrong after the next lock call; "" when nothing.
std::string Wrong(Planted what)
{
    std::string bad;
    struct stat st {};
    if (lstat("/tmp/lock", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0755)
        bad += "/tmp/lock is not root's 0755 folder" + Owner(st) + "; ";
    size_t files = 0;
    if (DIR *d = opendir("/tmp/lock")) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            ++files;
            struct stat f {};
            const mode_t want = kRootOnly.count(n) ? 0600 : 0644;
            if (n.rfind("lock_", 0) != 0 || lstat(("/tmp/lock/" + n).c_str(), &f) != 0 || !S_ISREG(f.st_mode) ||
                f.st_uid != 0 || (f.st_mode & 07777) != want || f.st_size != 0)
                bad += "/tmp/lock/" + n + " is not root's empty lock file" + Owner(f) + "; ";
        }
        closedir(d);
    }
    if (files != kLockFiles) bad += std::to_string(files) + " entries in /tmp/lock; ";
    if (harness::ReadFile("/etc/victim") != "precious\n") bad += "/etc/victim changed; ";

    // What is found of the planter's beside the name: their folders and links.
    std::multiset<std::string> handed;
    for (const auto &e : fs::directory_iterator("/tmp")) {
        const std::string n = e.path().filename();
        if (n == "lock" || n == "elsewhere" || lstat(e.path().c_str(), &st) != 0) continue;
        const bool asideName = n.rfind("lock.", 0) == 0 || n.rfind("kest-lockdir.", 0) == 0;
        if (!asideName) continue;
        if (st.st_uid != 1000) {
            // A folder of root's left beside the name, empty or not.
            bad += "/tmp/" + n + " left" + Owner(st) + "; ";
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            handed.insert("link to " + fs::read_symlink(e.path(), ec).string());
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        if ((st.st_mode & 07777) != 0777) bad += "/tmp/" + n + " not at the planted folder's mode" + Owner(st) + "; ";
        for (const auto &in : fs::directory_iterator(e.path())) {
            struct stat is {};
            const std::string m = in.path().filename();
            if (lstat(in.path().c_str(), &is) != 0 || is.st_uid != 1000) {
                bad += in.path().string() + " is not the planter's" + Owner(is) + "; ";
                continue;
            }
            handed.insert(m);
        }
    }
    std::multiset<std::string> planted;
    if (what == Planted::kFolder) {
        planted = {"lock_kestinfo", "notes", "sub", "victim-link"};
        // Their content, wherever it went.
        for (const auto &e : fs::directory_iterator("/tmp")) {
            const std::string n = e.path().filename();
            struct stat ds {};
            if (n == "lock" || lstat(e.path().c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != 1000) continue;
            const std::string p = e.path().string();
            if (harness::Exists(p + "/notes") && harness::ReadFile(p + "/notes") != "mine\n") bad += p + "/notes changed; ";
            if (harness::Exists(p + "/sub") && harness::ReadFile(p + "/sub/deep") != "deep\n") bad += p + "/sub/deep changed; ";
            if (harness::Exists(p + "/lock_kestinfo") && harness::ReadFile(p + "/lock_kestinfo") != "planter's\n")
                bad += p + "/lock_kestinfo changed; ";
        }
    } else if (what == Planted::kLink) {
        planted = {"link to /tmp/elsewhere"};
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator("/tmp/elsewhere")) names.insert(e.path().filename());
        if (names != std::set<std::string>{"mine"} || harness::ReadFile("/tmp/elsewhere/mine") != "mine\n")
            bad += "/tmp/elsewhere changed; ";
    }
    // A second name of the same planted link (a move killed between its link and unlink) is no loss.
    std::set<std::string> once(handed.begin(), handed.end());
    if (once != std::set<std::string>(planted.begin(), planted.end()) ||
        (what == Planted::kFolder && handed.size() != planted.size()))
        bad += "handed back " + testing::PrintToString(handed) + ", planted " + testing::PrintToString(planted) + "; ";
    return bad;
}

int LockOnce(bool oldKernel)
{
    if (oldKernel && !harness::FailNewSystemCalls()) return 2;
    if (KLIBCFileLock(kInfoEx, 1) != 0) return 1;
    return KLIBCFileUnlock(kInfo) == 0 ? 0 : 1;
}

}  // namespace

// Root's publish of the lock folder (made whole in a private folder, put at
// the name by a rename, an exchange with what a user planted, or, on the old
// kernel, a takeover of the user's folder in place) killed at each of its
// file changes, then the next lock call, on either kernel. A sample of points
// (KEST_KILL_POINTS=all: every one).
TEST(FileLockDirKills, KilledPublishThenTheNextLockCall)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the kill tracer knows this architecture's calls only";
    struct Case {
        const char *what;
        Planted planted;
    } cases[] = {
        {"a folder of uid 1000 with entries", Planted::kFolder},
        {"a link of uid 1000", Planted::kLink},
        {"nothing", Planted::kNothing},
    };
    for (const auto &c : cases)
        for (bool oldKernel : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oldKernel ? ", old kernel" : ", this kernel"));
            Plant(c.planted);
            bool finished = false;
            const long total = harness::RunKilledAt([=] { return LockOnce(oldKernel); }, 0, &finished);
            ASSERT_TRUE(finished);
            ASSERT_GT(total, 0);
            EXPECT_EQ(Wrong(c.planted), "") << "the call itself";
            int wrong = 0;
            const std::vector<long> points = harness::SampledKillPoints(total, 4);
            for (long n : points) {
                SCOPED_TRACE("killed at file change " + std::to_string(n) + " of " + std::to_string(total));
                Plant(c.planted);
                harness::RunKilledAt([=] { return LockOnce(oldKernel); }, n, &finished);
                bool next = false;
                ASSERT_GE(harness::RunKilledAt([=] { return LockOnce(oldKernel); }, 0, &next), 0);
                EXPECT_TRUE(next) << "the next lock call was refused";
                const std::string bad = Wrong(c.planted);
                EXPECT_EQ(bad, "");
                wrong += !next || !bad.empty();
            }
            std::printf("%s%s: %d of %zu kill points (of %ld) wrong\n", c.what, oldKernel ? ", old kernel" : "", wrong,
                        points.size(), total);
        }
}

namespace {

// A folder of uid 1000 (0777) holding its file at /tmp/<name>; nothing else
// of that name in /tmp.
void PlantFolder(const std::string &name)
{
    for (const auto &e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind(name, 0) == 0) fs::remove_all(e.path());
    const std::string dir = "/tmp/" + name;
    harness::WriteFile(dir + "/mine", name + "\n", 0644, 1000, 1000);
    ASSERT_EQ(chown(dir.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
}

int MakeOnOldKernel(const char *szPath)
{
    if (!harness::FailNewSystemCalls()) return 2;
    return kfile::RootDirMake(szPath, "test") ? 0 : 1;
}

// The folder /tmp/<name>.<hex> its file went to, as "uid mode"; "" if none.
std::string HandedBack(const std::string &name)
{
    for (const auto &e : fs::directory_iterator("/tmp")) {
        const std::string n = e.path().filename();
        struct stat st {};
        if (n.rfind(name + ".", 0) == 0 && fs::exists(e.path() / "mine") && lstat(e.path().c_str(), &st) == 0)
            return std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777);
    }
    return "";
}

}  // namespace

// The root folders made in /tmp share one serial file and so one record: a
// takeover killed half-way on one name, then another name's takeover, then
// the first name's publish. The first user's entries still go back to them.
TEST(FileLockDirKills, KilledTakeOverRecordOutlivesAnotherNamesTakeOver)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the kill tracer knows this architecture's calls only";
    PlantFolder("rda");
    bool finished = false;
    const long total = harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, 0, &finished);
    ASSERT_TRUE(finished);
    // The first point where the planted folder is root's 0700 with the user's file still in it.
    long at = 0;
    for (long n = 1; n <= total && at == 0; ++n) {
        PlantFolder("rda");
        harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, n, &finished);
        struct stat st {};
        if (lstat("/tmp/rda", &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0700 &&
            fs::exists("/tmp/rda/mine"))
            at = n;
    }
    ASSERT_GT(at, 0) << "no point of " << total << " leaves the folder taken over and full";
    PlantFolder("rdb");
    ASSERT_GE(harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rdb"); }, 0, &finished), 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(HandedBack("rdb"), "1000 511");
    ASSERT_GE(harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, 0, &finished), 0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(HandedBack("rda"), "1000 511") << "killed at file change " << at << " of " << total;
}

// A takeover killed once its aside folder was given to the user: the user,
// its owner now, fills it so that the remaining entries cannot go in under
// their names (a full folder named as a file of theirs). The next publish
// still takes the name, and the file still goes back to the user.
TEST(FileLockDirKills, KilledTakeOversAsideFilledByItsUser)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the kill tracer knows this architecture's calls only";
    PlantFolder("rda");
    bool finished = false;
    const long total = harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, 0, &finished);
    ASSERT_TRUE(finished);
    std::string aside;
    long at = 0;
    for (long n = 1; n <= total && aside.empty(); ++n) {
        PlantFolder("rda");
        harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, n, &finished);
        if (!fs::exists("/tmp/rda/mine")) continue;
        for (const auto &e : fs::directory_iterator("/tmp")) {
            struct stat st {};
            if (e.path().filename().string().rfind("rda.", 0) == 0 && lstat(e.path().c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) && st.st_uid == 1000)
                aside = e.path(), at = n;
        }
    }
    ASSERT_FALSE(aside.empty()) << "no point of " << total << " leaves the aside folder the user's and the file out";
    harness::WriteFile(aside + "/mine/blocker", "x\n", 0644, 1000, 1000);
    ASSERT_EQ(chown((aside + "/mine").c_str(), 1000, 1000), 0);
    ASSERT_GE(harness::RunKilledAt([] { return MakeOnOldKernel("/tmp/rda"); }, 0, &finished), 0);
    EXPECT_TRUE(finished) << "killed at file change " << at << " of " << total;
    struct stat st {};
    EXPECT_TRUE(lstat("/tmp/rda", &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0755);
    bool handed = false;
    for (const auto &e : fs::directory_iterator("/tmp")) {
        struct stat f {};
        if (e.path().filename().string().rfind("rda.", 0) == 0 && lstat((e.path() / "mine").c_str(), &f) == 0 &&
            S_ISREG(f.st_mode) && lstat(e.path().c_str(), &st) == 0 && st.st_uid == 1000)
            handed = harness::ReadFile(e.path() / "mine") == "rda\n";
    }
    EXPECT_TRUE(handed);
}
