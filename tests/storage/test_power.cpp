// Power schedules, the BIOS device's answers and the signals to holvid.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "holvid_fixture.h"
#include "kest/plat_bios.h"
#include "kest/plat_time.h"
#include "kest/power.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

const char *kSched = "/etc/power_sched.conf";

std::vector<uint8_t> Get(int isOff, int max)
{
    std::vector<uint8_t> v(4 * size_t(max) + 4, 0xEE);
    int n = KESTPowerScheduleGet(isOff, max, v.data());
    if (n < 0) return {0xFF, 0xFF};
    v.resize(4 * size_t(n));
    v.push_back(0xEE); // nothing written past the count
    return v;
}

std::vector<std::string> TmpEntries()
{
    std::vector<std::string> names;
    if (DIR *d = opendir("/tmp")) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace

TEST(PowerSchedule, EncodesBothSectionsAndReadsThemBack)
{
    harness::WriteFile(kSched, "", 0600, 0, 0);
    unlink(kSched); // no file yet: the first write creates it with both sections
    auto before = TmpEntries();
    // {1, 0x7F, 23, 59} and {0, 1, 8, 30}; a mask of 0xFF is cut to 7 bits.
    const uint8_t on[] = {1, 0x7F, 23, 59, 0, 0x01, 8, 30, 1, 0xFF, 0, 0};
    EXPECT_EQ(KESTPowerScheduleSet(0, 3, on), 3);
    EXPECT_EQ(harness::ReadFile(kSched),
              "[Power On schedule]\n25106235\n67614\n" + std::to_string(0x017F0000) +
                  "\n[Power Off schedule]\n");
    struct stat st;
    ASSERT_EQ(stat(kSched, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(Get(0, 10), (std::vector<uint8_t>{1, 0x7F, 23, 59, 0, 1, 8, 30, 1, 0x7F, 0, 0, 0xEE}));
    EXPECT_EQ(Get(1, 10), (std::vector<uint8_t>{0xEE})); // an empty section: 0 entries

    // Replacing the off schedule keeps the on schedule, and the file's mode.
    chmod(kSched, 0600);
    const uint8_t off[] = {1, 0x3E, 22, 0};
    EXPECT_EQ(KESTPowerScheduleSet(1, 1, off), 4);
    EXPECT_EQ(harness::ReadFile(kSched), "[Power On schedule]\n25106235\n67614\n" +
                                             std::to_string(0x017F0000) + "\n[Power Off schedule]\n" +
                                             std::to_string(0x013E1600) + "\n");
    ASSERT_EQ(stat(kSched, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Setting an empty schedule writes its header only.
    EXPECT_EQ(KESTPowerScheduleSet(0, 0, nullptr), 1);
    EXPECT_EQ(harness::ReadFile(kSched),
              "[Power On schedule]\n[Power Off schedule]\n" + std::to_string(0x013E1600) + "\n");
    // No temporary file of a fixed name, no copy left in /tmp.
    EXPECT_EQ(TmpEntries(), before);
}

TEST(PowerSchedule, ReadingTable)
{
    struct Case {
        const char *text;
        int isOff;
        int max;
        std::vector<uint8_t> want; // {0xFF, 0xFF}: -1
    } cases[] = {
        // a stored schedule, read most significant byte first
        {"[Power On schedule]\n25106235\n", 0, 10, {1, 0x7F, 23, 59}},
        // bytes taken apart unmasked
        {"[Power On schedule]\n4294967295\n", 0, 10, {0xFF, 0xFF, 0xFF, 0xFF}},
        // beyond 32 bits, a sign, no leading digit, blanks first: skipped
        {"[Power On schedule]\n4294967296\n-5\nabc\n 7\n\n+3\n9\n", 0, 10, {0, 0, 0, 9}},
        // trailing text after the digits is ignored; CRLF lines read
        {"[Power On schedule]\r\n12x\r\n258\r\n", 0, 10, {0, 0, 0, 12, 0, 0, 1, 2}},
        // max cuts the list
        {"[Power On schedule]\n1\n2\n3\n", 0, 2, {0, 0, 0, 1, 0, 0, 0, 2}},
        {"[Power On schedule]\n1\n", 0, 0, {}},
        // the next section ends the entries
        {"[Power On schedule]\n1\n[Power Off schedule]\n2\n", 0, 10, {0, 0, 0, 1}},
        {"[Power On schedule]\n1\n[Power Off schedule]\n2\n", 1, 10, {0, 0, 0, 2}},
        {"[Power On schedule]\n1\n[other]\n2\n", 0, 10, {0, 0, 0, 1}},
        // entries before any header belong to no section
        {"5\n[Power Off schedule]\n6\n", 1, 10, {0, 0, 0, 6}},
        // a header with blanks after it still matches; other names do not
        {"[Power Off schedule]  \n6\n", 1, 10, {0, 0, 0, 6}},
        {"[Power Off schedule2]\n6\n", 1, 10, {0xFF, 0xFF}},
        {"[power off schedule]\n6\n", 1, 10, {0xFF, 0xFF}},
        // a missing section
        {"[Power On schedule]\n1\n", 1, 10, {0xFF, 0xFF}},
        {"", 0, 10, {0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        harness::WriteFile(kSched, c.text);
        std::vector<uint8_t> want = c.want;
        if (want != std::vector<uint8_t>{0xFF, 0xFF}) want.push_back(0xEE);
        EXPECT_EQ(Get(c.isOff, c.max), want) << c.text << " off=" << c.isOff << " max=" << c.max;
    }
    unlink(kSched);
    EXPECT_EQ(Get(0, 10), (std::vector<uint8_t>{0xFF, 0xFF}));
    // Arguments: NULL entries with room for some, a negative max.
    harness::WriteFile(kSched, "[Power On schedule]\n1\n");
    EXPECT_EQ(KESTPowerScheduleGet(0, 1, nullptr), -1);
    EXPECT_EQ(KESTPowerScheduleGet(0, 0, nullptr), 0);
    uint8_t e[4];
    EXPECT_EQ(KESTPowerScheduleGet(0, -1, e), -1);
}

TEST(PowerSchedule, SetKeepsAtMostAHundredOfTheOtherSchedule)
{
    std::string text = "[Power On schedule]\n";
    // entries {0, 0, i / 60, i % 60}, which write back as they were read
    auto entry = [](int i) { return std::to_string((i / 60) << 8 | (i % 60)) + "\n"; };
    for (int i = 0; i < 150; ++i) text += entry(i);
    text += "[Power Off schedule]\n77\n";
    harness::WriteFile(kSched, text);
    const uint8_t off[] = {0, 1, 2, 3};
    EXPECT_EQ(KESTPowerScheduleSet(1, 1, off), 101);
    std::string want = "[Power On schedule]\n";
    for (int i = 0; i < 100; ++i) want += entry(i);
    want += "[Power Off schedule]\n" + std::to_string(0x00010203) + "\n";
    EXPECT_EQ(harness::ReadFile(kSched), want);

    // Refused arguments leave the file as it was.
    EXPECT_EQ(KESTPowerScheduleSet(0, 1, nullptr), -1);
    EXPECT_EQ(KESTPowerScheduleSet(0, -1, off), -1);
    EXPECT_EQ(harness::ReadFile(kSched), want);
    FILE *fp = fopen("/dev/full", "we");
    ASSERT_NE(fp, nullptr);
    setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_EQ(PowerScheduleSectionWrite(fp, 0, 1, off), -1);
    fclose(fp);
    EXPECT_EQ(PowerScheduleSectionWrite(nullptr, 0, 0, nullptr), -1);
}

TEST(PowerSchedule, AFolderInTheWayFailsWithoutTouchingIt)
{
    // The target is a folder: nothing can be rewritten, nothing is replaced.
    mkdir(kSched, 0755);
    const uint8_t on[] = {1, 1, 1, 1};
    EXPECT_EQ(KESTPowerScheduleSet(0, 1, on), -1);
    struct stat st;
    ASSERT_EQ(stat(kSched, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(BiosDevice, QueryAndAutoPowerOn)
{
    const char *kCalls = KPLAT_DIR "/bios.calls";
    struct Case {
        const char *device; // nullptr: no device
        const char *sim;
        const char *support; // support_auto_poweron, nullptr: absent
        uint32_t answer;
        int supported;
    } cases[] = {
        {nullptr, nullptr, "yes", 0, 0},
        {"", "3=0\n", "yes", 0, 0},
        {"", "3=1\n", "yes", 1, 1},
        {"", "0x3=0x2a\n7=9\n", "yes", 42, 1},
        {"", "3=1\n", nullptr, 1, 0},
        {"", "3=1\n", "no", 1, 0},
        {"", "3=1\n", "YES", 1, 0},       // exactly "yes"
        {"", "3=1\nerrno=5\n", "yes", 0, 0}, // a failing request answers 0
        {"", "5=1\n", "yes", 0, 0},        // code 3 not answered
    };
    for (const Case &c : cases) {
        unlink(KPLAT_BIOS_DEVICE);
        unlink(KPLAT_BIOS_DEVICE ".biossim");
        unlink(kCalls);
        if (c.device) {
            harness::WriteFile(KPLAT_BIOS_DEVICE, c.device);
            harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", c.sim);
        }
        harness::WriteFile("/etc.defaults/kestinfo.conf",
                           c.support ? std::string("support_auto_poweron=\"") + c.support + "\"\n" : "");
        std::string what = std::string(c.sim ? c.sim : "none") + " / " + (c.support ? c.support : "-");
        EXPECT_EQ(KESTBiosIoctlQuery(3), c.answer) << what;
        EXPECT_EQ(KESTAutoPowerOnIsSupported(), c.supported) << what;
        // Each question is one request to the device (the second only when the model offers it).
        if (c.device) {
            EXPECT_EQ(harness::ReadFile(kCalls),
                      std::string("query 0x3\n") + (c.support && !strcmp(c.support, "yes") ? "query 0x3\n" : ""))
                << what;
        }
    }
    harness::WriteFile(KPLAT_BIOS_DEVICE, "");
    harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", "4294967295=7\n");
    unlink(kCalls);
    EXPECT_EQ(KESTBiosIoctlQuery(0xFFFFFFFFu), 0u); // nothing asked
    EXPECT_FALSE(harness::Exists(kCalls));
    int fd = KESTBiosOpen();
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST(HolvidSignal, OnlyHolvidIsSignalled)
{
    {
        SignalChild holvid("holvid");
        EXPECT_EQ(KESTHolvidSignalSend(46), 0);
        EXPECT_EQ(holvid.Finish(), 46);
    }
    {
        // The pid file names another process: nothing is sent.
        SignalChild other("sshd");
        EXPECT_EQ(KESTHolvidSignalSend(46), 0);
        EXPECT_EQ(other.Finish(), 0);
    }
    {
        // A bad signal number fails the send.
        SignalChild holvid("holvid");
        ResetErr();
        EXPECT_EQ(KESTHolvidSignalSend(999), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_SYSTEM);
        EXPECT_EQ(holvid.Finish(), 0);
    }
    // A dead pid, an empty pid file, none: holvid does not run.
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    harness::WriteFile("/var/run/holvid.pid", std::to_string(dead) + "\n");
    EXPECT_EQ(KESTHolvidSignalSend(46), 0);
    harness::WriteFile("/var/run/holvid.pid", "");
    EXPECT_EQ(KESTHolvidSignalSend(46), 0);
    unlink("/var/run/holvid.pid");
    EXPECT_EQ(KESTHolvidSignalSend(46), 0);
}
