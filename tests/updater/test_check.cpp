#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt.h"
#include "kest/updt_check.h"
#include "update_fixture.h"

using updtest::WritePatchVersion;
using updtest::WriteSystemVersion;

namespace {

const char kDir[] = "/tmp/upd";

std::string ExtraMsg()
{
    return harness::ReadFile(UPDT_MESSAGE_FILE);
}

}  // namespace

TEST(PatchVersion, ReadsRecordsAndRefusesInvalidOnes)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> keys;
        int result;
        int err;
        int version;
        const char *log;  // a line that must be logged, or nullptr
    };
    const Case cases[] = {
        {"valid", {}, 0, 0, 401, nullptr},
        // The minor version counts modulo 100.
        {"minor 123", {{"minorversion", "123"}}, 0, 0, 423, nullptr},
        // Version 100 is a valid record (CheckVersion refuses it later).
        {"version 100", {{"majorversion", "1"}, {"minorversion", "0"}}, 0, 0, 100, nullptr},
        {"build 0", {{"buildnumber", "0"}}, -1, 7, 0,
         "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 0, 4, 1"},
        {"version 99", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 7, 0,
         "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 2000, 0, 99"},
        {"no unique", {{"unique", "<absent>"}}, -1, 9, 0, nullptr},
        // A value longer than its buffer is unreadable.
        {"long unique", {{"unique", std::string(33, 'u')}}, -1, 9, 0, nullptr},
        {"long major", {{"majorversion", "12345"}}, -1, 7, 0, "Fail to read new major version"},
        {"no minor", {{"minorversion", "<absent>"}}, -1, 7, 0, "Fail to read new minor version"},
        {"no phase", {{"buildphase", "<absent>"}}, -1, 7, 0, "Fail to read new build phase"},
        {"no build", {{"buildnumber", "<absent>"}}, -1, 7, 0, "Fail to read new build number"},
        {"no extract size", {{"extractsize", "<absent>"}}, -1, 7, 0, "Fail to get patch size"},
        {"no package size", {{"packageextractsize", "<absent>"}}, -1, 7, 0, "Fail to get package size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WritePatchVersion(kDir, c.keys);
        UPDTPATCHVER ver;
        int err = 0;
        EXPECT_EQ(ReadPatchVersion(kDir, &ver, &err), c.result);
        EXPECT_EQ(err, c.err);
        if (c.result == 0) {
            EXPECT_EQ(ver.version, c.version);
            EXPECT_STREQ(ver.unique, "kest_x86_ds410");
            EXPECT_EQ(ver.buildphase, 3);
            EXPECT_EQ(ver.build, 2000);
            EXPECT_EQ(ver.extractsize, 4096);
            EXPECT_EQ(ver.packageextractsize, 64);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
}

TEST(PatchVersion, FileMustBeANonEmptyOwnerReadableRegularFile)
{
    UPDTPATCHVER ver;
    int err = 0;
    const char *const bad[] = {"missing", "empty", "mode 0200", "folder"};
    for (const char *what : bad) {
        SCOPED_TRACE(what);
        ASSERT_EQ(std::system("rm -rf /tmp/upd"), 0);
        std::string what_s = what;
        if (what_s == "empty") {
            harness::WriteFile("/tmp/upd/VERSION", "");
        } else if (what_s == "mode 0200") {
            harness::WriteFile("/tmp/upd/VERSION", "unique=\"x\"\n", 0200);
        } else if (what_s == "folder") {
            ASSERT_EQ(std::system("mkdir -p /tmp/upd/VERSION"), 0);
        }
        err = 0;
        EXPECT_EQ(ReadPatchVersion(kDir, &ver, &err), -1);
        EXPECT_EQ(err, UPDT_ERR_READ_PATCH_VER);
    }
    EXPECT_TRUE(harness::SyslogContains("the file [/tmp/upd/VERSION]"));
    EXPECT_EQ(ReadPatchVersion(nullptr, &ver, &err), -1);
    EXPECT_TRUE(harness::SyslogContains("bad parameters"));
}

TEST(SystemVersion, ReadsTheRootsFilesAndNamesWhatFailed)
{
    struct Case {
        const char *what;
        std::map<std::string, std::string> keys;
        int result;
        int err;
        const char *log;
    };
    const Case cases[] = {
        {"valid", {}, 0, 0, nullptr},
        {"no unique", {{"unique", "<absent>"}}, -1, 8, "fail to read company in /tmp/root//etc.defaults/kestinfo.conf"},
        {"no major", {{"majorversion", "<absent>"}}, -1, 6,
         "fail to read major version in /tmp/root//etc.defaults/VERSION"},
        {"no minor", {{"minorversion", "<absent>"}}, -1, 6, "fail to read minor version in"},
        {"no phase", {{"buildphase", "<absent>"}}, -1, 6, "fail to read buildphase in"},
        {"no build", {{"buildnumber", "<absent>"}}, -1, 6, "fail to read buildnumber in"},
        {"build 0", {{"buildnumber", "0"}}, -1, 6, "bad buildnumber or version of system in [/tmp/root]: 0, 4, 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteSystemVersion("/tmp/root", c.keys);
        UPDTSYSVER ver;
        int err = 0;
        EXPECT_EQ(ReadSystemVersion("/tmp/root", &ver, &err), c.result);
        EXPECT_EQ(err, c.err);
        if (c.result == 0) {
            EXPECT_STREQ(ver.unique, "kest_x86_ds410");
            EXPECT_EQ(ver.major, 4);
            EXPECT_EQ(ver.minor, 0);
            EXPECT_EQ(ver.version, 400);
            EXPECT_EQ(ver.build, 1000);
            EXPECT_EQ(ver.buildphase, 2);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
}

TEST(CheckVersion, RulesInOrder)
{
    struct Case {
        const char *what;
        int sysMajor, sysMinor, sysBuild;
        int newMajor, newBuild;
        int net, equalOk;
        int result, err;
        const char *extramsg;
    };
    const Case cases[] = {
        {"newer build", 4, 0, 1000, 4, 1001, 0, 0, 0, 0, ""},
        {"same build refused", 4, 0, 1000, 4, 1000, 0, 0, -1, 10, ""},
        {"same build allowed", 4, 0, 1000, 4, 1000, 1, 1, 0, 0, ""},
        {"older build even if allowed", 4, 0, 1000, 4, 999, 1, 1, -1, 10, ""},
        {"major 1 system", 1, 0, 1000, 4, 2000, 1, 1, -1, 13, ""},
        {"major 1 update", 4, 0, 1000, 1, 2000, 1, 1, -1, 13, ""},
        {"3.2 installed", 3, 2, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 4.0 first.\"\n"},
        {"2.0 installed", 2, 0, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 2.2 first.\"\n"},
        {"2.1 installed", 2, 1, 1000, 4, 2000, 0, 0, -1, 20, "extramsg=\"Please upgrade to ZEM 4.0 first.\"\n"},
        // A network install replaces whatever is on the disk.
        {"3.2 network install", 3, 2, 1000, 4, 2000, 1, 1, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system("rm -f " UPDT_MESSAGE_FILE), 0);
        UPDTSYSVER sys = {"kest_x86_ds410", c.sysMajor, c.sysMinor, c.sysMajor * 100 + c.sysMinor, c.sysBuild, 2};
        UPDTPATCHVER patch = {"kest_x86_ds410", c.newMajor, 1, 3, c.newBuild, c.newMajor * 100 + 1, 10, 10};
        int err = 0;
        EXPECT_EQ(CheckVersion(&sys, &patch, c.net, c.equalOk, &err), c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(ExtraMsg(), c.extramsg);
    }
    EXPECT_TRUE(harness::SyslogContains("orgMajorVersion=1, patch version: 4"));
    EXPECT_TRUE(harness::SyslogContains("orgZEMVersion=302"));
    EXPECT_TRUE(harness::SyslogContains("orgBuildNumber = 1000, newBuildNumber=999"));
    // Accepted runs are noted in the update log.
    EXPECT_NE(harness::ReadFile(UPDT_LOG_FILE).find("\tUpgrade from version 4.0.2.1000 to version 4.1.3.1001\n"),
              std::string::npos);
    int err = 0;
    EXPECT_EQ(CheckVersion(nullptr, nullptr, 0, 0, &err), -1);
}

// --- unit class ---------------------------------------------------------------

TEST(UnitClass, UsbBootFromTheKernelEntry)
{
    struct Case {
        const char *entry;  // nullptr: no such entry
        int result;
        const char *log;
    };
    const Case cases[] = {
        {"1\n", 1, nullptr},
        {"0\n", 0, nullptr},
        {" 2", 1, nullptr},
        {"-1\n", 1, nullptr},
        {"", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
        {"x1\n", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
        {nullptr, 0, "KESTIsUsbBoot("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "missing");
        unlink(KPLAT_DIR "/kernel/kest_dyn_module");
        if (c.entry != nullptr)
            harness::WriteFile(KPLAT_DIR "/kernel/kest_dyn_module", c.entry);
        EXPECT_EQ(KESTIsUsbBoot(), c.result);
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log));
        }
    }
    EXPECT_TRUE(harness::SyslogContains("failed to open /proc/sys/kernel/kest_dyn_module"));
}

TEST(UnitClass, QuorinByUniqueOrHardwareVersion)
{
    struct Case {
        const char *unique;  // nullptr: no key
        const char *hw;      // nullptr: no entry
        int result;
    };
    const Case cases[] = {
        {"kest_x86_quorin", nullptr, 1},
        {"sdkdebug_x", nullptr, 1},
        // Too short to be judged at all.
        {"_quo", "DS-j\n", 0},
        {nullptr, "DS-j\n", 0},
        {"kest_x86_ds410", "DS410-j\n", 1},
        {"kest_x86_ds410", "DS410-j", 1},
        {"kest_x86_ds410", "DS410-k\n", 0},
        {"kest_x86_ds410", "-j\n", 1},
        {"kest_x86_ds410", "j\n", 0},
        {"kest_x86_ds410", "DS-j\nsecond\n", 1},
        {"kest_x86_ds410", "", 0},
        {"kest_x86_ds410", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.unique ? c.unique : "-") + " / " + (c.hw ? c.hw : "-"));
        harness::WriteFile(UPDT_SYS_INFO_FILE, c.unique ? std::string("unique=\"") + c.unique + "\"\n" : "x=1\n");
        unlink(KPLAT_DIR "/kernel/kest_hw_version");
        if (c.hw != nullptr)
            harness::WriteFile(KPLAT_DIR "/kernel/kest_hw_version", c.hw);
        EXPECT_EQ(KESTIsQuorinModel(), c.result);
    }
}

