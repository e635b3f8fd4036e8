// Backup task files: the host stem, reading every task of a file, writing one
// task (add, replace, rename) and the fault fixes around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/backup.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/err.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// These paths come from library macros, but two log checks below spell the network one out as
// /etc/kestnetbkp.conf, so changing that macro breaks them.
const std::string kNet = SZF_NETBKP_CONF, kS3 = SZF_NETBKP_S3_CONF, kLocal = SZF_LOCALBKP_CONF;
// The stem joins the host name up to its first dot with the address of eth0 in upper case without
// colons: "nas.example.com" and 00:11:32:aa:bb:cc give this text.
const std::string kStem = "nas_001132AABBCC";

// Sets the host name and eth0, the two sources of the stem. Reading tasks depends on it, because a
// record cannot be built without a stem. A failing ASSERT in here leaves this helper but not the
// test that called it.
void Host()
{
    // The length, 15, leaves out the terminator and has to change together with the text.
    ASSERT_EQ(sethostname("nas.example.com", 15), 0);
    harness::MakeInterface("eth0", {"", "00:11:32:aa:bb:cc", 0, false});
    harness::WriteFile(Ifcfg("eth0"), "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\nNETMASK=255.255.255.0\n");
}

// Every task of a type, freed with the free-all at the end.
struct All {
    void **pp = nullptr;
    // Holds the task count, or -1 when the read failed. The tests assert it before they index pp.
    int n = 0;
    int type;
    explicit All(int t) : type(t) { n = KESTBackupConfGetAll(&pp, t); }
    // Hands back the same type that was read, since the free-all picks the record layout by type
    // and frees nothing for an unknown one.
    ~All() { KESTBackupConfFreeAll(pp, n, type); }
    // The three casts are unchecked: use the one that matches the type given to the constructor,
    // with an index below n.
    KESTNETBKPCONF *Net(int i) { return static_cast<KESTNETBKPCONF *>(pp[i]); }
    KESTNETBKPS3CONF *S3(int i) { return static_cast<KESTNETBKPS3CONF *>(pp[i]); }
    KESTLOCALBKPCONF *Local(int i) { return static_cast<KESTLOCALBKPCONF *>(pp[i]); }
};

// Splits text at line feeds and sorts the pieces, so two texts compare equal whatever the order of
// their lines. "b\na\n" gives {"a", "b"}: a line feed at the end adds no empty piece, while an
// empty line in the middle is kept.
std::vector<std::string> SortedLines(const std::string &text)
{
    std::vector<std::string> v;
    size_t b = 0;
    while (b < text.size()) {
        // For a last line without a line feed e is npos. The count e - b is then larger than what
        // remains, substr stops at the end of the text, and b is set to the size to end the loop.
        size_t e = text.find('\n', b);
        v.push_back(text.substr(b, e - b));
        b = e == std::string::npos ? text.size() : e + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Gives the permission bits as four octal digits, such as "0600", or "none" when stat fails. It
// follows links, so a link reports the mode of its target.
std::string Mode(const std::string &path)
{
    struct stat st{};
    char m[8] = "none";
    if (stat(path.c_str(), &st) == 0) std::snprintf(m, sizeof m, "%04o", st.st_mode & 07777);
    return m;
}

// The stored form of a pass code: enciphered, then base64.
std::string Stored(const std::string &plain)
{
    std::vector<char> buf(plain.size() + 1);
    // Tells the cipher how much room the buffer has. The value it holds after the call is not
    // used: the encoding below takes as many bytes as the plain text has.
    int cb = static_cast<int>(buf.size());
    EXPECT_EQ(KESTBufEncrypt(plain.data(), static_cast<int>(plain.size()), buf.data(), &cb), 0);
    char text[256] = {};
    // Success is 1 here, unlike the cipher call above, where it is 0.
    EXPECT_EQ(KESTEncodingBase64Encode(buf.data(), static_cast<uint32_t>(plain.size()), text, sizeof text, 0), 1);
    return text;
}

}  // namespace

// Checks the stem directly, then through the defaults of a task without keys: the task id is the
// stem plus "_" and the task's index from 0, and the destination directory is the bare stem.
TEST(BackupConf, HostStem)
{
    Host();
    char stem[79];
    ASSERT_EQ(KESTBkpCreateHostMac(stem, sizeof stem), 0);
    EXPECT_STREQ(stem, kStem.c_str());
    harness::WriteFile(kNet, "[t]\n");
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 1);
    EXPECT_STREQ(all.Net(0)->szTaskId, (kStem + "_0").c_str());
    EXPECT_STREQ(all.Net(0)->szDestDirectory, kStem.c_str());
}

// Takes away the two sources of the stem in turn: first there is a host name but no eth0, then
// eth0 but an empty host name. Each has its own log line.
TEST(BackupConf, HostStemFailures)
{
    ASSERT_EQ(sethostname("nas", 3), 0);
    char stem[79];
    EXPECT_EQ(KESTBkpCreateHostMac(stem, sizeof stem), -1);  // no eth0
    EXPECT_TRUE(harness::SyslogContains("KESTNetGetCard1() failed!! kesterr="));
    // Without a stem no record is built, and the read fails.
    harness::WriteFile(kLocal, "[t]\n");
    void **pp = nullptr;
    // The result is -1 and not 0, so a caller can tell a failed read from a file without tasks.
    EXPECT_EQ(KESTBackupConfGetAll(&pp, KEST_BKP_TYPE_LOCAL), -1);
    EXPECT_EQ(pp, nullptr);
    EXPECT_TRUE(harness::SyslogContains("KESTBkpCreateHostMac() failed."));
    EXPECT_TRUE(harness::SyslogContains("KESTLocalBkpConfAlloc() failed!! szCurSetName=[t], idx=[0]"));
    // Brings eth0 back, so that the empty name set next is the one thing lacking.
    Host();
    ASSERT_EQ(sethostname("", 0), 0);
    EXPECT_EQ(KESTBkpCreateHostMac(stem, sizeof stem), -1);
    EXPECT_TRUE(harness::SyslogContains("KESTLnxGetHostname() failed!! kesterr="));
}

TEST(BackupConf, ReadNetDefaultsAndValues)
{
    Host();
    // The line before the first header belongs to no task, which is why two records are expected.
    // In [full] the keys ssh and bkp_server appear twice to show which value wins.
    harness::WriteFile(kNet,
                       "stray=\"before any header\"\n"
                       "[empty]\n"
                       "[full]\n"
                       "\tlast_bkp_status=\"3\"\n\tssh=\"1\"\n\tcompression=\"1\"\n\tdata_compression=\"0\"\n"
                       "\tblockbkp=\"1\"\n\tincrbkp=\"1\"\n\tmetadatabkp=\"0\"\n\tkesteabkp=\"0\"\n"
                       "\tserver_type=\"2\"\n\tbkp_server=\"old\"\n\tbkp_server=\"srv\"\n\tbkp_ip=\"10.0.0.2\"\n"
                       "\tbkp_auth_user=\"admin\"\n\tserver_pass=\"c3RvcmVk\"\n\tlast_bkp_time=\"2024/01/31\"\n"
                       "\tbkp_module=\"NetBackup\"\n\tbkp_folders=\"a,b\"\n\tbkp_apps=\"x\"\n"
                       "\tdata_version=\"zem_3_1\"\n\tlast_bkp_user=\"bob\"\n\tdest_directory=\"dir\"\n"
                       "\ttask_id=\"id7\"\n\tmaxConfVersion=\"4\"\n\tbandwidthlimit=\"512\"\n"
                       "\tno equals sign here\n\n"
                       "\tssh=\"nonumber\"\n");
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 2);
    const KESTNETBKPCONF &d = *all.Net(0);
    EXPECT_STREQ(d.szName, "empty");
    // The defaults are not all zero: the last status is -1, and the metadata, kesteabkp, server
    // type, data version and maxConfVersion fields start at 1.
    EXPECT_EQ(std::vector<int>({d.iLastBkpStatus, d.iSsh, d.iCompression, d.iBlockBkp, d.iIncrBkp, d.iMetadataBkp,
                                d.iKestEaBkp, d.iServerType, d.iDataVersion, d.iMaxConfVersion, d.iBandwidthLimit,
                                d.fBandwidthLimit}),
              std::vector<int>({-1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
    for (const char *s : {d.szBkpServer, d.szBkpIp, d.szAuthUser, d.szServerPass, d.szLastBkpTime, d.szBkpModule,
                          d.szServerPass2, d.szBkpFolders, d.szBkpApps, d.szServerPass2Plain, d.szLastBkpUser})
        EXPECT_STREQ(s, "");
    const KESTNETBKPCONF &f = *all.Net(1);
    // The second ssh line wins over the first, and "nonumber" reads as 0. Compression is 1 from
    // the "compression" key, although data_compression says 0: the reader does not take the
    // latter. "zem_3_1" becomes version 2.
    EXPECT_EQ(std::vector<int>({f.iLastBkpStatus, f.iSsh, f.iCompression, f.iBlockBkp, f.iIncrBkp, f.iMetadataBkp,
                                f.iKestEaBkp, f.iServerType, f.iDataVersion, f.iMaxConfVersion, f.iBandwidthLimit,
                                f.fBandwidthLimit}),
              std::vector<int>({3, 0, 1, 1, 1, 0, 0, 2, 2, 4, 512, 1}));
    EXPECT_STREQ(f.szBkpServer, "srv");  // a repeated key keeps its last value
    EXPECT_STREQ(f.szServerPass, "c3RvcmVk");  // as stored
    EXPECT_STREQ(f.szDestDirectory, "dir");
    EXPECT_STREQ(f.szTaskId, "id7");
    EXPECT_STREQ(f.szLastBkpUser, "bob");
    // A line without an equals sign is logged and skipped; the ssh line after it still takes
    // effect.
    EXPECT_TRUE(harness::SyslogContains("KLIBCStrSepPair [no equals sign here] failed!!"));
}

TEST(BackupConf, ReadBandwidthAndVersionTable)
{
    Host();
    // The flag follows the text and not the number: "00" has the limit 0 but sets the flag, while
    // "0", an empty value and a missing key leave it at 0. The version is 2 for the exact text
    // "zem_3_1" and 1 in the other rows.
    struct Row {
        const char *line;  // "" for no key
        int limit, flag, version;
    } rows[] = {
        {"", 0, 0, 1},
        {"\tbandwidthlimit=\"\"\n", 0, 0, 1},
        {"\tbandwidthlimit=\"0\"\n", 0, 0, 1},
        {"\tbandwidthlimit=0 \n", 0, 0, 1},  // trimmed to "0"
        {"\tbandwidthlimit=\"00\"\n", 0, 1, 1},
        {"\tbandwidthlimit=\"100\"\n\tdata_version=\"zem_3_0\"\n", 100, 1, 1},
        {"\tdata_version=\"ZEM_3_1\"\n", 0, 0, 1},
        {"\tdata_version=\"zem_3_1\"\n", 0, 0, 2},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kNet, std::string("[t]\n") + r.line);
        // Declared inside the loop, so the records of one row are freed before the next row
        // rewrites the file.
        All all(KEST_BKP_TYPE_NET);
        ASSERT_EQ(all.n, 1) << r.line;
        EXPECT_EQ(all.Net(0)->iBandwidthLimit, r.limit) << r.line;
        EXPECT_EQ(all.Net(0)->fBandwidthLimit, r.flag) << r.line;
        EXPECT_EQ(all.Net(0)->iDataVersion, r.version) << r.line;
    }
}

TEST(BackupConf, ReadLocalAndS3)
{
    Host();
    // The destination type is stored as text and read as a number: "usb" gives 1 and "esatabkp"
    // gives 4, while text that matches no known type gives -1.
    harness::WriteFile(kLocal, "[a]\n\tdest_type=\"usb\"\n\tdest_share=\"USBDisk1\"\n"
                               "[b]\n\tdest_type=\"USB\"\n"
                               "[c]\n\tdest_type=\"esatabkp\"\n\tdest_directory=\"mine\"\n\tincrbkp=\"1\"\n");
    All local(KEST_BKP_TYPE_LOCAL);
    ASSERT_EQ(local.n, 3);
    EXPECT_EQ(local.Local(0)->iDestType, 1);
    EXPECT_STREQ(local.Local(0)->szDestShare, "USBDisk1");
    // The default directory of a local task is this fixed text, not the stem as for network and S3
    // tasks. The default task id still uses the stem.
    EXPECT_STREQ(local.Local(0)->szDestDirectory, "LocalBackup");
    EXPECT_STREQ(local.Local(0)->szTaskId, (kStem + "_0").c_str());
    EXPECT_EQ(local.Local(0)->iMetadataBkp, 1);
    EXPECT_EQ(local.Local(1)->iDestType, -1);  // the text is case-sensitive
    EXPECT_EQ(local.Local(2)->iDestType, 4);
    EXPECT_STREQ(local.Local(2)->szDestDirectory, "mine");
    EXPECT_EQ(local.Local(2)->iIncrBkp, 1);

    harness::WriteFile(kS3, "[s]\n\taccesskey=\"AK\"\n\tsecretkey=\"c2VjcmV0\"\n\tRRS=\"1\"\n\tbucket_name=\"bk\"\n");
    All s3(KEST_BKP_TYPE_S3);
    ASSERT_EQ(s3.n, 1);
    const KESTNETBKPS3CONF &s = *s3.S3(0);
    EXPECT_STREQ(s.szAccessKey, "AK");
    // The secret key is handed over in its stored form, without decoding.
    EXPECT_STREQ(s.szSecretKey, "c2VjcmV0");
    EXPECT_STREQ(s.szBucketName, "bk");
    EXPECT_EQ(s.iRRS, 1);
    EXPECT_EQ(s.iLastBkpStatus, -1);
    EXPECT_EQ(s.iMaxConfVersion, 1);
    EXPECT_STREQ(s.szDestDirectory, kStem.c_str());
}

TEST(BackupConf, ReadWithoutTasks)
{
    // Three ways to have no task: no file, an empty file, and a file whose bracket stands inside a
    // comment line. None of them is an error, so the result is 0.
    for (const char *text : {(const char *)nullptr, "", "key=value\n# [not a header\n"}) {
        if (text == nullptr)
            std::remove(kS3.c_str());
        else
            harness::WriteFile(kS3, text);
        // Starts as a non-null value, here its own address, so that the null check below proves
        // that the call cleared it.
        void **pp = reinterpret_cast<void **>(&pp);
        EXPECT_EQ(KESTBackupConfGetAll(&pp, KEST_BKP_TYPE_S3), 0);
        EXPECT_EQ(pp, nullptr);
    }
    EXPECT_EQ(KESTBackupConfSectionCount(kS3.c_str()), 0);
    ResetErr();
    // A null output is reported as a bad parameter, whereas the unknown type further down fails
    // with the error code left as it was.
    EXPECT_EQ(KESTBackupConfGetAll(nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    void **pp = nullptr;
    ResetErr();
    EXPECT_EQ(KESTBackupConfGetAll(&pp, 7), -1);
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
}

// A header with empty brackets counts as a section but gives no record, so the section count is an
// upper limit for the records and not their number.
TEST(BackupConf, HeaderWithoutNameGivesFewerRecords)
{
    Host();
    harness::WriteFile(kLocal, "[a]\n\tdest_id=\"1\"\n[]\n\tdest_id=\"2\"\n[b]\n\tdest_id=\"3\"\n");
    EXPECT_EQ(KESTBackupConfSectionCount(kLocal.c_str()), 3);
    All all(KEST_BKP_TYPE_LOCAL);
    ASSERT_EQ(all.n, 2);
    EXPECT_STREQ(all.Local(0)->szDestId, "1");
    // The records are packed without a gap: [b] is the third section but has index 1. The key
    // under the nameless header does not spill into [a] either, whose dest_id stays "1".
    EXPECT_STREQ(all.Local(1)->szName, "b");
    EXPECT_STREQ(all.Local(1)->szDestId, "3");
    EXPECT_TRUE(harness::SyslogContains("Failed to parse section name[[]]"));
    // Only such headers: no record, and no array left to the caller.
    harness::WriteFile(kLocal, "[]\n\tdest_id=\"2\"\n[]\n");
    void **pp = nullptr;
    EXPECT_EQ(KESTBackupConfGetAll(&pp, KEST_BKP_TYPE_LOCAL), 0);
    EXPECT_EQ(pp, nullptr);
}

TEST(BackupConf, SecondPassCodePlainForm)
{
    Host();
    // Text that is not base64 is deciphered as it stands.
    const std::string raw = "not*base64";
    // One byte longer than the text and filled with zeros, so the deciphered bytes end in a
    // terminator and can be compared as a string.
    std::vector<char> plainRaw(raw.size() + 1, 0);
    int cb = static_cast<int>(plainRaw.size());
    ASSERT_EQ(KESTBufDecrypt(raw.data(), static_cast<int>(raw.size()), plainRaw.data(), &cb), 0);
    // Task a holds a properly stored code and b holds text that is not base64. Task c has just the
    // first pass code, which must not show up in the plain form of the second.
    harness::WriteFile(kNet, "[a]\n\tserver_pass2=\"" + Stored("pa55 word") + "\"\n[b]\n\tserver_pass2=\"" + raw +
                                 "\"\n[c]\n\tserver_pass=\"x\"\n");
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 3);
    EXPECT_STREQ(all.Net(0)->szServerPass2Plain, "pa55 word");
    EXPECT_STREQ(all.Net(0)->szServerPass2, Stored("pa55 word").c_str());
    EXPECT_STREQ(all.Net(1)->szServerPass2Plain, plainRaw.data());
    EXPECT_STREQ(all.Net(2)->szServerPass2Plain, "");
}

namespace {

// A network record with every written field set.
KESTNETBKPCONF NetRecord(char *name)
{
    // The record stores pointers, so these texts are static to outlive the call. Records made here
    // share them: point a field at another text rather than writing into one. The name belongs to
    // the caller and has to stay alive as long as the record.
    static char s[][16] = {"srv", "10.0.0.9", "admin", "UEFTUw==", "2024/2/1", "mod", "UEFTUzI=", "f1,f2", "app", "bob"};
    KESTNETBKPCONF c{};
    c.iLastBkpStatus = 12;
    c.iSsh = 1;
    // Written under the key data_compression but read back from "compression", so this value does
    // not survive a round trip.
    c.iCompression = 1;
    c.iBlockBkp = 1;
    c.iIncrBkp = 0;
    c.iServerType = 2;
    c.szName = name;
    c.szBkpServer = s[0];
    c.szBkpIp = s[1];
    c.szAuthUser = s[2];
    c.szServerPass = s[3];
    c.szLastBkpTime = s[4];
    c.szBkpModule = s[5];
    c.szServerPass2 = s[6];
    c.szBkpFolders = s[7];
    c.szBkpApps = s[8];
    // Stored as the text "zem_3_1".
    c.iDataVersion = 2;
    c.szLastBkpUser = s[9];
    c.iMaxConfVersion = 3;
    c.iBandwidthLimit = 256;
    return c;
}

}  // namespace

// Adds a task behind an existing one and checks the exact set of keys. Fields that the reader
// knows but the writer leaves out, such as task_id, dest_directory, compression and metadatabkp,
// must not appear.
TEST(BackupConf, AddWritesOnlyTheWrittenKeys)
{
    Host();
    harness::WriteFile(kNet, "[other]\n\tbkp_server=\"x\"\n", 0640);
    char name[] = "daily";
    KESTNETBKPCONF c = NetRecord(name);
    // A null old name asks for an add; the empty string further down means the same.
    ASSERT_EQ(KESTNetBkpConfSetOne(nullptr, &c), 0);
    std::string text = harness::ReadFile(kNet);
    // Searching backwards from position 0 is a test for a prefix: the section already in the file
    // has to stay in front, byte for byte.
    ASSERT_EQ(text.rfind("[other]\n\tbkp_server=\"x\"\n[daily]\n", 0), 0u) << text;
    std::string added = text.substr(std::strlen("[other]\n\tbkp_server=\"x\"\n[daily]\n"));
    // Both sides are sorted because the order of the keys within a section is not part of the
    // contract.
    EXPECT_EQ(SortedLines(added),
              SortedLines("\tbkp_server=\"srv\"\n\tbkp_ip=\"10.0.0.9\"\n\tbkp_auth_user=\"admin\"\n"
                          "\tserver_pass=\"UEFTUw==\"\n\tlast_bkp_time=\"2024/2/1\"\n\tbkp_module=\"mod\"\n"
                          "\tserver_pass2=\"UEFTUzI=\"\n\tbkp_folders=\"f1,f2\"\n\tbkp_apps=\"app\"\n"
                          "\tlast_bkp_user=\"bob\"\n\tdata_version=\"zem_3_1\"\n\tlast_bkp_status=\"12\"\n"
                          "\tssh=\"1\"\n\tdata_compression=\"1\"\n\tserver_type=\"2\"\n\tblockbkp=\"1\"\n"
                          "\tincrbkp=\"0\"\n\tbandwidthlimit=\"256\"\n\tmaxConfVersion=\"3\"\n"));
    EXPECT_EQ(Mode(kNet), "0600");  // an existing file made private before a pass code goes in
    // A second add of the name fails and changes nothing.
    ResetErr();
    EXPECT_EQ(KESTNetBkpConfSetOne("", &c), -1);
    EXPECT_EQ(harness::ReadFile(kNet), text);
    EXPECT_TRUE(harness::SyslogContains("KLIBCFileAddSection() failed!! szFile=[/etc/kestnetbkp.conf], section=[daily]"));
}

// A replace changes the keys that the writer knows and leaves the others in the section alone, so
// task_id, compression and metadatabkp must outlive it.
TEST(BackupConf, ReplaceKeepsOtherKeysAndRenames)
{
    Host();
    harness::WriteFile(kNet, "[daily]\n\tcompression=\"1\"\n\tmetadatabkp=\"0\"\n\ttask_id=\"keep\"\n"
                             "\tdata_version=\"zem_3_1\"\n\tlast_bkp_status=\"0\"\n[weekly]\n\tssh=\"1\"\n");
    char name[] = "daily";
    KESTNETBKPCONF c = NetRecord(name);
    c.iLastBkpStatus = -1;
    c.iDataVersion = 3;  // not written: the stored key stays
    ASSERT_EQ(KESTNetBkpConfSetOne("daily", &c), 0);
    // Version 3 has no stored text. That is logged but does not fail the call, and the old
    // "zem_3_1" is read back as 2.
    EXPECT_TRUE(harness::SyslogContains("invalid data format"));
    {
        All all(KEST_BKP_TYPE_NET);
        ASSERT_EQ(all.n, 2);
        const KESTNETBKPCONF &r = *all.Net(0);
        EXPECT_EQ(r.iCompression, 1);
        EXPECT_EQ(r.iMetadataBkp, 0);
        EXPECT_STREQ(r.szTaskId, "keep");
        EXPECT_EQ(r.iDataVersion, 2);
        EXPECT_EQ(r.iLastBkpStatus, -1);
        EXPECT_STREQ(all.Net(1)->szName, "weekly");
    }
    // A missing status also reads as -1, so the record cannot show that the value was written; the
    // text of the file can.
    EXPECT_NE(harness::ReadFile(kNet).find("\tlast_bkp_status=\"-1\"\n"), std::string::npos);
    EXPECT_NE(harness::ReadFile(kNet).find("\tdata_compression=\"1\"\n"), std::string::npos);
    // A rename keeps the task's place and keys.
    char renamed[] = "nightly";
    c.szName = renamed;
    ASSERT_EQ(KESTNetBkpConfSetOne("daily", &c), 0);
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 2);
    EXPECT_STREQ(all.Net(0)->szName, "nightly");
    EXPECT_STREQ(all.Net(0)->szTaskId, "keep");
    // An old name that heads no section adds the task.
    char third[] = "monthly";
    c.szName = third;
    ASSERT_EQ(KESTNetBkpConfSetOne("gone", &c), 0);
    EXPECT_EQ(KESTBackupConfSectionCount(kNet.c_str()), 3);
}

// Writes one task of each kind to its own file and compares what is read back field by field.
TEST(BackupConf, RecordsRoundTrip)
{
    Host();
    char n1[] = "net", n2[] = "s3", n3[] = "local";
    // The S3 and the local record share these texts: indexes 0 to 5 go to S3, and the local one
    // takes 2, 4 and 6 to 8.
    char v[][16] = {"AKID", "U0VDUkVU", "2024/2/2", "bucket", "f1", "a1", "sid", "share", "ok"};
    KESTNETBKPCONF net = NetRecord(n1);
    KESTNETBKPS3CONF s3{};
    s3.iLastBkpStatus = 0;
    s3.iSsh = 1;
    s3.iIncrBkp = 1;
    s3.iRRS = 1;
    s3.szName = n2;
    s3.szAccessKey = v[0];
    s3.szSecretKey = v[1];
    s3.szLastBkpTime = v[2];
    s3.szBucketName = v[3];
    s3.szBkpFolders = v[4];
    s3.szBkpApps = v[5];
    s3.iMaxConfVersion = 2;
    KESTLOCALBKPCONF loc{};
    loc.iDestType = 3;
    loc.iIncrBkp = 1;
    loc.szName = n3;
    loc.szDestId = v[6];
    loc.szDestShare = v[7];
    loc.szBkpFolders = v[4];
    loc.szBkpApps = nullptr;  // written empty
    loc.szLastBkpTime = v[2];
    loc.szLastBkpResult = v[8];
    loc.iMaxConfVersion = 5;
    ASSERT_EQ(KESTNetBkpConfSetOne(nullptr, &net), 0);
    ASSERT_EQ(KESTNetBkpS3ConfSetOne(nullptr, &s3), 0);
    ASSERT_EQ(KESTLocalBkpConfSetOne(nullptr, &loc), 0);

    All a(KEST_BKP_TYPE_NET), b(KEST_BKP_TYPE_S3), c(KEST_BKP_TYPE_LOCAL);
    ASSERT_EQ(a.n, 1);
    ASSERT_EQ(b.n, 1);
    ASSERT_EQ(c.n, 1);
    const KESTNETBKPCONF &rn = *a.Net(0);
    EXPECT_EQ(std::vector<int>({rn.iLastBkpStatus, rn.iSsh, rn.iCompression, rn.iBlockBkp, rn.iIncrBkp,
                                rn.iServerType, rn.iDataVersion, rn.iMaxConfVersion, rn.iBandwidthLimit}),
              std::vector<int>({net.iLastBkpStatus, net.iSsh, 0 /* read from "compression" */, net.iBlockBkp,
                                net.iIncrBkp, net.iServerType, net.iDataVersion, net.iMaxConfVersion,
                                net.iBandwidthLimit}));
    // The pairs are compared as text, since the records read back have their own storage.
    for (auto [got, want] : std::vector<std::pair<const char *, const char *>>{
             {rn.szName, net.szName}, {rn.szBkpServer, net.szBkpServer}, {rn.szBkpIp, net.szBkpIp},
             {rn.szAuthUser, net.szAuthUser}, {rn.szServerPass, net.szServerPass},
             {rn.szLastBkpTime, net.szLastBkpTime}, {rn.szBkpModule, net.szBkpModule},
             {rn.szServerPass2, net.szServerPass2}, {rn.szBkpFolders, net.szBkpFolders},
             {rn.szBkpApps, net.szBkpApps}, {rn.szLastBkpUser, net.szLastBkpUser}})
        EXPECT_STREQ(got, want);
    const KESTNETBKPS3CONF &rs = *b.S3(0);
    EXPECT_EQ(std::vector<int>({rs.iLastBkpStatus, rs.iSsh, rs.iIncrBkp, rs.iRRS, rs.iMaxConfVersion}),
              std::vector<int>({0, 1, 1, 1, 2}));
    for (auto [got, want] : std::vector<std::pair<const char *, const char *>>{
             {rs.szName, n2}, {rs.szAccessKey, v[0]}, {rs.szSecretKey, v[1]}, {rs.szLastBkpTime, v[2]},
             {rs.szBucketName, v[3]}, {rs.szBkpFolders, v[4]}, {rs.szBkpApps, v[5]}})
        EXPECT_STREQ(got, want);
    const KESTLOCALBKPCONF &rl = *c.Local(0);
    EXPECT_EQ(std::vector<int>({rl.iDestType, rl.iIncrBkp, rl.iMaxConfVersion}), std::vector<int>({3, 1, 5}));
    for (auto [got, want] : std::vector<std::pair<const char *, const char *>>{
             {rl.szName, n3}, {rl.szDestId, v[6]}, {rl.szDestShare, v[7]}, {rl.szBkpFolders, v[4]},
             {rl.szBkpApps, ""}, {rl.szLastBkpTime, v[2]}, {rl.szLastBkpResult, v[8]}})
        EXPECT_STREQ(got, want);
    // Destination type 3 is stored as "usbbkp". The round trip alone would not notice a wrong text
    // that both directions agree on.
    EXPECT_NE(harness::ReadFile(kLocal).find("\tdest_type=\"usbbkp\"\n"), std::string::npos);
}

TEST(BackupConf, FaultFixes)
{
    Host();
    // Clears the mask, so that a mode of 0600 has to come from the code under test and not from
    // the process.
    umask(0);
    char name[] = "a";
    KESTNETBKPCONF c = NetRecord(name);
    // A missing file with an old name: added, to a new 0600 file.
    ASSERT_EQ(KESTNetBkpConfSetOne("old", &c), 0);
    EXPECT_EQ(Mode(kNet), "0600");
    EXPECT_EQ(KESTBackupConfSectionCount(kNet.c_str()), 1);
    KESTNETBKPS3CONF s3{};
    char s3name[] = "bucket task";
    s3.szName = s3name;  // NULL strings are written empty
    ASSERT_EQ(KESTNetBkpS3ConfSetOne(nullptr, &s3), 0);
    EXPECT_EQ(Mode(kS3), "0600");
    EXPECT_NE(harness::ReadFile(kS3).find("\tsecretkey=\"\"\n"), std::string::npos);

    // An emptied section is replaced, not added beside.
    harness::WriteFile(kNet, "[a]\n[b]\n\tssh=\"1\"\n");
    ASSERT_EQ(KESTNetBkpConfSetOne("a", &c), 0);
    EXPECT_EQ(KESTBackupConfSectionCount(kNet.c_str()), 2);
    EXPECT_EQ(harness::ReadFile(kNet).rfind("[a]\n\t", 0), 0u);

    // A rename onto a taken name, a long name, a line break: refused, file unchanged.
    const std::string before = harness::ReadFile(kNet);
    char b[] = "b";
    c.szName = b;
    ResetErr();
    EXPECT_EQ(KESTNetBkpConfSetOne("a", &c), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_EXISTS);
    EXPECT_TRUE(harness::SyslogContains("KLIBCFileSetSection() failed!! szFile=[/etc/kestnetbkp.conf], old_section=[a], new_section=[b]"));
    // One character over the limit: 195 is refused here, and 194 is accepted at the end of the
    // test.
    std::string longName(195, 'n');
    c.szName = longName.data();
    ResetErr();
    EXPECT_EQ(KESTNetBkpConfSetOne(nullptr, &c), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // A closing bracket or a line feed would break the header line, and an empty name would give a
    // header that reads back as no record.
    for (const char *bad : {"x]y", "x\ny", ""}) {
        std::string n = bad;
        c.szName = n.data();
        EXPECT_EQ(KESTNetBkpConfSetOne(nullptr, &c), -1) << bad;
    }
    c.szName = name;
    // Written as it stands, this value would end its line and start a section called [injected].
    // Both the replace and the add have to refuse it.
    char evil[] = "pw\n[injected]";
    c.szServerPass = evil;
    EXPECT_EQ(KESTNetBkpConfSetOne("a", &c), -1);
    EXPECT_EQ(KESTNetBkpConfSetOne(nullptr, &c), -1);
    EXPECT_EQ(harness::ReadFile(kNet), before);
    // Refused on a missing file too: nothing is created.
    KESTLOCALBKPCONF loc{};
    char lname[] = "l";
    loc.szName = lname;
    loc.szDestShare = evil;
    EXPECT_EQ(KESTLocalBkpConfSetOne(nullptr, &loc), -1);
    EXPECT_FALSE(harness::Exists(kLocal));
    std::string okName(194, 'n');
    c.szName = okName.data();
    // Puts an acceptable pass code back; with the line break still in place the add would be
    // refused because of that and not test the name length.
    c.szServerPass = name;
    ASSERT_EQ(KESTNetBkpConfSetOne(nullptr, &c), 0);
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 3);
    EXPECT_EQ(std::string(all.Net(2)->szName), okName);
}

// A task file holding a pass code or secret key is root's 0600 before the
// secret goes in, whatever it was: added to or replaced in, network or S3.
TEST(BackupConf, SecretsNeverInAFileOthersRead)
{
    Host();
    char name[] = "a", pass[] = "pass-code", key[] = "secret-key";
    KESTNETBKPCONF net = NetRecord(name);
    net.szServerPass = pass;
    KESTNETBKPS3CONF s3{};
    s3.szName = name;
    s3.szSecretKey = key;
    // Null adds a task beside [z], and "a" replaces the section [a]. With the inner loop this
    // makes four cases.
    for (const char *old : {static_cast<const char *>(nullptr), "a"}) {
        for (bool fS3 : {false, true}) {
            SCOPED_TRACE(std::string(fS3 ? "S3 " : "network ") + (old ? "replace" : "add"));
            const std::string &path = fS3 ? kS3 : kNet;
            // Starts as a file readable by others and owned by user and group 1000, so both the
            // mode and the owner have to change.
            harness::WriteFile(path, old ? "[a]\n\tssh=\"0\"\n" : "[z]\n\tssh=\"0\"\n", 0644, 1000, 1000);
            ASSERT_EQ(fS3 ? KESTNetBkpS3ConfSetOne(old, &s3) : KESTNetBkpConfSetOne(old, &net), 0);
            struct stat st{};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            // Shows that the secret really reached the file; without it the mode checks would pass
            // for a write that left it out.
            EXPECT_NE(harness::ReadFile(path).find(fS3 ? key : pass), std::string::npos);
        }
    }
    // A local task holds no secret: its file keeps its mode.
    KESTLOCALBKPCONF local{};
    local.szName = name;
    harness::WriteFile(kLocal, "[z]\n", 0644);
    ASSERT_EQ(KESTLocalBkpConfSetOne(nullptr, &local), 0);
    EXPECT_EQ(Mode(kLocal), "0644");
}

TEST(BackupConf, PassCodesStayOutOfTheLog)
{
    Host();
    // Two lines have a value but no key. The log names the key part, which is empty, and must not
    // quote the value; the search for "s3cret" covers both texts.
    harness::WriteFile(kNet, "[a]\n\t=\"s3cretpass\"\n\t  = s3cretpass2\n\tserver_pass=\"ok\"\n");
    All all(KEST_BKP_TYPE_NET);
    ASSERT_EQ(all.n, 1);
    EXPECT_STREQ(all.Net(0)->szServerPass, "ok");
    EXPECT_TRUE(harness::SyslogContains("KLIBCStrSepPair [] failed!!"));
    EXPECT_FALSE(harness::SyslogContains("s3cret"));
}

// Covers the type check and the null cases of the free-all functions. A null array with the count
// 1 is a bad parameter, while a null array with the count 0 is accepted without an error code.
TEST(BackupConf, FreeAll)
{
    Host();
    harness::WriteFile(kLocal, "[a]\n[b]\n");
    void **pp = nullptr;
    ASSERT_EQ(KESTBackupConfGetAll(&pp, KEST_BKP_TYPE_LOCAL), 2);
    KESTBackupConfFreeAll(pp, 2, 9);  // frees nothing
    EXPECT_TRUE(harness::SyslogContains("Failed to free backup conf struct due to bad backup type [9]!"));
    // Reading the record is valid because the call with the unknown type released nothing; the
    // call after it does the real release.
    EXPECT_STREQ(static_cast<KESTLOCALBKPCONF *>(pp[1])->szName, "b");
    KESTBackupConfFreeAll(pp, 2, KEST_BKP_TYPE_LOCAL);
    ResetErr();
    KESTNetBkpS3ConfFreeAll(nullptr, 1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    ResetErr();
    NetBkpConfFreeAll(nullptr, 0);
    KESTLocalBkpConfFreeAll(nullptr, 0);
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
    EXPECT_EQ(KESTNetBkpConfAlloc(nullptr, nullptr), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}
