// Files the library creates, and links and names planted in its way: modes that
// never depend on the umask, creation that is whole or nothing and never goes
// through a link, the protected-symlinks rule for rewrites, keys that cannot
// smuggle in an '=', and no configuration value in a failure's log line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "call_within.h"
#include "file_test_helpers.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/proc.h"
#include "kest/szhash.h"
#include "kill_point.h"

namespace {

const std::string kDir = "/etc/kvcreate";

using filetest::DirNames;
using filetest::Hash;

struct Creator {
    const char *name;
    std::function<int(const char *)> call; // the path to create
    int ok;                                // its result on success
    mode_t mode;
    const char *content;
};

// Every function that creates a missing file.
std::vector<Creator> Creators()
{
    return {
        {"SetKeyValue", [](const char *f) { return KLIBCFileSetKeyValue(f, "k", "v", nullptr); }, 1, 0644,
         "k=v\n"},
        {"SetKeys", [](const char *f) { Hash h{{"k", "v"}}; return KLIBCFileSetKeys(f, h.p, nullptr, nullptr); },
         1, 0644, "k=v\n"},
        {"AddLine append", [](const char *f) { return KLIBCFileAddLine(f, nullptr, "k=v", 0x200); }, 1, 0644,
         "k=v\n"},
        {"AddLine top", [](const char *f) { return KLIBCFileAddLine(f, nullptr, "k=v", 0); }, 1, 0644, "k=v\n"},
        {"SetLine", [](const char *f) { return KLIBCFileSetLine(f, "k=", "k=v", 0); }, 1, 0644, "k=v\n"},
        {"AddSection", [](const char *f) { Hash h{{"k", "v"}}; return KLIBCFileAddSection(f, "s", h.p, nullptr); },
         1, 0644, "\n[s]\nk=v\n"},
        {"Touch", [](const char *f) { return KLIBCFileTouch(f); }, 0, 0644, ""},
        {"Truncate", [](const char *f) { KLIBCFileTruncate(f); return 0; }, 0, 0644, ""},
        {"ErrLogSet", [](const char *f) { return KLIBCErrLogSet(f, "k=v"); }, 0, 0600, "k=v\n"},
        {"PidFileWrite", [](const char *f) { return KLIBCProcPidFileWrite(f); }, 0, 0644, nullptr},
    };
}

} // namespace

// Under umask 0 every new file gets its fixed mode: none is world-writable.
TEST(FileCreate, ModesDoNotDependOnTheUmask)
{
    umask(0);
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    for (const Creator &c : Creators()) {
        SCOPED_TRACE(c.name);
        const std::string f = kDir + "/new";
        unlink(f.c_str());
        EXPECT_EQ(c.call(f.c_str()), c.ok);
        struct stat st{};
        ASSERT_EQ(lstat(f.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, 0u);
        if (c.content) {
            EXPECT_EQ(harness::ReadFile(f), c.content);
        }
        EXPECT_EQ(DirNames(kDir), std::set<std::string>{"new"}); // no temporary file left
    }
}

// A dangling link is never written through, wherever it is: the creation fails
// and nothing appears where the link points.
TEST(FileCreate, DanglingLinkIsNotWrittenThrough)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    const std::string f = kDir + "/link", target = kDir + "/nowhere";
    ASSERT_EQ(symlink(target.c_str(), f.c_str()), 0);
    for (const Creator &c : Creators()) {
        SCOPED_TRACE(c.name);
        KLIBCErrSetCode(0);
        int rc = c.call(f.c_str());
        const std::string name = c.name;
        if (name != "Truncate") { // which answers nothing
            EXPECT_EQ(rc, -1);
        }
        if (name != "Touch" && name != "Truncate" && name != "PidFileWrite") { // no error record
            EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
        }
        EXPECT_FALSE(harness::Exists(target));
        struct stat st{};
        ASSERT_EQ(lstat(f.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(DirNames(kDir), std::set<std::string>{"link"});
    }
}

// A process killed while it creates a file leaves it missing or whole, never
// empty or half-written.
TEST(FileCreate, KilledCreationLeavesNoPartialFile)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    const std::string f = kDir + "/test.conf";
    std::string value(3000, 'v');
    const std::string whole = "k=" + value + "\n";
    std::mt19937 rng(4242);
    int missing = 0, complete = 0, kills = 0;
    // The kill comes within a window that widens while no creation finished:
    // an emulated or loaded machine may need far longer than 2 ms for one.
    unsigned maxDelay = 2000;
    for (int kill_no = 0; kill_no < 1000 && (kill_no < 300 || missing == 0 || complete == 0); ++kill_no) {
        if (complete == 0 && kill_no > 0 && kill_no % 25 == 0 && maxDelay < 512000) maxDelay *= 2;
        ++kills;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                unlink(f.c_str());
                if (KLIBCFileSetKeyValue(f.c_str(), "k", value.c_str(), nullptr) != 1) _exit(3);
            }
        }
        usleep(std::uniform_int_distribution<unsigned>(200, maxDelay)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child's creation failed";
        if (!harness::Exists(f)) {
            ++missing;
        } else {
            ASSERT_EQ(harness::ReadFile(f), whole) << "after kill " << kill_no;
            ++complete;
        }
    }
    EXPECT_GT(missing, 0);
    EXPECT_GT(complete, 0);
    // A leftover temporary file goes with the next rewrite.
    ASSERT_EQ(KLIBCFileSetKeyValue(f.c_str(), "k", "1", nullptr), 1);
    EXPECT_EQ(DirNames(kDir), std::set<std::string>{"test.conf"});
    std::printf("%d kills: %d left no file, %d a whole one\n", kills, missing, complete);
}

// fn behind the filter that refuses every system call newer than the
// appliance's kernel, for the kill harness's child (2 when it cannot be set).
static std::function<int()> OnOldKernel(const std::function<int()> &fn)
{
    return [fn] { return harness::FailNewSystemCalls() ? fn() : 2; };
}

// On the appliance's kernel a new file is published by a link and its
// temporary name removed after. Killed at each of its file changes, then run
// again as a step does (it makes the file only where it is missing) after
// any other rewrite (of another file, in another folder): the folder holds
// the file whole, once, with no second name.
TEST(FileCreate, KilledPublishOnOldKernelLeavesNoSecondName)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    const std::string f = kDir + "/new.conf";
    auto step = OnOldKernel([&] {
        struct stat st;
        return lstat(f.c_str(), &st) == 0 || KLIBCFileSetKeyValue(f.c_str(), "k", "v", nullptr) == 1 ? 0 : 1;
    });
    auto other = OnOldKernel([] { return KLIBCFileSetKeyValue("/root/other.conf", "k", "v", nullptr) == 1 ? 0 : 1; });
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at file change " + std::to_string(n));
        std::filesystem::remove_all(kDir);
        ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
        bool finished = false, rerun = false;
        ASSERT_GE(harness::RunKilledAt(step, n, &finished), 0);
        ASSERT_GE(harness::RunKilledAt(other, 0, &rerun), 0);
        ASSERT_GE(harness::RunKilledAt(step, 0, &rerun), 0);
        EXPECT_TRUE(rerun);
        EXPECT_EQ(DirNames(kDir), std::set<std::string>{"new.conf"});
        EXPECT_EQ(harness::ReadFile(f), "k=v\n");
        struct stat st{};
        EXPECT_EQ(lstat(f.c_str(), &st) == 0 ? st.st_nlink : 0u, 1u);
        if (finished) break;
        ASSERT_LT(n, 40);
    }
}

// A publish on the appliance's kernel killed after its record, in a folder
// another user may write, whose temporary went meanwhile (a /tmp cleared at
// boot) and whose name that user took: what they put there is theirs, so the
// next rewrite of any file neither removes it nor keeps the record for good
// (every later rewrite would read that folder again).
TEST(FileCreate, RecordedPublishNameTakenByUserKept)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    const std::string f = kDir + "/new.conf";
    auto publish = OnOldKernel([&] { return KLIBCFileSetKeyValue(f.c_str(), "k", "v", nullptr) == 1 ? 0 : 1; });
    auto other = OnOldKernel([] { return KLIBCFileSetKeyValue("/root/other.conf", "k", "v", nullptr) == 1 ? 0 : 1; });
    for (char kind : {'f', 'l'}) {
        SCOPED_TRACE(kind == 'f' ? "their file" : "their link");
        // The first kill that leaves the record: the temporary beside it.
        std::string tmp;
        for (long n = 1; tmp.empty(); ++n) {
            ASSERT_LT(n, 40);
            std::filesystem::remove_all(kDir);
            std::filesystem::remove_all("/var/spool/kest-publish");
            ASSERT_EQ(mkdir(kDir.c_str(), 01777), 0);
            ASSERT_EQ(chmod(kDir.c_str(), 01777), 0);
            bool finished = false;
            ASSERT_GE(harness::RunKilledAt(publish, n, &finished), 0);
            ASSERT_FALSE(finished) << "no kill left a record";
            if (DirNames("/var/spool/kest-publish").size() == 1 && DirNames(kDir).size() == 1)
                tmp = kDir + "/" + *DirNames(kDir).begin();
        }
        ASSERT_EQ(unlink(tmp.c_str()), 0);
        if (kind == 'f') {
            harness::WriteFile(tmp, "theirs\n", 0644, 1000, 1000);
        } else {
            ASSERT_EQ(symlink("/etc/passwd", tmp.c_str()), 0);
        }
        ASSERT_EQ(lchown(tmp.c_str(), 1000, 1000), 0);
        bool done = false;
        ASSERT_GE(harness::RunKilledAt(other, 0, &done), 0);
        EXPECT_TRUE(done);
        struct stat st{};
        EXPECT_EQ(lstat(tmp.c_str(), &st), 0) << "their entry was removed";
        if (kind == 'f') {
            EXPECT_EQ(harness::ReadFile(tmp), "theirs\n");
        }
        EXPECT_EQ(DirNames("/var/spool/kest-publish").size(), 0u) << "the record stays";
    }
}

// A link in a sticky, world-writable folder is followed only when it is the
// caller's or the folder owner's; elsewhere links keep working for rewrites.
// The writers that write in place follow none.
TEST(FileRewrite, ProtectedSymlinksRule)
{
    ASSERT_EQ(mkdir("/root", 0700) == 0 || errno == EEXIST, true);
    harness::WriteFile("/root/secret", "password=hunter2\n", 0644);
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir("/tmp/shared", 01777), 0);
    ASSERT_EQ(chmod("/tmp/shared", 01777), 0);
    ASSERT_EQ(chown("/tmp/shared", 1000, 1000), 0);
    struct Case {
        const char *what;
        std::string link;
        uid_t owner;
        bool followed;
    } cases[] = {
        {"another user's link in /tmp", "/tmp/update.message", 1000, false},
        {"root's link in /tmp", "/tmp/update.message", 0, true},
        {"another user's link in /etc", kDir + "/link", 1000, true},
        {"the folder owner's link in a sticky folder of theirs", "/tmp/shared/link", 1000, true},
        {"a third user's link in that folder", "/tmp/shared/link", 2000, false},
    };
    using Call = std::function<int(const char *)>;
    struct Writer {
        const char *name;
        Call call;
        bool inPlace; // writes in place: follows no link at all (FileInPlace)
    };
    const std::vector<Writer> writers = {
        {"SetKeyValue", [](const char *f) { return KLIBCFileSetKeyValue(f, "extramsg", "x", "%s=\"%s\"\n"); }, false},
        {"RemoveKey", [](const char *f) { return KLIBCFileRemoveKey(f, "password"); }, false},
        {"AddLine append", [](const char *f) { return KLIBCFileAddLine(f, nullptr, "x=1", 0x200); }, true},
        {"AddSection", [](const char *f) { Hash h{{"k", "v"}}; return KLIBCFileAddSection(f, "s", h.p, nullptr); },
         true},
        {"ErrLogSet", [](const char *f) { return KLIBCErrLogSet(f, "x"); }, true},
        {"Truncate", [](const char *f) { KLIBCFileTruncate(f); return harness::ReadFile("/root/secret").empty() ? 0 : -1; },
         true},
    };
    for (const Case &c : cases) {
        for (const auto &[name, call, inPlace] : writers) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            harness::WriteFile("/root/secret", "password=hunter2\n", 0644);
            unlink(c.link.c_str());
            ASSERT_EQ(symlink("/root/secret", c.link.c_str()), 0);
            ASSERT_EQ(lchown(c.link.c_str(), c.owner, c.owner), 0);
            KLIBCErrSetCode(0);
            int rc = call(c.link.c_str());
            if (c.followed && !inPlace) {
                EXPECT_GE(rc, 0);
                continue;
            }
            EXPECT_EQ(rc, -1);
            if (std::string(name) != "Truncate") {
                EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
            }
            EXPECT_EQ(harness::ReadFile("/root/secret"), "password=hunter2\n");
            struct stat st{};
            ASSERT_EQ(lstat(c.link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)); // not replaced by a copy of the secret
            const std::string dir = c.link.substr(0, c.link.rfind('/'));
            for (const std::string &n : DirNames(dir)) { // no copy of the secret beside the link
                if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    EXPECT_EQ(harness::ReadFile(dir + "/" + n).find("hunter2"), std::string::npos) << n;
                }
            }
        }
    }
}

// A key holding '=' would move the split between key and value: every key
// writer refuses it and leaves the file alone.
TEST(FileKeys, KeyWithEqualsIsRefused)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    const std::string f = kDir + "/test.conf";
    const std::string before = "a=1\n[s]\nk=1\n";
    using Call = std::function<int()>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"SetKeyValue", [&] { return KLIBCFileSetKeyValue(f.c_str(), "admin=1#", "x", nullptr); }},
        {"SetKeys", [&] { Hash h{{"b", "2"}, {"admin=1#", "x"}}; return KLIBCFileSetKeys(f.c_str(), h.p, nullptr, nullptr); }},
        {"SetSectionValue", [&] { return KLIBCFileSetSectionValue(f.c_str(), "s", "admin=1#", "x", "%s=%s\n"); }},
        {"SetSection", [&] { Hash h{{"admin=1#", "x"}}; return KLIBCFileSetSection(f.c_str(), "s", nullptr, h.p, nullptr); }},
        {"AddSection", [&] { Hash h{{"admin=1#", "x"}}; return KLIBCFileAddSection(f.c_str(), "t", h.p, nullptr); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        harness::WriteFile(f, before);
        KLIBCErrSetCode(0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
        EXPECT_EQ(harness::ReadFile(f), before);
    }
}

// A write failing in the middle of KLIBCFileSetKeys logs the key of the line,
// never the line: its value may be a password.
TEST(FileSetKeys, FailureLogsTheKeyOnly)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    ASSERT_EQ(mount("none", kDir.c_str(), "tmpfs", 0, "size=160k"), 0);
    const std::string f = kDir + "/test.conf";
    std::string text;
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += "key" + std::to_string(i) + "=secret-value-" + std::to_string(i) + "\n";
    harness::WriteFile(f, text);
    Hash set{{"key0", "new"}};
    EXPECT_EQ(KLIBCFileSetKeys(f.c_str(), set.p, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_WRITE_FAILED));
    EXPECT_EQ(harness::ReadFile(f), text);
    bool logged = false;
    for (const std::string &line : harness::SyslogLines()) {
        EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
        if (line.find("KLIBILineKeyMoveHash2File() failed! szBuf=key") != std::string::npos &&
            line.find(", szFormat=%s=%s") != std::string::npos)
            logged = true;
    }
    EXPECT_TRUE(logged);
    ASSERT_EQ(umount(kDir.c_str()), 0);
}

// A FIFO, a device or a folder at a file's name is no configuration file:
// every reader and writer answers -1 at once (a FIFO opened for reading would
// wait for a writer for good) and leaves the entry as it is.
TEST(FileCreate, NoReaderOrWriterWaitsOnAFifo)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    const std::string f = kDir + "/planted";
    struct Result {
        int rc;
        unsigned err;
    };
    using Call = std::function<int(const char *)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"GetKeyValue", [](const char *p) { char b[64]; return KLIBCFileGetKeyValue(p, "k", b, sizeof b, 0); }},
        {"GetKeys", [](const char *p) { Hash h; return KLIBCFileGetKeys(p, nullptr, &h.p, "="); }},
        {"GetPair", [](const char *p) { Hash h; return KLIBCFileGetPair(p, &h.p); }},
        {"GetLine", [](const char *p) { char b[64]; return KLIBCFileGetLine(p, "k", b, sizeof b, 0); }},
        {"ReadLines", [](const char *p) {
             KLIBSZLIST *l = KLIBCSzListAlloc(0);
             int rc = KLIBCFileReadLines(p, &l);
             KLIBCSzListFree(l);
             return rc;
         }},
        {"EnumSection", [](const char *p) {
             KLIBSZLIST *l = KLIBCSzListAlloc(0);
             int rc = KLIBCFileEnumSection(p, &l);
             KLIBCSzListFree(l);
             return rc;
         }},
        {"GetSection", [](const char *p) { Hash h; return KLIBCFileGetSection(p, "s", &h.p); }},
        {"GetSectionValue", [](const char *p) { char b[64]; return KLIBCFileGetSectionValue(p, "s", "k", b, sizeof b); }},
        {"SetKeyValue", [](const char *p) { return KLIBCFileSetKeyValue(p, "k", "v", nullptr); }},
        {"SetKeys", [](const char *p) { Hash h{{"k", "v"}}; return KLIBCFileSetKeys(p, h.p, nullptr, nullptr); }},
        {"RemoveKey", [](const char *p) { return KLIBCFileRemoveKey(p, "k"); }},
        {"AddLine append", [](const char *p) { return KLIBCFileAddLine(p, nullptr, "k=v", 0x200); }},
        {"AddLine top", [](const char *p) { return KLIBCFileAddLine(p, nullptr, "k=v", 0); }},
        {"SetLine", [](const char *p) { return KLIBCFileSetLine(p, "k=", "k=v", 0); }},
        {"RemoveLine", [](const char *p) { return KLIBCFileRemoveLine(p, "k=v"); }},
        {"AddSection", [](const char *p) { Hash h{{"k", "v"}}; return KLIBCFileAddSection(p, "s", h.p, nullptr); }},
        {"SetSection", [](const char *p) { Hash h{{"k", "v"}}; return KLIBCFileSetSection(p, "s", nullptr, h.p, nullptr); }},
        {"SetSectionValue", [](const char *p) { return KLIBCFileSetSectionValue(p, "s", "k", "v", "%s=%s\n"); }},
        {"RemoveSection", [](const char *p) { return KLIBCFileRemoveSection(p, "s"); }},
        {"ErrLogSet", [](const char *p) { return KLIBCErrLogSet(p, "k=v"); }},
        {"PidFileRead", [](const char *p) { return KLIBCProcPidFileRead(p) == -1 ? -1 : 0; }},
    };
    struct Planted {
        const char *what;
        std::function<void()> make;
        mode_t type;
    } planted[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, S_IFIFO},
        {"a character device", [&] { ASSERT_EQ(mknod(f.c_str(), S_IFCHR | 0644, makedev(1, 5)), 0); }, S_IFCHR},
        {"a link to a FIFO", [&] {
             ASSERT_EQ(mkfifo((kDir + "/fifo").c_str(), 0644), 0);
             ASSERT_EQ(symlink("fifo", f.c_str()), 0);
         }, S_IFLNK},
    };
    for (const Planted &p : planted) {
        for (const auto &[name, call] : calls) {
            SCOPED_TRACE(std::string(p.what) + ", " + name);
            std::system(("rm -rf " + kDir + "/*").c_str());
            p.make();
            auto r = harness::CallWithin(10, [&] {
                KLIBCErrSetCode(0);
                return Result{call(f.c_str()), KLIBCErrGet()};
            });
            ASSERT_TRUE(r.has_value()) << "blocked";
            EXPECT_EQ(r->rc, -1);
            const std::string n = name;
            if (n == "GetSectionValue") { // it answers for the section
                EXPECT_EQ(r->err, unsigned(ERR_SECTION));
            } else if (n != "PidFileRead") { // no error record
                EXPECT_EQ(r->err, unsigned(ERR_OPEN_FAILED));
            }
            struct stat st{};
            ASSERT_EQ(lstat(f.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, p.type);
            EXPECT_LE(DirNames(kDir).size(), 2u); // nothing beside it
        }
    }
}

// The writers that change a file in place (append, cut) never follow a link at
// the name, wherever it is and whoever made it: what the link points at stays
// as it was, the link stays, and one log line names the path. A FIFO, or a
// link to one, is refused the same way, at once.
TEST(FileInPlace, LinksAndFifosAreNeverWrittenThrough)
{
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    const std::string target = kDir + "/shadow";
    const std::string content = "root:$1$salt$hash:1:0:99999:7:::\n";
    using Call = std::function<int(const char *)>;
    const std::vector<std::pair<const char *, Call>> writers = {
        {"AddLine append", [](const char *f) { return KLIBCFileAddLine(f, nullptr, "x::1:0:99999:7:::", 0x200); }},
        {"AddSection", [](const char *f) { Hash h{{"k", "v"}}; return KLIBCFileAddSection(f, "s", h.p, nullptr); }},
        {"ErrLogSet", [](const char *f) { return KLIBCErrLogSet(f, "x"); }},
        {"Truncate", [](const char *f) { KLIBCFileTruncate(f); return -1; }},
    };
    struct Planted {
        const char *what;
        std::string name;
        std::function<void(const std::string &)> make;
        mode_t type;
    } planted[] = {
        {"a link in /etc", kDir + "/name", [&](const std::string &n) { ASSERT_EQ(symlink(target.c_str(), n.c_str()), 0); },
         S_IFLNK},
        {"root's link in /tmp", "/tmp/inplace.name",
         [&](const std::string &n) { ASSERT_EQ(symlink(target.c_str(), n.c_str()), 0); }, S_IFLNK},
        {"a relative link", kDir + "/name", [](const std::string &n) { ASSERT_EQ(symlink("shadow", n.c_str()), 0); },
         S_IFLNK},
        {"a dangling link", kDir + "/name",
         [&](const std::string &n) { ASSERT_EQ(symlink((kDir + "/none").c_str(), n.c_str()), 0); }, S_IFLNK},
        {"a FIFO", kDir + "/name", [](const std::string &n) { ASSERT_EQ(mkfifo(n.c_str(), 0644), 0); }, S_IFIFO},
    };
    for (const Planted &p : planted) {
        for (const auto &[name, call] : writers) {
            SCOPED_TRACE(std::string(p.what) + ", " + name);
            harness::WriteFile(target, content, 0640);
            unlink(p.name.c_str());
            p.make(p.name);
            const size_t logFrom = harness::SyslogLines().size();
            struct Result {
                int rc;
                unsigned err;
            };
            auto r = harness::CallWithin(10, [&] {
                KLIBCErrSetCode(0);
                return Result{call(p.name.c_str()), KLIBCErrGet()};
            });
            ASSERT_TRUE(r.has_value()) << "blocked";
            EXPECT_EQ(r->rc, -1);
            if (std::string(name) != "Truncate") {
                EXPECT_EQ(r->err, unsigned(ERR_OPEN_FAILED));
            }
            EXPECT_EQ(harness::ReadFile(target), content);
            EXPECT_FALSE(harness::Exists(kDir + "/none"));
            struct stat st{};
            ASSERT_EQ(lstat(p.name.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, p.type);
            const std::vector<std::string> lines = harness::SyslogLines();
            size_t naming = 0;
            for (size_t i = logFrom; i < lines.size(); ++i) naming += lines[i].find(p.name) != std::string::npos;
            EXPECT_EQ(naming, 1u);
            EXPECT_EQ(DirNames(kDir).size(), p.name.rfind(kDir, 0) == 0 ? 2u : 1u); // nothing beside them
            unlink(p.name.c_str());
        }
    }
}

// An append in place killed at each of its writes (a line longer than the
// stream's buffer takes several), then another append: the file holds the old
// text and each line whole or not at all, never a cut line.
TEST(FileAppend, KilledAppendLeavesNoCutLine)
{
    const std::string file = "/etc/append.conf", old = "a=1\nb=2\n", line(20000, 'x'), next = "c=3";
    const auto append = [&] { return KLIBCFileAddLine(file.c_str(), nullptr, line.c_str(), KLIB_FILE_INSERT_AFTER) == 1 ? 0 : 1; };
    harness::WriteFile(file, old);
    bool finished = false;
    const long total = harness::RunKilledAt(append, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    long wrong = 0;
    for (long n = 1; n <= total; ++n) {
        harness::WriteFile(file, old);
        harness::RunKilledAt(append, n, &finished);
        ASSERT_EQ(1, KLIBCFileAddLine(file.c_str(), nullptr, next.c_str(), KLIB_FILE_INSERT_AFTER));
        const std::string got = harness::ReadFile(file);
        const bool ok = got == old + next + "\n" || got == old + line + "\n" + next + "\n";
        wrong += !ok;
        EXPECT_TRUE(ok) << "killed at file change " << n << " of " << total << ": " << got.size() << " bytes";
    }
    std::printf("append: %ld of %ld kill points left a cut line\n", wrong, total);
}
