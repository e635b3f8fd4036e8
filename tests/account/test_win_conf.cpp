// Domain facts read from files: smb.conf's [global], the domain-info cache,
// the KDC and PDC address files, and the freshness of domain stores and lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "harness.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_fixture.h"

using namespace winfix;

namespace {

// Feeds small hand-written configuration and cache files to the functions that report domain
// facts, and checks the result, the output buffer, the error code and often the logged message.
// Most tests run a table of rows, writing a file, calling the function and comparing. The age
// checks pin the clock to the value below and place time stamps just inside or outside the limit,
// which is 30 seconds for the cached controller and 300 for stores and lists. A stamp in the
// future counts as fresh for the cached controller but as old for a list file.
constexpr long long kNow = 1800000000;

TEST(WinQuery1, Table)
{
    // The security value decides which key supplies the name: ads needs realm, while domain and
    // user need workgroup. A missing key is a failure with its own log text, even if the other key
    // is present, as in the row with ads and only a workgroup.
    struct Row {
        const char *why;
        std::vector<std::string> global;  // empty with noFile: no smb.conf
        bool noFile;
        int result;
        const char *name;
        int fDomain;
        const char *log;
    } rows[] = {
        {"ads answers the realm", {"security=ads", "realm=EXAMPLE.COM", "workgroup=EX"}, false, 0,
         "EXAMPLE.COM", 1, nullptr},
        {"domain answers the workgroup", {"security=domain", "realm=*", "workgroup=DOM"}, false, 0, "DOM", 1,
         nullptr},
        {"user is no domain", {"security=user", "workgroup=WG"}, false, 0, "WG", 0, nullptr},
        {"no security", {"workgroup=WG"}, false, -1, "", 0, "key [security] not found or error!!"},
        {"ads without a realm", {"security=ads", "workgroup=EX"}, false, -1, "", 0,
         "key [realm] not found or error!!"},
        {"user without a workgroup", {"security=user"}, false, -1, "", 0,
         "key [workgroup] not found or error!!"},
        {"no smb.conf", {}, true, -1, "", 0, "KLIBCFileGetSection failed ["},
    };
    SambaOn();
    for (const Row &r : rows) {
        unlink("/usr/kest/etc/smb.conf");
        if (!r.noFile) SmbConf(r.global);
        char name[64];
        // The filler shows up in the comparison if the name is not written or not terminated. The
        // last byte is kept at NUL so that the comparison itself stays within the buffer.
        std::memset(name, 'x', sizeof name);
        name[63] = '\0';
        // -1 is neither of the two valid answers, so a flag that was never set cannot pass for 0
        // or 1.
        int fDomain = -1, fSmb = -1;
        EXPECT_EQ(r.result, WINIQuery1(name, sizeof name, &fDomain, &fSmb)) << r.why;
        if (r.result == 0) {
            EXPECT_STREQ(r.name, name) << r.why;
            EXPECT_EQ(r.fDomain, fDomain) << r.why;
            EXPECT_EQ(1, fSmb) << r.why;
        }
        if (r.log) {
            EXPECT_TRUE(harness::SyslogContains(r.log)) << r.why;
        }
    }
}

TEST(WinQuery1, SmbFlagOptionalAndBoundedName)
{
    SmbConf({"security=ads", "realm=A.VERY.LONG.REALM.EXAMPLE.COM"});
    SambaOn(false);
    char name[8];
    int fDomain = 0, fSmb = 1;
    EXPECT_EQ(0, WINIQuery1(name, sizeof name, &fDomain, nullptr));
    // Eight bytes hold seven characters and the NUL. A name that is cut still counts as success,
    // so callers get no sign that it was shortened.
    EXPECT_STREQ("A.VERY.", name);
    EXPECT_EQ(0, WINIQuery1(name, sizeof name, &fDomain, &fSmb));
    EXPECT_EQ(0, fSmb);
    EXPECT_EQ(-1, WINIQuery1(nullptr, 8, &fDomain, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(WinSmbConf, AdsSecurityAndWorkgroup)
{
    EXPECT_EQ(0, WINIIsAdsSecurity());  // no file
    SmbConf({"security=ads"});
    EXPECT_EQ(1, WINIIsAdsSecurity());
    // The value is compared with its case: "ADS" is not ads. The runsamba switch tested below
    // differs, taking both "yes" and "YES".
    SmbConf({"security=ADS"});
    EXPECT_EQ(0, WINIIsAdsSecurity());

    char wg[16] = "junk";
    // An absent key is success with an empty name, so the old text "junk" must be gone. Only a
    // missing file, checked at the end, is an error.
    EXPECT_EQ(0, KESTWinWorkgroupGet(wg, sizeof wg));  // absent key
    EXPECT_STREQ("", wg);
    SmbConf({"security=user", "workgroup=OFFICE"});
    EXPECT_EQ(0, KESTWinWorkgroupGet(wg, sizeof wg));
    EXPECT_STREQ("OFFICE", wg);
    unlink("/usr/kest/etc/smb.conf");
    EXPECT_EQ(-1, KESTWinWorkgroupGet(wg, sizeof wg));
}

TEST(WinSmbConf, SambaSwitch)
{
    for (auto [value, want] : {std::pair{"yes", 1}, {"YES", 1}, {"no", 0}}) {
        harness::WriteFile("/etc/kestinfo.conf", std::string("runsamba=\"") + value + "\"\n");
        EXPECT_EQ(want, WINIIsSambaEnabled()) << value;
    }
    harness::WriteFile("/etc/kestinfo.conf", "other=1\n");
    EXPECT_EQ(0, WINIIsSambaEnabled());
}

// Three outcomes are told apart: 1 for a usable name, 0 for one that is stale or absent, and -1
// for bad arguments or a missing file. The limit includes its last second, so 30 passes and 31
// does not.
TEST(WinDomainInfo, CachedDCFreshness)
{
    Clock(kNow);
    struct Row {
        const char *why;
        std::string file;
        int want;
    } rows[] = {
        {"no time key: taken as fresh", "ads:dc_name=dc1\n", 1},
        {"30 s old", "ads:dc_name=dc1\nads:mtime=" + std::to_string(kNow - 30) + "\n", 1},
        {"31 s old", "ads:dc_name=dc1\nads:mtime=" + std::to_string(kNow - 31) + "\n", 0},
        {"a future time", "ads:dc_name=dc1\nads:mtime=" + std::to_string(kNow + 500) + "\n", 1},
        {"no name", "ads:mtime=" + std::to_string(kNow) + "\n", 0},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kPrivate + "domain_info", r.file);
        char dc[32] = "";
        EXPECT_EQ(r.want, WINIDomainInfoCachedDCGet("ads:dc_name", "ads:mtime", dc, sizeof dc)) << r.why;
        if (r.want == 1) {
            EXPECT_STREQ("dc1", dc) << r.why;
        }
    }
    char dc[32];
    EXPECT_EQ(-1, WINIDomainInfoCachedDCGet(nullptr, "t", dc, 32));
    EXPECT_EQ(-1, WINIDomainInfoCachedDCGet("s", nullptr, dc, 32));
    EXPECT_EQ(-1, WINIDomainInfoCachedDCGet("s", "t", nullptr, 32));
    EXPECT_EQ(-1, WINIDomainInfoCachedDCGet("s", "t", dc, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // The logged text is the failed condition with NULL already expanded by the preprocessor,
    // hence the cast in the strings. The spelling of the message has to match the log exactly.
    for (const char *cond : {"((void *)0) != szServerKey", "((void *)0) != szTimeKey", "((void *)0) != szDC",
                             "0 < cbDC"})
        EXPECT_TRUE(harness::SyslogContains(std::string("Invaild Argument (") + cond + ")=[0]")) << cond;
    unlink((kPrivate + "domain_info").c_str());
    EXPECT_EQ(-1, WINIDomainInfoCachedDCGet("ads:dc_name", "ads:mtime", dc, sizeof dc));
}

TEST(WinDomainInfo, GetAndSet)
{
    harness::WriteFile(kPrivate + "domain_info", "rpc:desthost=pdc1\n");
    char v[16];
    // The count includes the NUL: four characters in "pdc1" give 5. That leaves 0 free to mean
    // that the key is absent.
    EXPECT_EQ(5, WINIDomainInfoGet("rpc:desthost", v, sizeof v));
    EXPECT_STREQ("pdc1", v);
    EXPECT_EQ(0, WINIDomainInfoGet("rpc:mtime", v, sizeof v));
    EXPECT_EQ(-1, WINIDomainInfoGet(nullptr, v, sizeof v));
    EXPECT_EQ(-1, WINIDomainInfoGet("k", nullptr, 1));
    EXPECT_EQ(-1, WINIDomainInfoGet("k", v, 0));
    for (const char *cond : {"((void *)0) != szKey", "((void *)0) != szValue", "0 < cbValue"})
        EXPECT_TRUE(harness::SyslogContains(std::string("Invaild Argument (") + cond + ")")) << cond;

    EXPECT_EQ(0, WINIDomainInfoSet("rpc:mtime", "%d", 1234));
    // Setting a new key keeps the existing lines and adds its own after them.
    EXPECT_EQ("rpc:desthost=pdc1\nrpc:mtime=1234\n", harness::ReadFile(kPrivate + "domain_info"));
    const std::string big(1100, 'a');
    // A formatted value too long for the function's buffer must be refused whole. The file is
    // compared again afterwards, since a cut value or a lost line would damage the cache.
    EXPECT_EQ(-1, WINIDomainInfoSet("big", "%s", big.c_str()));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_EQ("rpc:desthost=pdc1\nrpc:mtime=1234\n", harness::ReadFile(kPrivate + "domain_info"));
}

// The lines of the file become one list separated by commas, made only of whole entries. An entry
// here has 12 characters, so two need 12 + 1 + 12 and a NUL, 26 bytes: with 25 only the first is
// returned, still as success. With 12 bytes not even one fits, which is a failure with an empty
// list.
TEST(WinAddrFiles, KdcList)
{
    const std::string kdc = kPrivate + "kdc_ip";
    struct Row {
        const char *why;
        std::string file;
        int cb;
        int result;
        const char *list;
    } rows[] = {
        {"two lines with ports", "10.0.0.1:389\n10.0.0.2:389\n", 128, 1, "10.0.0.1:389,10.0.0.2:389"},
        {"blank and CR lines skipped", "10.0.0.1:389\r\n\n  \n10.0.0.2:389", 128, 1,
         "10.0.0.1:389,10.0.0.2:389"},
        {"a buffer one entry short", "10.0.0.1:389\n10.0.0.2:389\n", 25, 1, "10.0.0.1:389"},
        {"the first entry does not fit", "10.0.0.1:389\n", 12, -1, ""},
        {"empty file", "", 128, -1, ""},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kdc, r.file);
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(r.result, KESTWinIGetKDCIP(buf, r.cb)) << r.why;
        EXPECT_STREQ(r.list, buf) << r.why;
    }
    unlink(kdc.c_str());
    char buf[32];
    EXPECT_EQ(-1, KESTWinIGetKDCIP(buf, sizeof buf));
    EXPECT_TRUE(harness::SyslogContains("open /usr/kest/etc/private/kdc_ip failed"));
}

// Only the first line counts, and its port is cut off. The function takes no size, so the caller
// must supply 16 bytes: the longest dotted address has 15 characters plus the NUL, and a text of
// 16 has to be refused. A missing file and an empty one give different errors.
TEST(WinAddrFiles, PdcAddress)
{
    const std::string pdc = kPrivate + "pdc_ip";
    struct Row {
        const char *why;
        const char *file;  // nullptr: no file
        int result;
        uint32_t err;
        const char *addr;
    } rows[] = {
        {"port cut", "10.0.0.1:389\n10.0.0.2:389\n", 1, 0, "10.0.0.1"},
        {"no port", "192.168.100.200\n", 1, 0, "192.168.100.200"},
        {"16 characters", "192.168.100.2000:389\n", -1, ERR_BAD_PDC_ADDRESS, nullptr},
        {"no file", nullptr, -1, ERR_OPEN_FAILED, nullptr},
        {"empty", "", -1, ERR_READ_FAILED, nullptr},
    };
    for (const Row &r : rows) {
        unlink(pdc.c_str());
        if (r.file) harness::WriteFile(pdc, r.file);
        char buf[16];
        EXPECT_EQ(r.result, KESTWinIGetPDCIP(buf)) << r.why;
        if (r.addr)
            EXPECT_STREQ(r.addr, buf) << r.why;
        else
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.why;
    }
    EXPECT_EQ(-1, KESTWinIGetPDCIP(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(WinFreshness, StoreExpiryTime)
{
    Clock(kNow);
    KLIBBDB *db = KLIBCBdbOpen("/tmp/domain.db", O_RDWR | O_CREAT, 0);
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(1, KESTWinBdbIsNeedToRebuild(db));  // absent
    char *value = nullptr;
    EXPECT_EQ(-1, KESTWinBdbExpireTimeGet(db, &value));

    // Stores the first cb bytes of the time, so that a test can also write a record too short to
    // be read as one.
    auto stamp = [&](uint32_t t, size_t cb) {
        char v[8] = {};
        std::memcpy(v, &t, 4);  // host order
        ASSERT_EQ(0, KLIBCBdbSet(db, SZK_WIN_BDB_EXPIRE_TIME, 17, v, cb));
    };
    stamp(uint32_t(kNow - 299), 4);
    EXPECT_EQ(0, KESTWinBdbIsNeedToRebuild(db));
    ASSERT_EQ(0, KESTWinBdbExpireTimeGet(db, &value));
    uint32_t got;
    // Copied out byte by byte, as the returned buffer need not be aligned for a 32-bit integer.
    // The buffer belongs to the caller and goes back through KLIBCBdbFree.
    std::memcpy(&got, value, 4);
    EXPECT_EQ(uint32_t(kNow - 299), got);
    KLIBCBdbFree(value);
    stamp(uint32_t(kNow - 301), 4);
    EXPECT_EQ(1, KESTWinBdbIsNeedToRebuild(db));
    // The time itself is current, so only the short length can be the reason for a rebuild.
    stamp(uint32_t(kNow), 2);  // too short to hold a time
    EXPECT_EQ(1, KESTWinBdbIsNeedToRebuild(db));
    KLIBCBdbClose(db);

    // A null store answers 0, the same as a fresh one; only the error code tells the two apart.
    EXPECT_EQ(0, KESTWinBdbIsNeedToRebuild(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTWinBdbExpireTimeGet(nullptr, &value));
}

TEST(WinFreshness, ListFileAge)
{
    Clock(kNow);
    const std::string f = kPrivate + "domain_user";
    // The file is written first and dated afterwards, because writing sets the modification time
    // anew.
    auto age = [&](long long mtime) {
        harness::WriteFile(f, "");  // empty is not old in itself
        timespec ts[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, f.c_str(), ts, 0));
    };
    EXPECT_EQ(1, WINIFileIsOld(nullptr));
    EXPECT_EQ(1, WINIFileIsOld(f.c_str()));  // missing
    age(kNow - 10);
    EXPECT_EQ(0, WINIFileIsOld(f.c_str()));
    // Exactly 300 seconds is still fresh; one second more makes the list old.
    age(kNow - 300);
    EXPECT_EQ(0, WINIFileIsOld(f.c_str()));
    age(kNow - 301);
    EXPECT_EQ(1, WINIFileIsOld(f.c_str()));
    age(kNow + 60);  // future: the unsigned difference is huge
    EXPECT_EQ(1, WINIFileIsOld(f.c_str()));
}

}  // namespace
