// FTP and SFTP settings records, the time-out and FIPS readers, the SFTP
// service action and the signal to internal-sftp servers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "proc_helpers.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/ftputil.h"

using namespace sharetest;

namespace {

// Writes settings text to the path named here, calls the FTP and SFTP readers on it and compares
// the results with rows of expected values. Effects outside the return value are checked through
// captured log lines, the harness record of script runs, and the signals that end spawned
// processes. The tests share this one settings path, so each table loop rewrites it before the
// call, and a step that needs it absent unlinks it first.
const char kInfo[] = "/etc/kestinfo.conf";
using Strings = std::vector<std::string>;

// Looks for the text as a substring of any captured line, so a hit does not tell which call logged
// it. A check is only as strong as its text: pick words that earlier steps of the same test could
// not have logged.
bool LogHas(const std::string &text)
{
    for (const std::string &line : harness::SyslogLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(FtpConfigGet, Table)
{
    // The rows fix how the TLS mode is chosen. Without runftpd set to yes it is off, whatever
    // ftpenablessl says. With it, a missing or empty ftpenablessl falls back to ftponlyssl: YES
    // gives TLS only, otherwise both. A filled ftpenablessl wins over ftponlyssl, is matched
    // without regard to case, and turns the mode off when the word is unknown.
    struct Case {
        const char *what;
        std::string file;
        int result;
        // Filled by position: two strings, then 14 integers in the order the record declares them.
        // A member added or moved in KESTFTPCONF shifts the values in the rows.
        KESTFTPCONF want; // checked when result is 0
    } cases[] = {
        {"empty settings", "", 0, {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"every key",
         "ftpport=\"2121\"\nftpanonymousroot=\"public\"\nftp_trans_ext_ip=\"yes\"\nftpflowcontrol=\"YES\"\n"
         "ftpmaxuploadrate=\"100\"\nftpmaxdownloadrate=\"abc\"\nftpanonymouslogin=\"Yes\"\n"
         "ftpanonymouschroot=\"yes\"\nftplowport=\"55536\"\nftphighport=\"55663\"\nftpsupportutf8=\"yes\"\n"
         "ftpmaxconnperip=\"5\"\nftpxferlog=\"yes\"\nftp_enable_fxp=\"yes\"\nftpUserChroot=\"yes\"\n",
         0, {"2121", "public", 1, 1, 100, 0, 1, 1, 55536, 55663, 0, 1, 5, 1, 1, 1}},
        {"flags need yes, FXP exactly", "ftpxferlog=\"no\"\nftp_enable_fxp=\"YES\"\nftpflowcontrol=\"1\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"numbers clamped", "ftpmaxuploadrate=\"99999999999\"\nftpmaxdownloadrate=\"-99999999999\"\nftplowport=\"12x\"\n",
         0, {"21", "", 0, 0, INT_MAX, INT_MIN, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}},
        {"TLS both, FTP off", "ftpenablessl=\"both\"\nrunftpd=\"no\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_OFF, 0, 0, 0, 0, 0}},
        {"older settings, TLS optional", "runftpd=\"yes\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_BOTH, 0, 0, 0, 0, 0}},
        {"older settings, TLS only", "runftpd=\"yes\"\nftponlyssl=\"YES\"\nftpenablessl=\"\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_ONLY, 0, 0, 0, 0, 0}},
        {"plain only", "runftpd=\"YES\"\nftpenablessl=\"NoSecure\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_PLAIN, 0, 0, 0, 0, 0}},
        {"TLS only", "runftpd=\"yes\"\nftpenablessl=\"onlysecure\"\nftponlyssl=\"no\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_ONLY, 0, 0, 0, 0, 0}},
        {"both", "runftpd=\"yes\"\nftpenablessl=\"BOTH\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_BOTH, 0, 0, 0, 0, 0}},
        {"unknown mode is off", "runftpd=\"yes\"\nftpenablessl=\"always\"\n", 0,
         {"21", "", 0, 0, 0, 0, 0, 0, 0, 0, KEST_FTP_TLS_OFF, 0, 0, 0, 0, 0}},
        {"port too long for 8 bytes", "ftpport=\"12345678\"\n", -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::WriteFile(kInfo, c.file);
        KESTFTPCONF got;
        // Fills the record with a non-zero pattern, so a field the reader forgets to set shows up
        // as a wrong value instead of passing as 0.
        std::memset(&got, 0x5a, sizeof got);
        // The failing row has a port of 8 characters, which needs 9 bytes with its terminator and
        // so does not fit. It must be refused, not cut short.
        ASSERT_EQ(KESTFTPConfigGet(&got), c.result);
        // After a failure the record's contents are not part of the contract, so nothing in it is
        // compared.
        if (c.result != 0) continue;
        EXPECT_STREQ(got.szPort, c.want.szPort);
        EXPECT_STREQ(got.szAnonymousRoot, c.want.szAnonymousRoot);
        // Walks the integers as one array starting at fTransExtIP, which relies on 14 adjacent
        // int32_t members with no padding. The index in a failure message counts from that member:
        // field 2 is the upload rate, field 8 the TLS mode. A new integer member needs the 14
        // raised as well.
        const int32_t *g = &got.fTransExtIP, *w = &c.want.fTransExtIP;
        for (int i = 0; i < 14; ++i) EXPECT_EQ(g[i], w[i]) << "field " << i;
    }
    unlink(kInfo);
    EXPECT_EQ(KESTFTPConfigGet(nullptr), -1);
}

TEST(SftpConfigGet, WordsAndList)
{
    MakeDir("/usr/kest/etc");
    // The list exists before the loop, so a NULL pChrootUsers there proves that the flag was not
    // passed, not that there was nothing to read.
    harness::WriteFile("/usr/kest/etc/ftpchroot.conf", "alice\nbob\n");
    struct Case {
        const char *file;
        int enabled;
        int port;
        const char *root; // nullptr: NULL
    } cases[] = {
        {"sftpPort=\"0\"\nrunsftp=\"yes\"\n", 1, 22, nullptr},
        {"sftpPort=\"x\"\nrunsftp=\"YES\"\n", 0, 22, nullptr},
        {"sftpPort=\"2222\"\nftpanonymousroot=\"pub\"\n", 0, 2222, "pub"},
        {"ftpanonymousroot=\"\"\nftpUserChroot=\"yes\"\n", 0, 22, nullptr},
    };
    // Port 0 and a port that is no number both become 22. Unlike runftpd, runsftp must be
    // lower-case yes, so YES leaves the service disabled. An empty anonymous root is returned as
    // NULL, where the FTP record holds an empty string.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        harness::WriteFile(kInfo, c.file);
        KESTSFTPCONF conf;
        ASSERT_EQ(KESTFTPSftpConfigGet(KEST_SFTP_CONF_SETTINGS, &conf), 0);
        EXPECT_EQ(conf.fEnabled, c.enabled);
        EXPECT_EQ(conf.port, c.port);
        if (c.root)
            EXPECT_STREQ(conf.szAnonymousRoot, c.root);
        else
            EXPECT_EQ(conf.szAnonymousRoot, nullptr);
        EXPECT_EQ(conf.pChrootUsers, nullptr) << "word 8 only with bit 0x2";
        // Frees what the record points to and clears the pointer; the record itself is on the
        // stack and stays usable.
        KESTFTPSftpConfigFree(&conf);
        EXPECT_EQ(conf.szAnonymousRoot, nullptr);
    }
    harness::WriteFile(kInfo, "ftpUserChroot=\"yes\"\nftpxferlog=\"yes\"\n");
    KESTSFTPCONF conf;
    // With both bits set, one call fills the settings and the list. The two lines written above,
    // alice and bob, give nItem 2.
    ASSERT_EQ(KESTFTPSftpConfigGet(KEST_SFTP_CONF_SETTINGS | KEST_SFTP_CONF_CHROOT, &conf), 0);
    EXPECT_EQ(conf.fUserChroot, 1);
    EXPECT_EQ(conf.fXferLog, 1);
    ASSERT_NE(conf.pChrootUsers, nullptr);
    EXPECT_EQ(conf.pChrootUsers->nItem, 2);
    KESTFTPSftpConfigFree(&conf);

    // A list that cannot be read leaves word 8 NULL; the call still succeeds.
    unlink("/usr/kest/etc/ftpchroot.conf");
    // A folder at the list's path makes the read fail, which a missing file would not do: the
    // enumeration counts that as an empty list.
    MakeDir("/usr/kest/etc/ftpchroot.conf");
    ASSERT_EQ(KESTFTPSftpConfigGet(KEST_SFTP_CONF_CHROOT, &conf), 0);
    EXPECT_EQ(conf.pChrootUsers, nullptr);
    EXPECT_TRUE(LogHas("Failed to get chroot user list."));
    KESTFTPSftpConfigFree(nullptr);

    EXPECT_EQ(KESTFTPSftpConfigGet(1, nullptr), -1);
    EXPECT_TRUE(LogHas("bad parameters"));
    // Nine digits overflow the port field, so the FTP reader fails and the SFTP reader passes the
    // failure on as -1.
    harness::WriteFile(kInfo, "ftpport=\"123456789\"\n");
    EXPECT_EQ(KESTFTPSftpConfigGet(1, &conf), -1);
    // The text stops inside the bracket, so the part after the first code can change without
    // breaking the check.
    EXPECT_TRUE(LogHas("Failed to get ftp config. [0x0100 "));
}

TEST(FtpTimeoutAndFips, Values)
{
    // The accepted time-out range is 1 to 7200, both ends included. 7200 is kept, while 0, 7201
    // and text that is no number give 300. The FIPS flag takes yes in either case shown, and a
    // missing key reads as 0.
    struct Case {
        const char *file;
        int timeout;
        int fips;
    } cases[] = {
        {"ftptimeout=\"0\"\nftp_enable_fips=\"yes\"\n", 300, 1},
        {"ftptimeout=\"7200\"\nftp_enable_fips=\"YES\"\n", 7200, 1},
        {"ftptimeout=\"7201\"\nftp_enable_fips=\"no\"\n", 300, 0},
        {"ftptimeout=\"abc\"\n", 300, 0},
        {"ftptimeout=\"1\"\n", 1, 0},
    };
    for (const Case &c : cases) {
        harness::WriteFile(kInfo, c.file);
        EXPECT_EQ(KESTFTPTimeoutGet(), c.timeout) << c.file;
        EXPECT_EQ(FTPFipsEnabled(), c.fips) << c.file;
    }
    EXPECT_TRUE(LogHas("FTP timeout setting 7201 is out of range, set it to default value to run ftpd."));
    EXPECT_TRUE(LogHas("FTP timeout setting 0 is out of range"));
    // Without a settings file the two readers differ: the time-out still falls back to 300, but
    // the FIPS reader reports -1, so a caller has to tell "off" from "unknown".
    unlink(kInfo);
    EXPECT_EQ(KESTFTPTimeoutGet(), 300);
    EXPECT_EQ(FTPFipsEnabled(), -1);
}

TEST(SftpService, ActionsAndPorts)
{
    // Actions 1, 2 and 3 run the service script with start, stop and restart. Action 0 is a
    // hang-up and depends on the port: 22, or 0 which counts as 22, goes through kestsshdutils,
    // while 2222 runs no script because the servers are signalled directly.
    struct Case {
        int action;
        const char *port;
        int result;
        Strings calls;
    } cases[] = {
        {1, "22", 0, {"S99sftpd.sh start"}},
        {2, "22", 0, {"S99sftpd.sh stop"}},
        {3, "2222", 0, {"S99sftpd.sh restart"}},
        {0, "22", 0, {"/usr/kest/bin/kestsshdutils --hup sftpd"}},
        {0, "0", 0, {"/usr/kest/bin/kestsshdutils --hup sftpd"}},
        {0, "2222", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + " port " + c.port);
        // Drops the record of earlier runs, so RcCalls returns just this row's calls and an empty
        // list really means no script ran.
        unlink("/run/harness/rc_calls.log");
        harness::InstallRcScript("S99sftpd.sh", 1); // a status is no failure
        harness::InstallRcScript("/usr/kest/bin/kestsshdutils", 2);
        harness::WriteFile(kInfo, std::string("sftpPort=\"") + c.port + "\"\n");
        EXPECT_EQ(KESTFTPSftpService(c.action), c.result);
        EXPECT_EQ(harness::RcCalls(), c.calls);
    }
    // With the script gone it cannot be run at all, and that is a failure, unlike a non-zero
    // status. A failed start is logged with the restart wording.
    unlink("/usr/kest/etc/rc.d/S99sftpd.sh");
    EXPECT_EQ(KESTFTPSftpService(1), -1);
    EXPECT_TRUE(LogHas("Failed restart SFTP. [0x9700 "));
    unlink("/usr/kest/bin/kestsshdutils");
    // The last row left port 2222 behind, which would bypass the missing tool; port 22 forces the
    // path that needs it.
    harness::WriteFile(kInfo, "sftpPort=\"22\"\n");
    EXPECT_EQ(KESTFTPSftpService(0), -1);
    EXPECT_TRUE(LogHas("Failed hup SFTP. [0x9700 "));
    EXPECT_EQ(KESTFTPSftpService(7), -1);
    EXPECT_TRUE(LogHas("Unknown action: 7"));
}

TEST(SftpdHupAll, OnlyInternalSftpServers)
{
    // Both processes have a title that starts with "sftpd:" and contains internal-sftp, with or
    // without other words between.
    pid_t target = proctest::SpawnNamed("/tmp/bin/sftpd", "sftpd: alice@internal-sftp");
    pid_t second = proctest::SpawnNamed("/tmp/bin/sftpd", "sftpd: bob [priv] internal-sftp");
    // Each of these misses one part of the match: the first has no internal-sftp, the second
    // starts with sshd, and the third is a plain path with neither.
    std::vector<pid_t> others = {
        proctest::SpawnNamed("/tmp/bin/sftpd", "sftpd: idle"),
        proctest::SpawnNamed("/tmp/bin/sftpd", "sshd: bob@internal-sftp"),
        proctest::SpawnNamed("/tmp/bin/sftpd", "/usr/sbin/sftpd"),
    };
    // A port other than 22 selects direct signalling instead of the kestsshdutils run.
    harness::WriteFile(kInfo, "sftpPort=\"2222\"\n");
    EXPECT_EQ(KESTFTPSftpService(0), 0);
    EXPECT_EQ(proctest::EndSignal(target), SIGHUP);
    EXPECT_EQ(proctest::EndSignal(second), SIGHUP);
    for (pid_t p : others) {
        EXPECT_TRUE(proctest::Running(p));
        proctest::Stop(p);
    }
}

TEST(SftpIsAlive, SettingAndServer)
{
    // Being alive takes runsftp set to yes and the right server process: sshd on the default port
    // 22, sftpd on any other port tried here. The wrong server for the port counts as not running.
    struct Case {
        const char *file;
        const char *server; // "" none
        int alive;
    } cases[] = {
        {"runsftp=\"yes\"\n", "sshd", 1},
        {"runsftp=\"yes\"\n", "sftpd", 0},
        {"runsftp=\"yes\"\nsftpPort=\"2222\"\n", "sftpd", 1},
        {"runsftp=\"yes\"\nsftpPort=\"2222\"\n", "sshd", 0},
        {"runsftp=\"no\"\n", "sshd", 0},
        {"runsftp=\"yes\"\n", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.server);
        harness::WriteFile(kInfo, c.file);
        // An empty server name starts nothing and leaves p at -1, which the check before Stop
        // relies on.
        pid_t p = *c.server ? proctest::SpawnNamed(std::string("/tmp/bin/") + c.server) : -1;
        EXPECT_EQ(SftpIsAlive(), c.alive);
        if (p > 0) proctest::Stop(p);
    }
    // A settings error is answered with 0, not -1, even though runsftp is yes; only the log tells
    // it from a stopped service.
    harness::WriteFile(kInfo, "ftpport=\"123456789\"\nrunsftp=\"yes\"\n");
    EXPECT_EQ(SftpIsAlive(), 0);
    EXPECT_TRUE(LogHas("Failed to get SFTP original config."));
}
