// The backup programs' remount of an encrypted share: the mount tool's argv,
// and a failed remount that is logged, written to the backup event log and
// locks the share through share encryption (its tools faked).
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "share_volume_fixture.h"
#include "kest/backup.h"
#include "kest/err.h"
#include "kest/log.h"
#include "kest/share.h"

using namespace sharetest;

namespace {

using Strings = std::vector<std::string>;
const std::string kMountTool = "/bin/mount";
const std::string kUmount = "/bin/umount";
const std::string kKeyctl = "/usr/kest/sbin/keyctl";

TEST(BkpRemount, Table)
{
    struct Case {
        const char *encryption;  // smb.conf "encryption" value, "" for none
        bool autodecrypt;
        int mountExit;
        bool runs;    // the remount is tried (status exactly 2)
        bool locked;  // the share is locked afterwards
    } cases[] = {
        {"yes", false, 0, true, false},  // status 2
        {"yes", false, 32, true, true},  // status 2, the remount fails
        {"show", false, 32, false, false},  // status 3: already locked
        {"yes", true, 32, false, false},    // status 6
        {"", false, 32, false, false},      // not encrypted
    };
    // Blanks and quotes stay inside their one argument.
    const std::string src = "/volume1/@my sec@", point = "/volume1/my \"sec\"";
    // The lock is stored through the share writer: a volume it can write.
    storage_test::WritePorts("0x30000", "0x40", "0xbf", "");
    harness::WriteFile("/tmp/space/space_mapping.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" +
                                                           MapSpace("/dev/md2", "/volume1", "raid1") + "</spaces>\n");
    raidfix::MakeArray(2, "raid1", {{"sda2"}, {"sdb2", "in_sync", "1"}});
    harness::MountTmpfs("/dev/md2", "/volume1", 8192);
    harness::WriteFile("/etc/kestinfo.conf", "");
    for (const Case &c : cases) {
        std::string conf = "[my sec]\n\tpath=/volume1/my sec\n";
        if (*c.encryption) conf += std::string("\tencryption=") + c.encryption + "\n";
        if (c.autodecrypt) conf += "\tautodecrypt=yes\n";
        harness::WriteFile(SZF_SMB_CONF, conf);
        unlink(SZF_SHARE_DB);  // rebuilt from this row's smb.conf even within the same second
        harness::InstallFake(kMountTool, {c.mountExit, "", "", ""});
        harness::InstallFake(kUmount);
        harness::InstallFake(kKeyctl);
        char logFile[32] = "";
        ASSERT_EQ(0, KESTLogFileGet1(5, logFile, sizeof logFile));
        unlink(logFile);
        const std::string why = std::string(c.encryption) + (c.autodecrypt ? "+auto" : "") + " exit " +
                                std::to_string(c.mountExit);

        size_t logged = sharetest::LogCount("Remount " + point + " failed.");
        EXPECT_EQ(0, KESTBkpEncShareRemount("my sec", src.c_str(), point.c_str())) << why;
        std::vector<Strings> want;
        if (c.runs) want.push_back({"-t", "ecryptfs", "-o", "remount", src, point});
        EXPECT_EQ(want, harness::FakeCalls(kMountTool)) << why;
        EXPECT_EQ(logged + (c.locked ? 1 : 0), sharetest::LogCount("Remount " + point + " failed.")) << why;
        EXPECT_EQ(c.locked, harness::ReadFile(logFile).find("my sec") != std::string::npos) << why;
        KESTSHARE *pStored = nullptr;
        ASSERT_EQ(0, KESTShareGet("my sec", &pStored)) << why;
        if (c.locked) {
            EXPECT_EQ(KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_LOCKED, pStored->status & 3u) << why;
        }
        KESTShareFree(pStored);
    }
    EXPECT_EQ(-1, KESTBkpEncShareRemount("nosuch", src.c_str(), point.c_str()));
    EXPECT_TRUE(harness::SyslogContains("Fail get the share :[nosuch]."));
    EXPECT_EQ(-1, KESTBkpEncShareRemount(nullptr, src.c_str(), point.c_str()));
    EXPECT_EQ(-1, KESTBkpEncShareRemount("my sec", nullptr, point.c_str()));
    EXPECT_EQ(-1, KESTBkpEncShareRemount("my sec", src.c_str(), nullptr));
}

}  // namespace
