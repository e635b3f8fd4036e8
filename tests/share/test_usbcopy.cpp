// The USB/SD-copy destination: the setting in kestinfo.conf, its repair, its
// reset when a share goes, and the signals that tell holvid whether a copy fits.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "holvid_fake.h"
#include "share_helpers.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/usbcopy.h"

using namespace sharetest;

namespace {

const char kCam[] = "/usr/kest/bin/kestusbcam";

// The appliance: smb.conf with the given extra sections, the copy features on.
void MakeAppliance(bool withPublic, const std::string &info = "", const char *defaults = "usbcopy=\"yes\"\nsdcopy=\"yes\"\n")
{
    std::string conf = "[data]\n\tpath=/volume2/data\n";
    if (withPublic) conf += "[Public]\n\tpath=/volume1/public\n";
    harness::WriteFile(SZF_SMB_CONF, conf);
    unlink(SZF_SHARE_DB); // built afresh from this smb.conf, whatever its time stamp
    // The extra text is appended as it stands, so each setting passed in info must bring its own
    // newline.
    harness::WriteFile(SZF_KEST_INFO, "hostname=\"nas\"\n" + info);
    // The argument replaces both switches at once: passing only the sdcopy line leaves usbcopy
    // absent, not at yes.
    harness::WriteFile(SZF_DEF_KESTINFO, defaults);
    harness::InstallFake(kCam);
}

// holvid as the copy button's daemon: it waits for SIGUSR1 or SIGUSR2.
struct Holvid : harness::Holvid {
    // The long default wait suits tests that expect a signal; those that expect none pass a short
    // one, such as 500, to keep the run quick.
    explicit Holvid(const char *name = "holvid", int waitMs = 20000) : harness::Holvid({SIGUSR1, SIGUSR2}, name, waitMs) {}
};

std::string Info() { return harness::ReadFile(SZF_KEST_INFO); }

} // namespace

TEST(USBCopyGetDestFolder, RepairsAndReads)
{
    // A missing key and a key naming a deleted share are both repaired, to Public if that share
    // exists and otherwise to an empty value. A key that is present but empty is a valid setting
    // and is kept even when Public exists.
    struct Case {
        const char *what;
        bool withPublic;
        const char *info; // lines added to kestinfo.conf
        int devType;
        const char *want;
        const char *infoLine; // the key's line afterwards ("" when absent)
    } cases[] = {
        {"absent, public exists", true, "", 1, "Public", "usbcopyfolder=\"Public\""},
        {"absent, no public", false, "", 1, "", "usbcopyfolder=\"\""},
        {"deleted share, no public", false, "usbcopyfolder=\"gone\"\n", 1, "", "usbcopyfolder=\"\""},
        {"deleted share, public exists", true, "usbcopyfolder=\"gone\"\n", 1, "Public", "usbcopyfolder=\"Public\""},
        {"existing share stays", true, "usbcopyfolder=\"data\"\n", 1, "data", "usbcopyfolder=\"data\""},
        {"empty value stays", true, "usbcopyfolder=\"\"\n", 1, "", "usbcopyfolder=\"\""},
        {"SD copy has its own key", true, "usbcopyfolder=\"data\"\n", 2, "Public", "sdcopyfolder=\"Public\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppliance(c.withPublic, c.info);
        // Filled beforehand so that the rows wanting an empty result pass only if the call itself
        // writes the terminator.
        char out[64] = "junk";
        EXPECT_EQ(0, USBCopyGetDestFolder(c.devType, out, sizeof out));
        EXPECT_STREQ(c.want, out);
        EXPECT_NE(std::string::npos, Info().find(std::string(c.infoLine) + "\n")) << Info();
    }
}

TEST(USBCopyGetDestFolder, BadTypesAndBuffers)
{
    MakeAppliance(true, "usbcopyfolder=\"data\"\n");
    const std::string before = Info();
    char out[64];
    // Only 1 (USB) and 2 (SD) have a key; these values lie just outside that range on both sides.
    for (int type : {0, 3, -1}) {
        // Cleared on every pass, or the code left by the previous type could satisfy the check
        // below.
        ResetErr();
        EXPECT_EQ(-1, USBCopyGetDestFolder(type, out, sizeof out));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_TRUE(harness::SyslogContains("Failed to get destination folder of USB device copy"));
    EXPECT_EQ(-1, USBCopyGetDestFolder(1, nullptr, 64));
    // Too small for "data": the read fails, nothing is repaired.
    EXPECT_EQ(-1, USBCopyGetDestFolder(1, out, 3));
    EXPECT_EQ(before, Info());
}

TEST(USBCopySetDestFolder, TypesWithoutKeysAreRefusedBeforeTheFile)
{
    MakeAppliance(true);
    const std::string before = Info();
    // Name and path describe a share that exists, so the type is the only reason left for a
    // refusal.
    KESTSHARE t{};
    t.szName = const_cast<char *>("data");
    t.szPath = const_cast<char *>("/volume2/data");
    for (int type : {0, 3}) {
        ResetErr();
        EXPECT_EQ(-1, USBCopySetDestFolder(type, &t));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        EXPECT_EQ(-1, USBCopySetUsbCopyFolderToDefault(type));
    }
    EXPECT_TRUE(harness::SyslogContains("Bad parameter"));
    EXPECT_EQ(before, Info());
    EXPECT_TRUE(harness::FakeCalls(kCam).empty());
}

TEST(USBCopySetDestFolder, SignalsWhetherTheCopyFits)
{
    // The device: 8 MiB holding 3 MiB.
    harness::MountTmpfs("/dev/sdq1", "/volumeUSB1/usbshare", 8192);
    harness::WriteFile("/volumeUSB1/usbshare/big", std::string(3 << 20, 'x'));
    // This record is what makes the call signal the daemon instead of running the detection.
    // MakeAppliance does not touch it, so one write serves both cases.
    harness::WriteFile(SZF_USBDISK_APPLYING, "usbcopydev=\"sdq1\"\nusbcopypath=\"/volumeUSB1/usbshare\"\n");
    // The used space decides, not the size of the device: 3 MiB is 3072 KiB, so a 2048 KiB volume
    // is too small and gives SIGUSR2, while 4096 KiB is enough and gives SIGUSR1 although the
    // device itself has 8192 KiB.
    struct {
        unsigned kb;
        int sig;
    } cases[] = {{2048, SIGUSR2}, {4096, SIGUSR1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kb);
        std::string vol = "/volume" + std::to_string(c.kb);
        harness::MountTmpfs("/dev/md" + std::to_string(c.kb), vol, c.kb);
        sharetest::MakeDir(vol + "/dest");
        MakeAppliance(false);
        Holvid holvid;
        KESTSHARE t{};
        t.szName = const_cast<char *>("dest");
        // szPath only borrows this buffer, so the string must outlive the call.
        std::string dest = vol + "/dest";
        t.szPath = dest.data();
        EXPECT_EQ(0, USBCopySetDestFolder(1, &t));
        EXPECT_EQ(c.sig, holvid.Got());
        EXPECT_NE(std::string::npos, Info().find("usbcopyfolder=\"dest\"\n"));
        EXPECT_TRUE(harness::FakeCalls(kCam).empty());
    }
}

TEST(USBCopySetDestFolder, NoCopyInProgressRunsTheDetection)
{
    MakeAppliance(true);
    Holvid holvid("holvid", 500);
    KESTSHARE t{};
    t.szName = const_cast<char *>("data");
    t.szPath = const_cast<char *>("/volume2/data");
    EXPECT_EQ(0, USBCopySetDestFolder(1, &t));
    EXPECT_EQ(0, holvid.Got());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"--detect"}}), harness::FakeCalls(kCam));
    // An empty device key counts as none.
    harness::WriteFile(SZF_USBDISK_APPLYING, "usbcopydev=\"\"\n");
    EXPECT_EQ(0, USBCopySetDestFolder(1, &t));
    // The recorded calls add up over the test: one from the first call and one from this.
    EXPECT_EQ(2u, harness::FakeCalls(kCam).size());
}

TEST(USBCopySetDestFolder, ClearingSendsSigusr2)
{
    MakeAppliance(true, "sdcopyfolder=\"data\"\n");
    Holvid holvid;
    // A null share clears the destination. Unlike setting one, this signals the daemon without
    // running the detection.
    EXPECT_EQ(0, USBCopySetDestFolder(2, nullptr));
    EXPECT_EQ(SIGUSR2, holvid.Got());
    EXPECT_NE(std::string::npos, Info().find("sdcopyfolder=\"\"\n"));
    EXPECT_TRUE(harness::FakeCalls(kCam).empty());
}

TEST(USBCopyDaemonNotify, OnlyHolvidWhenTheFeatureIsOn)
{
    // Features off: nothing is sent.
    MakeAppliance(true, "", "usbcopy=\"no\"\n");
    {
        Holvid holvid("holvid", 500);
        EXPECT_EQ(-1, USBCopyDaemonNotify(SIGUSR1));
        EXPECT_EQ(0, holvid.Got());
    }
    // One enabled feature is enough. The setting stays on for the remaining checks, so their
    // refusals come from the signal number or the pid file.
    MakeAppliance(true, "", "sdcopy=\"yes\"\n");
    {
        Holvid holvid;
        EXPECT_EQ(-1, USBCopyDaemonNotify(SIGTERM));
        EXPECT_EQ(0, USBCopyDaemonNotify(SIGUSR1));
        EXPECT_EQ(SIGUSR1, holvid.Got());
    }
    // A pid file naming another process: no signal, and it lives on.
    {
        Holvid other("sleeper", 1500);
        EXPECT_EQ(-1, USBCopyDaemonNotify(SIGUSR2));
        EXPECT_EQ(0, other.Got());
    }
    pid_t plain = fork();
    // The child leaves through _exit so that it never runs the test program's own exit handlers.
    if (plain == 0) {
        pause();
        _exit(0);
    }
    harness::WriteFile("/var/run/holvid.pid", std::to_string(plain) + "\n");
    EXPECT_EQ(-1, USBCopyDaemonNotify(SIGUSR1));
    usleep(100000);
    EXPECT_EQ(0, kill(plain, 0)) << "the other process is alive";
    kill(plain, SIGKILL);
    waitpid(plain, nullptr, 0);
    // A stale pid and a missing file.
    harness::WriteFile("/var/run/holvid.pid", "99999\n");
    EXPECT_EQ(-1, USBCopyDaemonNotify(SIGUSR1));
    unlink("/var/run/holvid.pid");
    EXPECT_EQ(-1, USBCopyDaemonNotify(SIGUSR1));
}

TEST(USBCopyResetShareFolder, Table)
{
    // The return value is 1 when the destination was reset and 0 when it was left alone. In the
    // last row Public is still in smb.conf, yet the result is empty: the share being deleted is
    // not chosen as its own replacement, and "public" matches "Public" despite the case.
    struct Case {
        const char *what;
        bool withPublic;
        const char *deleted, *current;
        int ret;
        const char *infoLine;
    } cases[] = {
        {"another share, not the destination", true, "data", "Public", 0, "usbcopyfolder=\"Public\""},
        {"the destination goes: back to public", true, "data", "data", 1, "usbcopyfolder=\"Public\""},
        {"the destination goes, no public: empty", false, "data", "data", 1, "usbcopyfolder=\"\""},
        {"public itself goes: empty", true, "public", "public", 1, "usbcopyfolder=\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MakeAppliance(c.withPublic, std::string("usbcopyfolder=\"") + c.current + "\"\n");
        EXPECT_EQ(c.ret, USBCopyResetShareFolder(1, c.deleted, c.current));
        std::string want = c.ret == 0 ? std::string("usbcopyfolder=\"") + c.current + "\"" : c.infoLine;
        EXPECT_NE(std::string::npos, Info().find(want + "\n")) << Info();
    }
    ResetErr();
    EXPECT_EQ(-1, USBCopyResetShareFolder(0, "a", "a"));
    EXPECT_EQ(-1, USBCopyResetShareFolder(1, nullptr, "a"));
    EXPECT_EQ(-1, USBCopyResetShareFolder(3, "a", "a"));
}

TEST(CheckUsbDefaultFolderExist, Table)
{
    MakeAppliance(true);
    char out[16] = "";
    EXPECT_EQ(1, CheckUsbDefaultFolderExist(1, out, sizeof out));
    EXPECT_STREQ("Public", out);
    // Six letters and the terminator need exactly 7 bytes, the smallest size that works.
    EXPECT_EQ(1, CheckUsbDefaultFolderExist(1, out, 7));
    EXPECT_EQ(-1, CheckUsbDefaultFolderExist(1, out, 6)); // no room for the terminator
    EXPECT_EQ(-1, CheckUsbDefaultFolderExist(0, out, sizeof out));
    EXPECT_EQ(-1, CheckUsbDefaultFolderExist(1, nullptr, 16));
    // A missing default share is an ordinary answer, 0, kept apart from the -1 for bad arguments.
    MakeAppliance(false);
    EXPECT_EQ(0, CheckUsbDefaultFolderExist(1, out, sizeof out));
}
