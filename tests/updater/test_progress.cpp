#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt.h"

TEST(Progress, LaterShorterTextLeavesOnlyBlanks)
{
    EXPECT_EQ(UPDTSetProgress('C', 100), 0);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "C:100:      ");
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
        int fd = open(UPDT_PROGRESS_FILE, O_RDONLY);
        flock(fd, LOCK_EX);
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    unlink(KPLAT_DIR "/sleeps");

    EXPECT_EQ(UPDTWriteFileLocked(UPDT_PROGRESS_FILE, "P:10:      ", 0), -2);
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), "");
    EXPECT_EQ(UPDTSetProgress('P', 10), -2);
    // 21 tries: a 337 microsecond pause before each of the 20 retries.
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "u 337\n";
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/sleeps"), expected);
    EXPECT_EQ(harness::ReadFile(UPDT_PROGRESS_FILE), "A:0:      ");

    kill(child, SIGKILL);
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
    EXPECT_EQ(harness::ReadFile(UPDT_MESSAGE_FILE).size(), 1023u);
}

TEST(UpdateLog, TimeStampedLinesFromThePlatformClock)
{
    setenv("TZ", "UTC", 1);
    tzset();
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");  // 2023-11-14 22:13:20 UTC
    UPDTLog("Start of the update...");
    UPDTLog(nullptr);
    harness::WriteFile(KPLAT_DIR "/clock", "1700000061");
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
