/*
 * Calls the updater's progress, message, log and command functions and compares the exact file
 * contents, modes and return codes they leave. The tests work on fixed paths, so one that plants a
 * link or FIFO needs the name free beforehand. Time goes through files under KPLAT_DIR: a test
 * writes the clock file before it logs a line, and reads the sleeps file after a call to see which
 * pauses it asked for. Root's rights are needed, since files are put in /etc and /root and given
 * to another user.
 */
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/file.h"
#include "kest/plat_time.h"
#include "kest/updt.h"

TEST(Progress, LaterShorterTextLeavesOnlyBlanks)
{
    EXPECT_EQ(UPDTSetProgress('C', 100), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "C:100:      ");
    // Each write is the text plus six blanks, laid over the old bytes without shortening the file.
    // "C:100:" gives 12 bytes; "R:0:" then covers 10 of them, and the last two are still blanks
    // from before, so eight blanks follow it.
    EXPECT_EQ(UPDTSetProgress('R', 0), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "R:0:        ");
    EXPECT_EQ(UPDTSetProgress('C', -26), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "C:-26:      ");
}

TEST(Progress, RefusesSymlinksAndNonRegularFiles)
{
    harness::WriteFile("/etc/victim", "keep");
    ASSERT_EQ(symlink("/etc/victim", UPDT_PROGRESS_FILE), 0);
    EXPECT_EQ(UPDTSetProgress('A', 0), -1);
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "keep");

    // Nobody opens the other end of this FIFO, so an open that waited for a reader would hang the
    // test here.
    ASSERT_EQ(mkfifo(UPDT_MESSAGE_FILE, 0644), 0);
    EXPECT_EQ(UPDTSetMessage("extramsg", "x"), -1);
}

TEST(Progress, LockHeldElsewhereGivesUpWithoutBlocking)
{
    harness::WriteFile(UPDT_PROGRESS_FILE, "A:0:      ");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child opens the file itself because a flock belongs to the open file description; a
        // separate one makes the parent's attempts conflict with it.
        int fd = open(UPDT_PROGRESS_FILE, O_RDONLY);
        flock(fd, LOCK_EX);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c;
    // Blocks until the child has written its byte, which it does only after taking the lock.
    // Without this the parent could get the lock first.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Drops pauses recorded so far, so that the file counts only those of the calls below.
    unlink(KPLAT_DIR "/sleeps");

    // With 0 retries there is a single try and no pause, hence the empty sleeps file.
    EXPECT_EQ(UPDTWriteFileLocked(UPDT_PROGRESS_FILE, "P:10:      ", 0), -2);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), "");
    EXPECT_EQ(UPDTSetProgress('P', 10), -2);
    // 21 tries: a 337 microsecond pause before each of the 20 retries.
    std::string expected;
    // 20 pauses of 337 microseconds add up to 6740, so a held lock delays the caller by under 7 ms
    // of requested sleep.
    for (int i = 0; i < 20; ++i)
        expected += "u 337\n";
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), expected);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");

    kill(child, SIGKILL);
    // The kernel drops the lock when the killed child's descriptor closes; waiting for its end
    // makes sure that has happened before the next try.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(UPDTSetProgress('P', 10), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "P:10:      ");
}

TEST(Message, ShorterMessageLeavesNoTail)
{
    EXPECT_EQ(UPDTSetMessage("extramsg", "Please reboot the system and upgrade immediately."), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"Please reboot the system and upgrade immediately.\"");
    EXPECT_EQ(UPDTSetMessage("extramsg", "short"), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE), "extramsg=\"short\"");
    // Cut at 1023 characters.
    EXPECT_EQ(UPDTSetMessage("k", std::string(2000, 'v').c_str()), 0);
    // The limit covers the whole text, key and quotes included: uncut it would be 3 + 2000 + 1 =
    // 2004 characters.
    EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE).size(), 1023u);
}

TEST(UpdateLog, TimeStampedLinesFromThePlatformClock)
{
    setenv("TZ", "UTC", 1);
    tzset();
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");  // 2023-11-14 22:13:20 UTC
    UPDTLog("Start of the update...");
    // A null message adds no line: the expected text below holds only the other two.
    UPDTLog(nullptr);
    harness::WriteFile(KPLAT_DIR "/clock", "1700000061");
    // The message must be taken as plain text. Used as a printf format, "% d" in it would be a
    // conversion that reads a missing argument.
    UPDTLog("100% done");
    EXPECT_EQ(harness::ReadFile(UPDT_LOG_FILE),
              "2023/11/14 22:13:20\tStart of the update...\n"
              "2023/11/14 22:14:21\t100% done\n");
}

TEST(UpdateLog, TrimOnlyAboveTenThousandBytes)
{
    UPDTLogTrim();  // a missing log stays missing
    EXPECT_FALSE(harness::Exists(UPDT_LOG_FILE));
    harness::WriteFile(UPDT_LOG_FILE, std::string(10000, 'x'), 0640);
    UPDTLogTrim();
    EXPECT_EQ(harness::ReadFile(UPDT_LOG_FILE).size(), 10000u);
    // One byte over the limit empties the log completely instead of keeping its newest part, but
    // the file itself stays.
    harness::WriteFile(UPDT_LOG_FILE, std::string(10001, 'x'), 0640);
    UPDTLogTrim();
    EXPECT_TRUE(harness::Exists(UPDT_LOG_FILE));
    EXPECT_EQ(harness::ReadFile(UPDT_LOG_FILE), "");
}

TEST(Execute, ExitStatusDecides)
{
    struct Case {
        const char *cmd;
        int result;
        // The number logged follows the shell's convention: 128 + 9 = 137 for a death by SIGKILL,
        // 127 for a command not found.
        const char *log;  // expected log text, or nullptr
    } cases[] = {
        {"exit 0", 0, nullptr},
        {"true > /dev/null", 0, nullptr},
        {"exit 3", -1, "failed to execute cmd=[exit 3], ret = 3"},
        {"kill -KILL $$", -1, "failed to execute cmd=[kill -KILL $$], ret = 137"},
        {"/no/such/program", -1, "failed to execute cmd=[/no/such/program], ret = 127"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTExecute(c.cmd), c.result) << c.cmd;
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log)) << c.cmd;
            EXPECT_TRUE(harness::SyslogContains("updater_lib:")) << c.cmd;
        }
    }
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

// What anyone can plant in /tmp before the installer runs gets a clear failure
// and changes nothing: a dangling link, a link to a file of root's, a hard link
// to one, and a file another user made first.
TEST(Progress, PlantedTmpEntriesGetNowhere)
{
    ASSERT_EQ(mkdir("/root", 0700) == 0 || errno == EEXIST, true);
    struct Plant {
        const char *what;
        // Returns void because the ASSERT macros need it. A failed one leaves only the lambda, so
        // the lstat after the call is what stops the test when nothing was planted.
        std::function<void(const std::string &)> make;
        bool rewritable;  // what a key=value rewrite may replace (the name, not the file behind it)
    } plants[] = {
        {"dangling link", [](const std::string &p) {
             ASSERT_EQ(symlink("/root/created", p.c_str()), 0);
             ASSERT_EQ(lchown(p.c_str(), 1000, 1000), 0);
         }, false},
        {"root's dangling link", [](const std::string &p) { ASSERT_EQ(symlink("/root/created", p.c_str()), 0); },
         false},
        {"link to a file of root's", [](const std::string &p) {
             ASSERT_EQ(symlink("/root/secret", p.c_str()), 0);
             ASSERT_EQ(lchown(p.c_str(), 1000, 1000), 0);
         }, false},
        {"hard link to a file of root's", [](const std::string &p) {
             // Both names must be on one file system, or link() fails.
             ASSERT_EQ(link("/tmp/rootfile", p.c_str()), 0);
         }, true},
        {"file of another user", [](const std::string &p) { harness::WriteFile(p, "theirs", 0666, 1000, 1000); },
         true},
    };
    using Call = std::function<int(const std::string &)>;
    // The first two calls ignore the path because those setters have theirs built in; it is listed
    // so that the loop knows where to plant.
    const std::vector<std::tuple<const char *, std::string, Call>> writers = {
        {"progress", UPDT_PROGRESS_FILE, [](const std::string &) { return UPDTSetProgress('A', 5); }},
        {"locked message", UPDT_MESSAGE_FILE, [](const std::string &) { return UPDTSetMessage("extramsg", "hi"); }},
        {"message rewrite", UPDT_MESSAGE_FILE, [](const std::string &p) {
             return KLIBCFileSetKeyValue(p.c_str(), "extramsg", "hi", "%s=\"%s\"\n");
         }},
    };
    for (const Plant &plant : plants) {
        for (const auto &[name, path, call] : writers) {
            SCOPED_TRACE(std::string(plant.what) + " at " + path + ", " + name);
            harness::WriteFile("/root/secret", "password=hunter2\n", 0644);
            harness::WriteFile("/tmp/rootfile", "keep\n", 0644);
            // Each pair starts afresh: a target created or an entry replaced by the previous
            // writer would spoil the checks of this one.
            unlink("/root/created");
            unlink(path.c_str());
            plant.make(path);
            struct stat before {};
            ASSERT_EQ(lstat(path.c_str(), &before), 0);
            const bool rewrite = std::string(name) == "message rewrite";
            int rc = call(path);
            // The files behind the plant are untouched in every case.
            EXPECT_EQ(harness::ReadFile("/root/secret"), "password=hunter2\n");
            EXPECT_EQ(harness::ReadFile("/tmp/rootfile"), "keep\n");
            EXPECT_FALSE(harness::Exists("/root/created"));
            if (rewrite && plant.rewritable) {
                // The rewrite puts a new file at the name; the planted one stays as it was.
                EXPECT_EQ(rc, 1);
                continue;
            }
            EXPECT_EQ(rc, -1);
            struct stat after {};
            // lstat looks at the planted entry itself; stat would follow a link and fail on a
            // dangling one.
            ASSERT_EQ(lstat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);  // still the plant
            // Only the other user's file gets here: links are not regular files to lstat, and the
            // hard link's content was checked through /tmp/rootfile.
            if (S_ISREG(after.st_mode) && after.st_uid == 1000) {
                EXPECT_EQ(harness::ReadFile(path), "theirs");
            }
        }
    }
}

// Created under umask 0, the progress and message files are not world-writable.
TEST(Progress, CreatedFilesAreNotWorldWritable)
{
    // With no bits masked off, the modes seen below come from the updater's own code.
    umask(0);
    ASSERT_EQ(UPDTSetProgress('A', 0), 0);
    ASSERT_EQ(UPDTSetMessage("extramsg", "hi"), 0);
    for (const char *szPath : {UPDT_PROGRESS_FILE, UPDT_MESSAGE_FILE}) {
        struct stat st {};
        ASSERT_EQ(stat(szPath, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << szPath;
    }
    // The file has to be gone so that the key=value rewrite creates it and shows the mode it
    // chooses by itself.
    unlink(UPDT_MESSAGE_FILE);
    ASSERT_EQ(KLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", "hi", "%s=\"%s\"\n"), 1);
    struct stat st {};
    ASSERT_EQ(stat(UPDT_MESSAGE_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}
