// The backup programs' helpers: command lines, the share working list (with
// a race between processes), the wait for restores, the /tmp/backup folder,
// tree counting and removal, volume and share choices, and the server address.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sys/mount.h>
#include <cstring>
#include <string>
#include <vector>

#include "../storage/raid_fixture.h"
#include "harness.h"
#include "kill_point.h"
#include "kest/backup.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/external.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "kest/space.h"
#include "kest/str.h"

namespace {

using Strings = std::vector<std::string>;
const std::string kList = "/tmp/backup/share_working.list";
// Has to be the file the library locks: the race test takes the same lock to see a list that
// nobody is changing.
const std::string kLock = "/tmp/backup/share_working.lock";

// A string list holding the texts, freed on scope exit.
struct List {
    explicit List(const Strings &items = {})
    {
        p = KLIBCSzListAlloc(1024);
        // The push gets the address of p and can therefore change it, so do not keep a copy of the
        // pointer across pushes.
        for (const std::string &s : items) KLIBCSzListPush(&p, s.c_str());
    }
    ~List() { KLIBCSzListFree(p); }
    // Two copies would own the same list and free it twice.
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    // Copies the texts out, so the result stays valid after the list is freed. A null list gives
    // no items.
    Strings Items() const
    {
        Strings v;
        for (int i = 0; p && i < p->nItem; ++i) v.push_back(KLIBCSzListGet(p, i));
        return v;
    }
    // Open to the tests, which pass its address to functions that fill a list and in one case swap
    // in a list that the library made. Whatever it holds at the end is freed.
    KLIBSZLIST *p;
};

std::string Pid(pid_t pid) { return std::to_string(pid); }

// A child that lives until killed.
pid_t LiveChild()
{
    // The parent gets the pid and has to hand it to Reap(), since the child does not end by
    // itself.
    pid_t pid = fork();
    if (pid == 0) {
        // pause() returns after a handled signal, hence the loop.
        for (;;) pause();
    }
    return pid;
}

// The pid of a child that has exited and been reaped.
pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Without this wait the child would stay a zombie, and a zombie's pid still counts as existing
    // for kill(pid, 0).
    waitpid(pid, nullptr, 0);
    return pid;
}

// Kills the child and then waits for it. The wait matters: until the child is collected, its pid
// would still look like a live process to the list.
void Reap(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Returns the file type bits along with the permissions, or 0 when nothing is there. It looks at a
// link itself, so a link can be told from the folder it points to; callers that want just the
// permissions mask with 07777.
mode_t ModeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---- command lines ----

TEST(BkpCmdFormat, Table)
{
    // Each row gives the buffer size with its terminator and the exact text left behind, for
    // failures too. For example, size 6 with the argument "abcdef" leaves x "ab, which is five
    // characters and the terminator.
    struct Case {
        const char *format;
        const char *a, *b;
        int size;
        int ret;
        const char *text;
        const char *why;
    } cases[] = {
        {"ls %s", "a\"b$c", nullptr, 256, 0, "ls \"a\\\"b\\$c\"", "quote and dollar escaped"},
        {"echo %s", "x`id`\\y", nullptr, 256, 0, "echo \"x\\`id\\`\\\\y\"", "backquote and backslash escaped"},
        {"a%sb%sc", "", nullptr, 256, 0, "abc", "empty and NULL arguments write nothing, no quotes"},
        {"100%% %s", "ok", nullptr, 256, 0, "100% \"ok\"", "%% is one percent sign"},
        {"a\tb", nullptr, nullptr, 256, -1, "a", "a tab in the format fails"},
        {"x %s", "a\nb", nullptr, 256, -1, "x \"a", "a line feed in an argument fails"},
        {"x %s", "a\rb", nullptr, 256, -1, "x \"a", "a carriage return in an argument fails"},
        {"x %d", nullptr, nullptr, 256, -1, "x ", "another conversion fails"},
        {"x %", nullptr, nullptr, 256, -1, "x ", "a lone percent at the end fails"},
        {"abc", nullptr, nullptr, 4, 0, "abc", "exactly fits"},
        {"abcdef", nullptr, nullptr, 4, -1, "abc", "fills in the format's own text: cut, and a failure"},
        {"x %s", "abcdef", nullptr, 6, -1, "x \"ab", "fills inside an argument"},
        {"x %s", "a$", nullptr, 6, -1, "x \"a\\", "fills inside an escape"},
        {"x %s", "ab", nullptr, 6, -1, "x \"ab", "no room for the closing quote"},
        {"x %s y", "ab", nullptr, 7, -1, "x \"ab\"", "fills right after the closing quote"},
    };
    for (const Case &c : cases) {
        // Filled with 'Z' so that bytes the call did not write show up in the comparison.
        std::vector<char> buf(size_t(c.size), 'Z');
        // Two arguments are passed in each row; a format that uses fewer ignores the surplus, and
        // a null one stands for an empty argument.
        EXPECT_EQ(c.ret, KESTBkpCmdFormat(buf.data(), c.size, c.format, c.a, c.b)) << c.why;
        EXPECT_STREQ(c.text, buf.data()) << c.why;
    }
    char buf[8];
    EXPECT_EQ(-1, KESTBkpCmdFormat(nullptr, 8, "x"));
    EXPECT_EQ(-1, KESTBkpCmdFormat(buf, 8, nullptr));
    EXPECT_EQ(-1, KESTBkpCmdFormat(buf, 0, "x"));
}

// What the shell makes of the line is each argument exactly.
TEST(BkpCmdFormat, ShellRoundTrip)
{
    const char *args[] = {"plain",  "a\"b",    "$HOME", "`id`",         "back\\slash", "two  words",
                          "$(id)", "-n",      "'single'", "h\xC3\xA9llo \xC3\xBC", "*", "a\\\"$`b"};
    for (const char *arg : args) {
        char cmd[512];
        // The doubled percent sign leaves a %s for the shell's printf, and the second one is
        // replaced by the quoted argument. For "two  words" the shell gets: printf %s "two
        // words".
        ASSERT_EQ(0, KESTBkpCmdFormat(cmd, sizeof cmd, "printf %%s %s", arg)) << arg;
        std::string out;
        FILE *p = popen(cmd, "r");
        ASSERT_NE(nullptr, p);
        char chunk[256];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
        EXPECT_EQ(0, pclose(p)) << cmd;
        EXPECT_EQ(arg, out) << cmd;
    }
}

// ---- the share working list ----

struct WorkingList : ::testing::Test {
    // The mode checks on the list expect 0644, so the mask must not depend on the caller's.
    void SetUp() override { umask(022); }
    // Returns one section as "key=value;" pairs in byte order of the keys, so tests can compare it
    // as a single string. A section without entries gives "" and a read error gives
    // "<unreadable>".
    static std::string Section(const std::string &share)
    {
        KLIBSZHASH *h = KLIBCSzHashAlloc(1024);
        int n = KLIBCFileGetSection(kList.c_str(), share.c_str(), &h);
        std::string text;
        KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
        if (n > 0 && KLIBCSzHashEnumKey(h, &keys) > 0) {
            // Sorted in a second list, because the order in which a hash hands out its keys is not
            // something to compare against.
            List sorted;
            for (int i = 0; i < keys->nItem; ++i) KLIBCSzListPush(&sorted.p, KLIBCSzListGet(keys, i));
            KLIBCSzListSort(sorted.p, KLIBSZLIST_SORT_BYTE);
            for (const std::string &k : sorted.Items()) text += k + "=" + KLIBCSzHashGetValue(h, k.c_str()) + ";";
        }
        KLIBCSzListFree(keys);
        KLIBCSzHashFree(h);
        return n < 0 ? "<unreadable>" : text;
    }
    static std::string Me() { return Pid(getpid()); }
};

// A conflict on one share refuses the whole request: photo is held, so docs, which is free, must
// not be marked either, and the file has to keep its exact text.
TEST_F(WorkingList, LiveConflictBlocksAndLeavesTheFileAlone)
{
    pid_t child = LiveChild();
    std::string text = "[photo]\n" + Pid(child) + "=restoring\n";
    harness::WriteFile(kList, text);
    List shares({"docs", "photo"});
    EXPECT_EQ(1, KESTCheckIfShareRestoring(shares.p, "backingup", "restoring"));
    EXPECT_EQ(text, harness::ReadFile(kList));
    // The restore side is kept out by a live backup the same way.
    harness::WriteFile(kList, "[docs]\n" + Pid(child) + "=backingup\n");
    // This form takes no states: it marks "restoring" and is blocked by "backingup", the mirror
    // image of the call above.
    EXPECT_EQ(1, KESTCheckIfShareBackingUp(shares.p));
    // A live process in the own state is no conflict.
    harness::WriteFile(kList, "[docs]\n" + Pid(child) + "=restoring\n");
    EXPECT_EQ(0, KESTCheckIfShareBackingUp(shares.p));
    Strings both = {Pid(child) + "=restoring;", Me() + "=restoring;"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both[0] + both[1], Section("docs"));
    Reap(child);
}

TEST_F(WorkingList, DeadAndBogusPidsDoNotBlockAndAreSwept)
{
    pid_t child = LiveChild();
    pid_t dead = DeadPid();
    // Besides a dead pid this holds keys that must not be taken for processes. Passed to kill(), 0
    // and -1 address groups of processes and would seem alive, and "+" with a live pid would pass
    // a lenient number parser. The last entry is a real live process in the same state.
    harness::WriteFile(kList, "[photo]\n" + Pid(dead) + "=restoring\n-1=restoring\nabc=restoring\n0=restoring\n" +
                                  "+" + Pid(child) + "=restoring\n" + Pid(child) + "=backingup\n");
    List shares({"photo", "new"});
    ASSERT_EQ(0, KESTCheckIfShareRestoring(shares.p, "backingup", "restoring"));
    // A share without a section gets one holding this process.
    EXPECT_EQ(Me() + "=backingup;", Section("new"));
    EXPECT_NE(std::string::npos, Section("photo").find(Me() + "=backingup;"));
    // The list can be read by everyone, while the lock file is for its owner alone.
    EXPECT_EQ(0644u, ModeOf(kList) & 07777);
    EXPECT_EQ(0600u, ModeOf(kLock) & 07777);
    EXPECT_TRUE(S_ISREG(ModeOf(kLock)));

    // The release drops this process and every entry that names no live process.
    ASSERT_EQ(0, KESTBkpShareWorkingRelease(shares.p));
    EXPECT_EQ(Pid(child) + "=backingup;", Section("photo"));
    // The section of "new" held nothing but this process, so the release removes the header as
    // well.
    EXPECT_EQ(std::string::npos, harness::ReadFile(kList).find("[new]"));
    Reap(child);
    // The entry belonged to the child, yet this process's release clears it, because its owner no
    // longer exists.
    ASSERT_EQ(0, KESTBkpShareWorkingRelease(shares.p));
    EXPECT_EQ(std::string::npos, harness::ReadFile(kList).find("[photo]"));
}

// Share names are one ignoring case: a restore marked on one spelling keeps
// a backup of the other out, a mark joins the section already there, and a
// release under either spelling clears it (also several older spellings).
TEST_F(WorkingList, ShareNamesIgnoreCase)
{
    pid_t child = LiveChild();
    for (const char *marked : {"photo", "Photo", "PHOTO"}) {
        SCOPED_TRACE(marked);
        const std::string text = "[" + std::string(marked) + "]\n" + Pid(child) + "=restoring\n";
        harness::WriteFile(kList, text);
        // Together with the outer loop this tries nine pairs of marked and requested spelling.
        for (const char *asked : {"photo", "Photo", "pHoTo"}) {
            List shares({asked});
            EXPECT_EQ(1, KESTCheckIfShareRestoring(shares.p, "backingup", "restoring")) << asked;
            EXPECT_EQ(text, harness::ReadFile(kList));
        }
        // The same state joins the section already there, and the release
        // under another spelling finds it.
        List other({"pHoTo"});
        ASSERT_EQ(0, KESTCheckIfShareRestoring(other.p, "restoring", "backingup"));
        EXPECT_EQ(std::string::npos, harness::ReadFile(kList).find("[pHoTo]"));
        EXPECT_NE(std::string::npos, Section(marked).find(Me() + "=restoring;"));
        ASSERT_EQ(0, KESTBkpShareWorkingRelease(other.p));
        EXPECT_EQ(Pid(child) + "=restoring;", Section(marked));
    }
    // Two spellings left by older runs: both are read and both released.
    harness::WriteFile(kList, "[photo]\n" + Pid(DeadPid()) + "=restoring\n[Photo]\n" + Pid(child) + "=restoring\n");
    List shares({"PHOTO"});
    EXPECT_EQ(1, KESTCheckIfShareRestoring(shares.p, "backingup", "restoring"));
    Reap(child);
    ASSERT_EQ(0, KESTBkpShareWorkingRelease(shares.p));
    // The pattern leaves out the first letter so that it covers both [photo] and [Photo].
    EXPECT_EQ(std::string::npos, harness::ReadFile(kList).find("hoto]"));
}

// A backup's whole use of the list (registered on three shares, then
// released) killed at each sampled file change; then another process
// registers on the same shares and releases them: the killed one's entries
// never block it, and afterwards only the live holder's entry is left, no
// section of the killed one, nothing beside the list.
TEST_F(WorkingList, KilledRegistrationNeverBlocksAndIsSwept)
{
    pid_t child = LiveChild();
    // Resets the list alone. Whatever a killed run left beside it stays, because the later
    // processes have to cope with it. The child's entry is in the same state and so is no
    // conflict.
    auto fixture = [&] {
        harness::WriteFile(kList, "[photo]\n" + Pid(child) + "=backingup\n", 0644);
    };
    // The work to be interrupted: one registration and one release, with 0 as the result if both
    // succeed.
    auto run = [] {
        List shares({"docs", "photo", "music"});
        if (KESTCheckIfShareRestoring(shares.p, "backingup", "restoring") != 0) return 1;
        return KESTBkpShareWorkingRelease(shares.p) == 0 ? 0 : 1;
    };
    // Lists the folder in sorted order, so that stray files left by a killed run show up as a
    // difference.
    auto names = [] {
        Strings out;
        if (DIR *d = opendir("/tmp/backup")) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    fixture();
    bool finished = false;
    // Kill point 0 lets the work run to its end and gives the number of file changes, from which
    // the later kill points are picked. A negative result means the child cannot be traced, and
    // the test is skipped.
    const long total = harness::RunKilledAt(run, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    // The undisturbed run sets the standard: after a kill and one further register and release,
    // both the folder and the list have to look like this.
    const Strings want = names();
    const std::string wantList = harness::ReadFile(kList);
    int wrong = 0, tried = 0;
    for (long n : harness::SampledKillPoints(total, 6)) {
        ++tried;
        fixture();
        harness::RunKilledAt(run, n, &finished);
        std::string why;
        List shares({"docs", "photo", "music"});
        // Runs in the test's own process, which plays the next backup. It must be let in although
        // the killed one may have left its entry behind.
        if (KESTCheckIfShareRestoring(shares.p, "backingup", "restoring") != 0) why += " the next registration refused;";
        if (KESTBkpShareWorkingRelease(shares.p) != 0) why += " the next release failed;";
        if (harness::ReadFile(kList) != wantList) why += " list " + harness::ReadFile(kList) + ";";
        if (names() != want) why += " left " + testing::PrintToString(names()) + ";";
        wrong += !why.empty();
        EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
    }
    std::printf("working list: %d of %d kill points (of %ld) wrong\n", wrong, tried, total);
    Reap(child);
}

TEST_F(WorkingList, EmptyShareListAndBadArguments)
{
    List none;
    // With no shares there is nothing to mark, so the call succeeds without creating the list.
    EXPECT_EQ(0, KESTCheckIfShareRestoring(none.p, "backingup", "restoring"));
    EXPECT_FALSE(harness::Exists(kList));
    List shares({"a"});
    EXPECT_EQ(-1, KESTCheckIfShareRestoring(nullptr, "backingup", "restoring"));
    EXPECT_EQ(-1, KESTCheckIfShareRestoring(shares.p, nullptr, "restoring"));
    EXPECT_EQ(-1, KESTCheckIfShareRestoring(shares.p, "backingup", nullptr));
    EXPECT_EQ(-1, KESTBkpShareWorkingRelease(nullptr));
    EXPECT_EQ(0, KESTBkpShareWorkingRelease(shares.p)) << "nothing to release";
    EXPECT_FALSE(harness::Exists(kList));
}

// Backups and restores of one share from many processes: after every
// successful mark no live process holds the other state, and all releases
// leave nothing behind.
TEST_F(WorkingList, RaceBetweenProcesses)
{
    // Eight processes compete for one share; the number of rounds is cut from 200 to 40 under
    // emulation.
    const int kProcs = 8, kRounds = harness::kEmulated ? 40 : 200;
    std::vector<pid_t> kids;
    for (int i = 0; i < kProcs; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            List shares({"share"});
            int errors = 0, marks = 0;
            for (int r = 0; r < kRounds; ++r) {
                // Each process alternates between backup and restore, and neighbours start with
                // opposite states, so both sides compete from the first round.
                bool backup = (r + i) % 2 == 0;
                const char *own = backup ? "backingup" : "restoring", *other = backup ? "restoring" : "backingup";
                // 0 means the mark was set, 1 that a live process holds the other state, and a
                // negative value is an error. Being kept out is normal here and the round is
                // simply dropped.
                int rc = KESTCheckIfShareRestoring(shares.p, own, other);
                if (rc < 0) ++errors;
                if (rc == 0) {
                    ++marks;
                    // Under the list's lock: no live process may hold the other state.
                    int fd = open(kLock.c_str(), O_RDWR);
                    if (fd < 0 || flock(fd, LOCK_EX) != 0) ++errors;
                    KLIBSZHASH *h = KLIBCSzHashAlloc(1024);
                    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
                    // This process's own entry has to be in the section, so fewer than one entry
                    // is an error as well.
                    if (KLIBCFileGetSection(kList.c_str(), "share", &h) < 1 || KLIBCSzHashEnumKey(h, &keys) < 1) ++errors;
                    for (int k = 0; k < keys->nItem; ++k) {
                        const char *key = KLIBCSzListGet(keys, k);
                        // Signal 0 sends nothing and just tells whether the process exists. An
                        // entry in the other state is allowed if its owner is gone.
                        if (std::string(KLIBCSzHashGetValue(h, key)) == other && kill(atoi(key), 0) == 0) ++errors;
                    }
                    KLIBCSzListFree(keys);
                    KLIBCSzHashFree(h);
                    // Closing the descriptor drops the lock. It has to happen before the release
                    // below, which would otherwise wait for a lock held by its own process.
                    if (fd >= 0) close(fd);
                    if (KESTBkpShareWorkingRelease(shares.p) != 0) ++errors;
                }
            }
            // Leaves without running the test framework's exit code in the child. Status 2 makes a
            // process that was kept out in all its rounds fail too, since it would have checked
            // nothing.
            _exit(errors > 0 ? 1 : marks == 0 ? 2 : 0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "process " << pid << ": 1 errors, 2 never marked";
    }
    EXPECT_EQ("", Section("share"));
}

// ---- waiting for restores ----

struct Wait : WorkingList {
    void SetUp() override
    {
        WorkingList::SetUp();
        harness::WriteFile(KPLAT_DIR "/sleep_instant", "");
        // Removes the record of earlier sleeps, so that Sleeps() gives the waits of this test
        // alone.
        unlink(KPLAT_DIR "/sleeps");
        // These members are static and would carry over from the previous test. markerSeen is not
        // reset here; the tests that compare it clear it themselves.
        calls = 0;
        answers.clear();
        restorer = 0;
    }
    // Returns the recorded sleeps one per line, such as "s 15" for a wait of 15 seconds. A last
    // line without a line feed is kept.
    static Strings Sleeps()
    {
        Strings v;
        std::string text = harness::ReadFile(KPLAT_DIR "/sleeps");
        for (size_t b = 0, e; b < text.size(); b = e + 1) {
            e = text.find('\n', b);
            if (e == std::string::npos) e = text.size();
            v.push_back(text.substr(b, e - b));
        }
        return v;
    }
    // Passed to the library as a plain function pointer, so it keeps its state in static members.
    // It notes whether the marker file exists, then gives the next scripted answer: 0 goes on
    // waiting, 1 stops. Once the script runs out it answers 1, so a test cannot wait forever.
    static int Check()
    {
        markerSeen.push_back(harness::Exists("/tmp/backup/nightly.lock"));
        int answer = calls < int(answers.size()) ? answers[size_t(calls)] : 1;
        ++calls;
        // Ends the restoring process and answers "go on", so the next look at the list finds its
        // entry without a live owner.
        if (answer == 2) {  // the restore ends while we wait
            Reap(restorer);
            return 0;
        }
        return answer;
    }
    static inline int calls;
    static inline std::vector<int> answers;
    static inline std::vector<bool> markerSeen;
    static inline pid_t restorer;
};

// Fixes the order of a wait: the check runs first, then the marker file is made and the sleep
// follows. The answers 0, 0, 1 therefore give two sleeps, and the marker is missing at the first
// check and there at the next two.
TEST_F(Wait, StopsWhenTheCheckSaysSo)
{
    restorer = LiveChild();
    harness::WriteFile(kList, "[photo]\n" + Pid(restorer) + "=restoring\n");
    answers = {0, 0, 1};
    markerSeen.clear();
    List shares({"photo"});
    EXPECT_EQ(1, KESTBkpWaitShareRestoring(shares.p, "nightly", Check));
    EXPECT_EQ((Strings{"s 15", "s 15"}), Sleeps());
    EXPECT_EQ((std::vector<bool>{false, true, true}), markerSeen);
    EXPECT_FALSE(harness::Exists("/tmp/backup/nightly.lock"));
    // A wait that was stopped leaves no mark of its own in the list.
    EXPECT_EQ(Pid(restorer) + "=restoring;", Section("photo"));
    Reap(restorer);
}

TEST_F(Wait, RestoreEndingDuringTheWaitGivesTheMark)
{
    restorer = LiveChild();
    harness::WriteFile(kList, "[photo]\n" + Pid(restorer) + "=restoring\n");
    harness::WriteFile("/tmp/backup/nightly.lock", "");  // left by an earlier run
    answers = {2};
    markerSeen.clear();
    List shares({"photo", "docs"});
    EXPECT_EQ(0, KESTBkpWaitShareRestoring(shares.p, "nightly", Check));
    EXPECT_EQ((std::vector<bool>{false}), markerSeen) << "an old marker is removed first";
    // One check and one sleep, after which the second attempt to mark succeeds.
    EXPECT_EQ(1u, Sleeps().size());
    EXPECT_FALSE(harness::Exists("/tmp/backup/nightly.lock"));
    // Both shares are marked, not just the one that was being waited for.
    EXPECT_EQ(Me() + "=backingup;", Section("docs"));
    EXPECT_NE(std::string::npos, Section("photo").find(Me() + "=backingup;"));
}

TEST_F(Wait, TaskNamesStayInsideTheFolder)
{
    List shares({"photo"});
    harness::WriteFile("/tmp/x.lock", "keep");
    // "../x" would lead to /tmp/x.lock, the file planted above. The long name fails by one
    // character: 250 and ".lock" make 255, the longest file name Linux file systems commonly
    // allow, so 251 is too many.
    for (const std::string &name : {std::string("../x"), std::string("a/b"), std::string("."), std::string(".."),
                                    std::string(""), std::string(251, 'n')}) {
        // Sets another code first, so that the check proves the call itself reported the bad
        // parameter.
        KLIBCErrSetCode(0x7F00);
        EXPECT_EQ(-1, KESTBkpWaitShareRestoring(shares.p, name.c_str(), Check)) << name;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << name;
    }
    EXPECT_EQ(-1, KESTBkpWaitShareRestoring(shares.p, nullptr, Check));
    EXPECT_EQ("keep", harness::ReadFile("/tmp/x.lock"));
    // The names are refused before the folder is created and before the check function is asked.
    EXPECT_FALSE(harness::Exists("/tmp/backup"));
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, KESTBkpWaitShareRestoring(shares.p, std::string(250, 'n').c_str(), Check));
}

// ---- /tmp/backup and the process folder ----

// Local users planting at /tmp/backup as soon as the name is free (a
// folder with entries, or a link): root's backup folder call is never
// refused and ends in root's own 0755 folder with nothing of theirs in it.
TEST(BkpDir, RacingPlantersNeverRefuseRoot)
{
    // Reached through the planted links to /etc; its text is compared at the end to show that
    // nothing was written through them.
    harness::WriteFile("/etc/victim", "precious\n");
    std::vector<pid_t> planters;
    for (unsigned i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The planters loop forever, so they are tied to the parent: if it dies early, the
            // kernel kills them.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The order matters: once the user is no longer root, changing the groups is refused.
            if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
            for (unsigned k = 0;; ++k) {
                // Every third turn tries a link instead of a folder. Adding i shifts the two
                // planters against each other, so they do not try the same thing in step.
                if ((k + i) % 3 == 2) {
                    (void)!symlink("/etc", "/tmp/backup");
                    continue;
                }
                if (mkdir("/tmp/backup", 0777) != 0) continue;
                close(open("/tmp/backup/theirs", O_RDONLY | O_CREAT, 0666));
                (void)!symlink("/etc", "/tmp/backup/etc");
            }
        }
        planters.push_back(pid);
    }
    // Mode 0700 keeps the planters out of the folders that are moved in here.
    ASSERT_EQ(0, system("rm -rf /tmp/gone && mkdir -m 0700 /tmp/gone"));
    int refused = 0, wrong = 0;
    const int rounds = 30;
    for (int r = 0; r < rounds; ++r) {
        const std::string gone = "/tmp/gone/" + std::to_string(r);
        // Frees the name by moving whatever stands there into /tmp/gone. It may already be free,
        // so ENOENT is accepted.
        ASSERT_TRUE(rename("/tmp/backup", gone.c_str()) == 0 || errno == ENOENT);
        usleep(2000);  // the users are there first
        char *dir = KESTBkpTmpDirGet();
        if (dir == nullptr) {
            ++refused;
            continue;
        }
        struct stat st{};
        // Adds 1 unless the name is a real folder owned by root with mode 0755 and without the
        // planters' entries. lstat keeps a link from passing for the folder it points to.
        wrong += !(lstat("/tmp/backup", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                   (st.st_mode & 07777) == 0755 && !harness::Exists("/tmp/backup/theirs") &&
                   !harness::Exists("/tmp/backup/etc"));
        // Removes the process folder and frees the returned path, so dir must not be used
        // afterwards.
        EXPECT_EQ(0, KESTBkpRemoveTreeAndFree(dir));
    }
    // Kills both planters before waiting for either.
    for (pid_t pid : planters) kill(pid, SIGKILL);
    for (pid_t pid : planters) waitpid(pid, nullptr, 0);
    EXPECT_EQ(refused, 0) << "of " << rounds << " calls";
    EXPECT_EQ(wrong, 0) << "of " << rounds << " calls";
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "precious\n");
    ASSERT_EQ(0, system("rm -rf /tmp/backup /tmp/backup.* /tmp/gone"));
}

TEST(BkpDir, PlantedFolderIsMovedAside)
{
    struct Case {
        const char *why;
        void (*plant)();
    } cases[] = {
        {"a link to /root", [] { symlink("/root", "/tmp/backup"); }},
        {"a user's 0777 folder",
         [] {
             mkdir("/tmp/backup", 0777);
             chmod("/tmp/backup", 0777);
             chown("/tmp/backup", 1000, 1000);
         }},
        {"root's folder others may write", [] { mkdir("/tmp/backup", 0777), chmod("/tmp/backup", 0777); }},
        {"a file", [] { harness::WriteFile("/tmp/backup", "x"); }},
    };
    for (const Case &c : cases) {
        // Clears the copies moved aside by the previous case too, or the check for them would pass
        // without this case having made one.
        system("rm -rf /tmp/backup /tmp/backup.*");
        // With no mask, the modes 0755 and 0700 below have to be set by the call itself.
        umask(0);
        c.plant();
        char *dir = KESTBkpTmpDirGet();
        ASSERT_NE(nullptr, dir) << c.why;
        EXPECT_EQ("/tmp/backup/" + Pid(getpid()), std::string(dir)) << c.why;
        EXPECT_EQ(S_IFDIR | 0755u, ModeOf("/tmp/backup")) << c.why;
        EXPECT_EQ(S_IFDIR | 0700u, ModeOf(dir)) << c.why;
        // Matters for the link to /root: the process folder must not be made on the other side of
        // it.
        EXPECT_FALSE(harness::Exists("/root/" + Pid(getpid()))) << c.why;
        // The pattern matches when at least one such name exists: what stood in the way is renamed
        // and not deleted.
        EXPECT_EQ(0, system("ls -d /tmp/backup.* >/dev/null 2>&1")) << c.why << ": kept aside";
        EXPECT_EQ(0, KESTBkpRemoveTreeAndFree(dir));
        EXPECT_FALSE(harness::Exists("/tmp/backup/" + Pid(getpid())));
    }
    EXPECT_EQ(-1, KESTBkpRemoveTreeAndFree(nullptr));
}

// ---- trees ----

// A tree of files, a link to a file, a link to a folder outside, a fifo.
void MakeTree(const std::string &top)
{
    // The regular files inside the tree hold 100, 1000 and 0 bytes, so a right count is 3 files
    // and 1100 bytes.
    harness::WriteFile(top + "/a.txt", std::string(100, 'a'));
    harness::WriteFile(top + "/sub/b.bin", std::string(1000, 'b'));
    harness::WriteFile(top + "/sub/deeper/c", "");
    // Lies outside the tree with 7 bytes of its own. Following a link would raise the count, and a
    // removal that did so would delete it.
    harness::WriteFile("/tmp/outside/keep.txt", std::string(7, 'k'));
    symlink("/tmp/outside/keep.txt", (top + "/sub/file-link").c_str());
    symlink("/tmp/outside", (top + "/dir-link").c_str());
    mkfifo((top + "/sub/fifo").c_str(), 0644);
}

TEST(BkpTree, CountSkipsLinksAndSpecialFiles)
{
    MakeTree("/tmp/t");
    uint64_t files = 5, bytes = 100;  // added to, never reset
    EXPECT_EQ(0, KESTBkpGetFileNumberAndSize("/tmp/t", &files, &bytes, nullptr));
    EXPECT_EQ(5u + 3, files);
    EXPECT_EQ(100u + 1100, bytes);

    // Static because the callback goes in as a plain function pointer, so the lambda may not
    // capture anything.
    static Strings seen;
    seen.clear();
    auto record = [](const char *dir, uint64_t *, uint64_t *) {
        seen.push_back(dir);
        return 0;
    };
    files = bytes = 0;
    EXPECT_EQ(0, KESTBkpGetFileNumberAndSize("/tmp/t", &files, &bytes, record));
    std::sort(seen.begin(), seen.end());
    // The callback runs once per folder, the top one included. The link to a folder outside is not
    // visited.
    EXPECT_EQ((Strings{"/tmp/t", "/tmp/t/sub", "/tmp/t/sub/deeper"}), seen);

    // A non-zero answer from the callback for one folder, here the innermost, makes the whole
    // count fail.
    auto stopInSub = [](const char *dir, uint64_t *, uint64_t *) { return std::strstr(dir, "deeper") ? 1 : 0; };
    EXPECT_EQ(-1, KESTBkpGetFileNumberAndSize("/tmp/t", &files, &bytes, stopInSub));
    EXPECT_EQ(-1, KESTBkpGetFileNumberAndSize("/tmp/none", &files, &bytes, nullptr));
    EXPECT_EQ(-1, KESTBkpGetFileNumberAndSize(nullptr, &files, &bytes, nullptr));
}

TEST(BkpTree, RemovalNeverFollowsLinks)
{
    MakeTree("/tmp/t");
    EXPECT_EQ(0, KESTBkpRemoveTree("/tmp/t"));
    EXPECT_FALSE(harness::Exists("/tmp/t"));
    EXPECT_EQ("kkkkkkk", harness::ReadFile("/tmp/outside/keep.txt"));
    // A tree that does not exist counts as removed, so the call can be repeated.
    EXPECT_EQ(0, KESTBkpRemoveTree("/tmp/t")) << "nothing there";
    // A link given as the tree is removed as a link.
    symlink("/tmp/outside", "/tmp/link");
    EXPECT_EQ(0, KESTBkpRemoveTree("/tmp/link"));
    EXPECT_FALSE(harness::Exists("/tmp/link"));
    EXPECT_TRUE(harness::Exists("/tmp/outside/keep.txt"));
    EXPECT_EQ(-1, KESTBkpRemoveTree(nullptr));
}

// 300 levels whose paths pass 4,096 bytes: made, counted and removed relative
// to each parent's descriptor.
TEST(BkpTree, DeepTree)
{
    // Each level adds 21 characters with its slash, so 300 levels make 6300, more than a single
    // path may hold on Linux. The tree is therefore built with calls relative to an open folder.
    const std::string name(20, 'd');
    mkdir("/tmp/deep", 0755);
    int fd = open("/tmp/deep", O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755));
        int f = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(3, write(f, "abc", 3));
        close(f);
        // The next folder is opened before the current one is closed, so the loop holds at most
        // two folders open however deep it gets.
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);
    uint64_t files = 0, bytes = 0;
    EXPECT_EQ(0, KESTBkpGetFileNumberAndSize("/tmp/deep", &files, &bytes, nullptr));
    // The 300 files lie in the top folder and the 299 below it, with 3 bytes in each; the
    // innermost folder stays empty.
    EXPECT_EQ(300u, files);
    EXPECT_EQ(900u, bytes);
    EXPECT_EQ(0, KESTBkpRemoveTree("/tmp/deep"));
    EXPECT_FALSE(harness::Exists("/tmp/deep"));
}

TEST(BkpTree, PrepareDir)
{
    // Without a mask the created folders show the full 0777.
    umask(0);
    // Creates the missing parents as well and accepts a slash at the end.
    EXPECT_EQ(0, KESTBkpPrepareDir("/tmp/p/a/b/c/"));
    EXPECT_EQ(S_IFDIR | 0777u, ModeOf("/tmp/p/a/b/c"));
    EXPECT_EQ(S_IFDIR | 0777u, ModeOf("/tmp/p/a"));
    EXPECT_EQ(0, KESTBkpPrepareDir("/tmp/p/a/b/c")) << "already there";
    harness::WriteFile("/tmp/p/file", "");
    EXPECT_EQ(-1, KESTBkpPrepareDir("/tmp/p/file"));
    EXPECT_EQ(-1, KESTBkpPrepareDir("/tmp/p/file/x"));
    EXPECT_TRUE(harness::SyslogContains("[/tmp/p/file] is not directory"));
    symlink("/tmp/outside", "/tmp/p/link");
    // A link in the middle of the path makes the call fail, and nothing appears at its target.
    EXPECT_EQ(-1, KESTBkpPrepareDir("/tmp/p/link/x"));
    EXPECT_FALSE(harness::Exists("/tmp/outside/x"));
}

// ---- volumes ----

std::string SpaceEntry(int md, const std::string &vol)
{
    // Builds one entry of the space map, tying an array to its volume. Cutting the first five
    // characters, "/dev/", off the device turns /dev/md2 into the made-up identifier "uuid-md2".
    std::string dev = "/dev/md" + std::to_string(md);
    return "\t<space path=\"" + dev + "\" reference=\"" + vol + "\" >\n\t\t<device>\n\t\t\t<raid path=\"" + dev +
           "\" uuid=\"uuid-" + dev.substr(5) + "\" level=\"raid1\" version=\"1.2\">\n\t\t\t</raid>\n\t\t</device>\n" +
           "\t\t<reference>\n\t\t\t<volume path=\"" + vol + "\" dev_path=\"" + dev +
           "\">\n\t\t\t</volume>\n\t\t</reference>\n\t</space>\n";
}

// Sets up two mirrored arrays: md2 on /volume1 and md3 on /volume2, each a tmpfs of the given size
// in KiB, the second read-only on request. The same pairing has to appear in the space map, the
// arrays and the mounts.
void TwoVolumes(unsigned kib1, unsigned kib2, bool readOnly2 = false)
{
    harness::WriteFile(SZF_DEF_KESTINFO, "usbportcfg=\"0x30000\"\nesataportcfg=\"0x40\"\ninternalportcfg=\"0xbf\"\n");
    // Follows the rewrite of the port settings, so that values remembered from an earlier file are
    // not used.
    KESTExternalDiskPortCacheReset();
    harness::WriteFile(SPACE_MAP_FILE, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" +
                                           SpaceEntry(2, "/volume1") + SpaceEntry(3, "/volume2") + "</spaces>\n");
    raidfix::MakeArray(2, "raid1", {{"sda3", "in_sync", "0"}, {"sdb3", "in_sync", "1"}});
    raidfix::MakeArray(3, "raid1", {{"sda4", "in_sync", "0"}, {"sdb4", "in_sync", "1"}});
    harness::MountTmpfs("/dev/md2", "/volume1", kib1);
    harness::MountTmpfs("/dev/md3", "/volume2", kib2, readOnly2);
}

TEST(BkpVolumes, MostFreeWritableVolume)
{
    struct Case {
        unsigned kib1, kib2;
        bool readOnly2;
        const char *want;
    } cases[] = {
        {16384, 32768, false, "/volume2"},
        {16384, 32768, true, "/volume1"},
        {16384, 16384, false, "/volume2"},  // a tie: the later volume
        {32768, 16384, false, "/volume1"},
    };
    for (const Case &c : cases) {
        // Takes off the mounts of the previous case. In the first round there may be nothing to
        // unmount, so the result is not checked.
        umount2("/volume1", MNT_DETACH);
        umount2("/volume2", MNT_DETACH);
        TwoVolumes(c.kib1, c.kib2, c.readOnly2);
        // The returned text belongs to the caller, who frees it.
        char *got = KESTBkpMaxAvailVolGet();
        EXPECT_STREQ(c.want, got) << c.kib1 << " " << c.kib2 << " " << c.readOnly2;
        KLIBCStrFree(got);
    }
    struct statfs sf{};
    ASSERT_EQ(0, statfs("/volume1", &sf));
    // A path below the volume, even one that does not exist, gives the free space of the whole
    // volume: the blocks open to ordinary users times the block size.
    EXPECT_EQ(uint64_t(sf.f_bavail) * uint64_t(sf.f_bsize), KESTBkpVolAvailSizeGet("/volume1/any/where"));
    EXPECT_EQ(0u, KESTBkpVolAvailSizeGet(nullptr));
    // 0 stands for failure as well as for a full volume; the log line tells them apart.
    EXPECT_EQ(0u, KESTBkpVolAvailSizeGet("/volume9"));
    EXPECT_TRUE(harness::SyslogContains("KESTMountVolInfoGet() failed."));
}

TEST(BkpVolumes, NoVolumeGivesNull)
{
    harness::WriteFile(SPACE_MAP_FILE, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n</spaces>\n");
    // An empty map gives null rather than a default volume.
    EXPECT_EQ(nullptr, KESTBkpMaxAvailVolGet());
}

// ---- shares ----

struct BkpShares : ::testing::Test {
    void SetUp() override
    {
        // photo_1 and photo_2 exist so that the search for a free name has to go past them. "enc"
        // and "locked" use two different settings, yes and show, and both count as encrypted.
        harness::WriteFile(SZF_SMB_CONF, "[photo]\n\tpath=/volume1/photo\n\tfileindex=yes\n\tmediaindex=yes\n"
                                         "[photo_1]\n\tpath=/volume1/photo_1\n[photo_2]\n\tpath=/volume1/photo_2\n"
                                         "[enc]\n\tpath=/volume1/enc\n\tencryption=yes\n"
                                         "[locked]\n\tpath=/volume1/locked\n\tencryption=show\n\tfileindex=yes\n"
                                         "[a]\n\tpath=/volume1/a\n[b]\n\tpath=/volume1/b\n");
        harness::WriteFile(SZF_DEF_KESTINFO, "supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n");
        for (const char *dir : {"/volume1/photo", "/volume1/locked", "/volume1/@eaDir/photo",
                                "/volume1/@eaDir/locked"})
            harness::WriteFile(std::string(dir) + "/.keep", "");
        // Stands in for the index program and records its arguments, which the reindex test reads.
        harness::InstallFake(SZF_KESTINDEX);
        KESTIndexSupportCacheReset();
    }
};

// The result is the name with the first free number, counted from 1: photo_1 and photo_2 are
// taken, so photo gives photo_3. A number is appended even when nothing clashes, as in a_1.
TEST_F(BkpShares, UnusedName)
{
    char *name = KESTBkpShareNameUnusedGet("photo");
    EXPECT_STREQ("photo_3", name);
    KLIBCStrFree(name);
    name = KESTBkpShareNameUnusedGet("a");
    EXPECT_STREQ("a_1", name);
    KLIBCStrFree(name);
    EXPECT_EQ(nullptr, KESTBkpShareNameUnusedGet(""));
    EXPECT_EQ(nullptr, KESTBkpShareNameUnusedGet(nullptr));
    std::string conf;
    // Takes the numbers 1 to 99. The plain name "full" is not a share here, yet the result is
    // null: the search neither offers the bare name nor goes on to 100.
    for (int i = 1; i <= 99; ++i) conf += "[full_" + std::to_string(i) + "]\n\tpath=/volume1/full_" + std::to_string(i) + "\n";
    harness::WriteFile(SZF_SMB_CONF, conf);
    unlink(SZF_SHARE_DB);  // rebuilt from the new smb.conf even within the same second
    EXPECT_EQ(nullptr, KESTBkpShareNameUnusedGet("full"));
}

TEST_F(BkpShares, ShareLists)
{
    // The three paths in the encrypted share shrink to the single entry "@enc@", and the two
    // spellings of photo to one. The entries follow the order of first appearance, and a name
    // without a slash is accepted.
    List paths({"/enc/a", "/photo/x", "/PHOTO/y", "/enc/b", "a", "/ENC"});
    KLIBSZLIST *out = nullptr;
    ASSERT_EQ(0, KESTBkpShareListGet(paths.p, &out));
    List got;
    // Frees the list made by the constructor before taking over the library's, so the destructor
    // frees the right one.
    KLIBCSzListFree(got.p);
    got.p = out;
    EXPECT_EQ((Strings{"@enc@", "photo", "a"}), got.Items());
    EXPECT_EQ(-1, KESTBkpShareListGet(paths.p, &got.p)) << "an output list already there";
    EXPECT_EQ(-1, KESTBkpShareListGet(nullptr, &out));

    // The unknown share in the middle fails the call after /b was added. The caller still receives
    // the partial list with that one entry and has to free it.
    List missing({"/b/x", "/nosuch/y", "/a"});
    KLIBSZLIST *partial = nullptr;
    EXPECT_EQ(-1, KESTBkpShareListGet(missing.p, &partial));
    EXPECT_TRUE(harness::SyslogContains("checkIsEncryptShare() failed."));
    EXPECT_TRUE(harness::SyslogContains("KESTShareGet[nosuch] Failed"));
    ASSERT_NE(nullptr, partial);
    EXPECT_EQ(1, partial->nItem);
    KLIBCSzListFree(partial);

    // The folder text is split at colons and a part must begin with a slash, so "photo" gives
    // nothing. The share is what stands between the first two slashes: "/c//d" gives c and "//x"
    // gives an empty name, which is skipped. Repeats are dropped.
    struct Case {
        const char *folders;
        Strings want;
    } cases[] = {
        {"/a/x:/b:/a/y", {"a", "b"}},
        {"photo", {}},
        {"/A/x:/a/y", {"A", "a"}},  // exact comparison
        {"::/c//d:", {"c"}},
        {"//x", {}},
    };
    for (const Case &c : cases) {
        List l;
        // Fills a list that already exists, unlike the call above, which insists on a null output.
        EXPECT_EQ(0, KESTBkpFolderShareListGet(c.folders, &l.p)) << c.folders;
        EXPECT_EQ(c.want, l.Items()) << c.folders;
    }
    List l;
    EXPECT_EQ(-1, KESTBkpFolderShareListGet(nullptr, &l.p));
    EXPECT_EQ(-1, KESTBkpFolderShareListGet("/a", nullptr));
}

// The answer has three values, so -1 for an unknown or null share must not be used as a plain
// true.
TEST_F(BkpShares, EncryptedTest)
{
    EXPECT_EQ(1, checkIsEncryptShare("enc"));
    EXPECT_EQ(1, checkIsEncryptShare("locked"));
    EXPECT_EQ(0, checkIsEncryptShare("photo"));
    EXPECT_EQ(-1, checkIsEncryptShare("nosuch"));
    EXPECT_EQ(-1, checkIsEncryptShare(nullptr));
}

TEST_F(BkpShares, Reindex)
{
    const std::string queue = "/volume1/@eaDir/photo/KEST@file_index_queue";
    // The signs around the name are stripped, so this means the share photo. The request shows in
    // two places: one run of the index program with the share's path and a line in the share's
    // queue.
    EXPECT_EQ(0, KESTBkpShareReindex("@photo@"));
    EXPECT_EQ((std::vector<Strings>{{"-A", "/volume1/photo"}}), harness::FakeCalls(SZF_KESTINDEX));
    EXPECT_EQ("R:\n", harness::ReadFile(queue));
    // A locked encrypted share is left alone.
    EXPECT_EQ(0, KESTBkpShareReindex("locked"));
    // Still the one call from photo, so the locked share did not start the program.
    EXPECT_EQ(1u, harness::FakeCalls(SZF_KESTINDEX).size());
    EXPECT_EQ("", harness::ReadFile("/volume1/@eaDir/locked/KEST@file_index_queue"));
    EXPECT_EQ(-1, KESTBkpShareReindex("nosuch"));
    EXPECT_EQ(-1, KESTBkpShareReindex(nullptr));
    EXPECT_TRUE(harness::SyslogContains("Bad parameters!"));
}

// ---- the server address ----

TEST(BkpServerAddr, Table)
{
    harness::InstallSmbFakes();
    harness::WriteFile("/etc/hosts", "127.0.0.1 localhost\n10.0.0.5 srv\n10.0.0.7 mirror\n");
    harness::SmbScenario("match nmblookup -A 1.2.3.4\nout \\tSRV             <00> -         B <ACTIVE>\n"
                         "out \\tWORKGROUP       <00> - <GROUP> B <ACTIVE>\n"
                         "match nmblookup -A 10.0.0.7\nout Looking up status of 10.0.0.7\n"
                         "out \\tMIRROR-NAS-LONG-NAME <00> - B\n"
                         "match nmblookup -A *\nout \\tOTHER <00> - B <ACTIVE>\n");
    // Two things are checked per row: the address chosen and whether the tool ran at all. Text
    // that is not an IPv4 address must not end up on its command line, so those rows expect no run
    // and the resolver's answer.
    struct Case {
        const char *server, *addr;
        int size;
        int want;
        const char *first;  // the first entry after the call
        bool looksUp;       // nmblookup -A ran
        const char *why;
    } cases[] = {
        {"srv", "1.2.3.4", 4, 1, "1.2.3.4", true, "NetBIOS name equals the server: address kept"},
        {"SrV", "1.2.3.4", 4, 1, "1.2.3.4", true, "compared ignoring case"},
        {"srv", "9.9.9.9", 4, 1, "10.0.0.5", true, "another name: the resolver's count and address"},
        {"srv", "10.0.0.5", 4, 1, "10.0.0.5", true, "the resolver gives the remembered address"},
        {"nosuch", "9.9.9.9", 4, 1, "9.9.9.9", true, "the server does not resolve: address kept"},
        {"mirror-nas-long-", "10.0.0.7", 4, 1, "10.0.0.7", true, "a long name is read as 16 characters"},
        {"", "1.2.3.4", 4, 1, "1.2.3.4", false, "no name: the address"},
        {"srv", "", 4, 1, "10.0.0.5", false, "no address: the resolver"},
        {"srv", "1.2.3.4; reboot", 4, 1, "10.0.0.5", false, "no IPv4 text: never reaches the tool"},
        {"srv", "fe80::1", 4, 1, "10.0.0.5", false, "IPv6: never reaches the tool"},
        {"srv", "-A", 4, 1, "10.0.0.5", false, "an option: never reaches the tool"},
        {"", "", 4, 0, "", false, "neither"},
        {"srv", "1.2.3.4", 0, 0, "", false, "no room"},
    };
    for (const Case &c : cases) {
        // Installed afresh for each row, so that the check for recorded runs sees this row alone.
        harness::InstallSmbFakes();
        // Zeroed, so a call that writes no entry leaves the empty string that the last rows
        // expect.
        KESTHOSTADDR addrs[4] = {};
        EXPECT_EQ(c.want, KESTBkpServerAddrGet(c.server, c.addr, addrs, c.size)) << c.why;
        EXPECT_STREQ(c.first, addrs[0].szAddr) << c.why;
        EXPECT_EQ(c.looksUp, !harness::SmbCalls("nmblookup").empty()) << c.why;
    }
    EXPECT_EQ(0, KESTBkpServerAddrGet("srv", "1.2.3.4", nullptr, 4));
    // A tool that cannot run gives no name.
    unlink(harness::SmbToolPath("nmblookup").c_str());
    KESTHOSTADDR addrs[4] = {};
    // The address would be kept if the tool could confirm the name, as in the first row. Without
    // an answer the resolver decides, hence 10.0.0.5.
    EXPECT_EQ(1, KESTBkpServerAddrGet("srv", "1.2.3.4", addrs, 4));
    EXPECT_STREQ("10.0.0.5", addrs[0].szAddr);
    EXPECT_TRUE(harness::SyslogContains("nmblookup_r: popen error"));
}

}  // namespace
