// Share deletion on real volumes: the plug-ins' view, data kept or removed
// in the background, everything that names a deleted share, and every
// failing step leaving the store, smb.conf and the folders in agreement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "indexer_stub.h"
#include "kest/backup.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/mresult.h"
#include "kest/nfs.h"
#include "kest/share.h"
#include "kestshare/share_set_fault.h"
#include "share_check.h"
#include "share_enc_fakes.h"
#include "share_helpers.h"
#include "share_set_helpers.h"
#include "share_volume_fixture.h"

using namespace sharetest;

namespace {

// The recording plug-in appends one line per logged phase here. The file comes into being with the
// first line, so its absence shows that neither the --pre nor the --post phase was logged.
const char kDeleteLog[] = "/tmp/share_delete.log";
const char kCwevent[] = "/usr/kest/bin/cwevent";
const char kKestmount[] = "/usr/kest/bin/kestmount";

// Volumes, smb.conf with [global] only, a recording share_delete plug-in,
// the outside tools as recording fakes.
void Appliance(const std::string &defaults = "")
{
    Volumes();
    // A fixed mask keeps the modes of new files and folders independent of the environment the
    // tests are started from.
    umask(022);
    harness::WriteFile(SZF_KEST_INFO, "");
    // Tests pass key="value" lines here, such as supportNFS="yes", to switch on the features whose
    // clean-up they check. With the default empty string no such key is set.
    harness::WriteFile(SZF_DEF_KESTINFO, defaults);
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    // The version query is answered before the echo, so it leaves no line in the log.
    // ${SHARE_NAME_1-unset} prints "unset" only for a variable that does not exist; one that is
    // set but empty prints nothing, which keeps the two cases apart in the expected text.
    harness::WriteFile("/usr/libexec/share_delete/rec",
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
                       "echo \"$1 n=$NITEMS c=$CLEAN_DATA r=$RESULT"
                       " 1=${SHARE_NAME_1-unset}:$SHARE_PATH_1:$SHARE_STATUS_1:$SHARE_OP_RESULT_1"
                       " 2=${SHARE_NAME_2-unset}:$SHARE_PATH_2:$SHARE_STATUS_2:$SHARE_OP_RESULT_2"
                       " 3=${SHARE_NAME_3-unset}\" >> " + std::string(kDeleteLog) + "\n",
                       0755);
    // The fakes stand in for programs that would act on the system, and harness::FakeCalls later
    // gives back the arguments of each run. A test may install a fake again to make it fail, as
    // the kestmount case does.
    for (const char *tool : {kKestmount, SZF_KESTINDEX, kCwevent, SZF_S2S_RM_WATCHED}) harness::InstallFake(tool);
    harness::InstallRcScript("S99avahi.sh", 0);
}

// smb.conf with these sections (after [global]); the store is built from it.
void Conf(const std::string &sections)
{
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n" + sections);
    // A store left from earlier would still hold the old shares, so it is removed together with
    // the rewrite of smb.conf.
    unlink(SZF_SHARE_DB);
}

// The path is written exactly as given, trailing blanks included, which the test with
// "/volume1/pub " relies on. Options in extra must bring their own leading tab and closing
// newline.
std::string Section(const std::string &name, const std::string &path, const std::string &extra = "")
{
    return "[" + name + "]\n\tpath=" + path + "\n" + extra;
}

// Plain copies of the outcome, so tests can compare them after the library's result object is
// freed. rc is the verdict on the whole call; codes holds one error per result item, 0 meaning
// that share was deleted.
struct Result {
    int rc = 0;
    std::vector<unsigned> codes;
};

// Runs one deletion with a fresh result object and copies the item errors out before freeing it.
// The tests expect codes in the order of the names passed, so {"docs", "ok"} with a failing docs
// gives {code, 0}.
Result Delete(const std::vector<const char *> &names, int clean)
{
    KLIBMRESULT *pRes = KLIBCMResultAlloc();
    Result r;
    r.rc = KESTShareDelete(names.data(), int(names.size()), clean, &pRes);
    // The call gets the address of pRes, so the pointer is tested again before it is read. Without
    // a result object codes stays empty, and a comparison with expected codes fails instead of
    // crashing.
    if (pRes != nullptr)
        for (unsigned i = 0; i < pRes->nItems; ++i) r.codes.push_back(pRes->coreError[i]);
    KLIBCMResultFree(pRes);
    return r;
}

// A share made with the writer, holding a tree, then encrypted (mounted).
void EncryptedShare(const char *name, const std::string &path, uint32_t extra = 0)
{
    ShareRec r(name, path.c_str());
    KESTSHARE *p = r.p;
    // A fatal assertion in a helper leaves the helper only; the calling test runs on. A failed
    // setup can therefore be followed by further failures in the caller, and the first one
    // reported is the one to look at.
    ASSERT_NE(p, nullptr);
    // The share is made in two steps: a null name creates the plain share, and the second call,
    // with the name, changes it to encrypted. The tree is built between them, so the encryption
    // has existing data to take over.
    ASSERT_EQ(KESTShareSet(nullptr, p, nullptr), 0) << std::hex << KLIBCErrGet();
    BuildTree(path + "/d");
    StoreKey(name);
    // The assignment replaces the whole status, so any other flag must come in through extra, as
    // KEST_SHARE_ST_AUTODECRYPT does in the automatic mount test.
    p->status = KEST_SHARE_ST_ENCRYPTED | extra;
    ASSERT_EQ(KESTShareSet(name, p, nullptr), 0) << std::hex << KLIBCErrGet();
    ASSERT_TRUE(Mounted(path));
}

} // namespace

TEST(ShareDelete, ArgumentsMissingSharesAndThePlugins)
{
    Appliance();
    Conf(Section("docs", "/volume1/docs") + Section("other", "/volume2/other"));
    MakeDir("/volume1/docs");
    MakeDir("/volume2/other");

    KLIBMRESULT *pRes = KLIBCMResultAlloc();
    const char *one[] = {"docs"};
    const struct {
        const char *const *names;
        int count;
        KLIBMRESULT **pp;
    } bad[] = {{nullptr, 1, &pRes}, {one, -1, &pRes}, {one, 1, nullptr}};
    // Each row spoils one argument and leaves the other two valid, so a refusal can be traced to
    // that argument. The error is reset in every round, or a value left by the previous row could
    // satisfy the check.
    for (const auto &b : bad) {
        ResetErr();
        EXPECT_EQ(KESTShareDelete(b.names, b.count, 1, b.pp), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    KLIBMRESULT *pNull = nullptr;
    // A valid address that holds a null result object is refused as well. A count of zero, on the
    // next line, is no error: there is nothing to do and the call returns 0.
    EXPECT_EQ(KESTShareDelete(one, 1, 1, &pNull), -1);
    EXPECT_EQ(KESTShareDelete(one, 0, 1, &pRes), 0);
    KLIBCMResultFree(pRes);

    // Only missing shares: -1 and no plug-in runs.
    Result r = Delete({"gone", "lost"}, 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.codes, (std::vector<unsigned>{ERR_SHARE_NOT_FOUND, ERR_SHARE_NOT_FOUND}));
    EXPECT_FALSE(harness::Exists(kDeleteLog));

    // A found share, a missing one and an empty name.
    r = Delete({"DOCS", "gone", ""}, 0);
    // One deleted share is enough for a return of 0, although two of the three names failed.
    // Callers have to read the item codes to learn about the others; -1 is what the tests see when
    // no name succeeded.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.codes, (std::vector<unsigned>{0, ERR_SHARE_NOT_FOUND, ERR_BAD_PARAMETERS}));
    // "DOCS" matches without regard to case, and the plug-in is given the stored spelling, docs.
    // The missing share is passed on with an empty path and the same error in both phases. The
    // empty name still counts in n=3, but SHARE_NAME_3 is not set for it.
    EXPECT_EQ(harness::ReadFile(kDeleteLog),
              "--pre n=3 c=0 r=0 1=docs:/volume1/docs:normal:0x2A00 2=gone::normal:0x1400 3=unset\n"
              "--post n=3 c=0 r=0 1=docs:/volume1/docs:normal:0x0000 2=gone::normal:0x1400 3=unset\n");
    EXPECT_EQ(StoredShare("docs"), "");
    EXPECT_EQ(TestparmShares(), "[other] /volume2/other\n");
    EXPECT_TRUE(harness::Exists("/volume1/docs"));
}

TEST(ShareDelete, CleanDataKeepsOrRemovesTheFolders)
{
    Appliance();
    Conf(Section("a", "/volume1/a") + Section("b", "/volume2/b") + Section("c", "/volume1/c"));
    for (const char *p : {"/volume1/a", "/volume2/b", "/volume1/c"}) BuildTree(p);
    // Taken before the first deletion, so the later comparison also shows that removing a, on the
    // same volume, did not touch c.
    const std::string tree = Digest("/volume1/c");

    // Clean-data 1: both folders go to @tmp and one removal takes them.
    Result r = Delete({"a", "b"}, 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.codes, (std::vector<unsigned>{0, 0}));
    // The data is removed by child processes after the call has returned. Looking at @tmp before
    // they end would be a race.
    ASSERT_TRUE(WaitChildren());
    EXPECT_FALSE(harness::Exists("/volume1/a"));
    EXPECT_FALSE(harness::Exists("/volume2/b"));
    // Each share's folder is expected in the @tmp of its own volume, a on /volume1 and b on
    // /volume2, so both are checked for leftovers.
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    EXPECT_EQ(TestparmShares(), "[c] /volume1/c\n");

    // Clean-data 0: the folder stays, the record and the section go.
    r = Delete({"c"}, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(Digest("/volume1/c"), tree);
    EXPECT_EQ(StoredShare("c"), "");
    EXPECT_EQ(TestparmShares(), "");
}

TEST(ShareDelete, EverythingThatNamesTheShareFollows)
{
    Appliance("supportNFS=\"yes\"\nsdcopy=\"yes\"\nusbcopy=\"yes\"\nsupportweb=\"yes\"\n"
              "supportsurveillance=\"yes\"\nsupport_s2s=\"yes\"\nsupportfileindex=\"yes\"\n");
    // The sections are in lower case while the settings below say "FTP", "TM", "WEB" and "Web", so
    // the clean-up has to compare names without regard to case. keep is not deleted and serves as
    // the control for the settings and the exports rules.
    Conf(Section("ftp", "/volume1/ftp") + Section("web", "/volume1/web") +
         Section("surveillance", "/volume1/surveillance") + Section("tm", "/volume2/tm", "\tfileindex=yes\n") +
         Section("usbx", "/volumeUSB1/usbshare1/usbx") + Section("keep", "/volume2/keep"));
    for (const char *p : {"/volume1/ftp", "/volume1/web", "/volume1/surveillance", "/volume2/tm",
                          "/volumeUSB1/usbshare1/usbx", "/volume2/keep"})
        MakeDir(p);
    const std::string info = "ftpanonymousroot=\"FTP\"\nftpanonymouschroot=\"yes\"\n"
                             "time_machine_share=\"TM\"\ntime_machine_share_map=\"TM\"\n"
                             "sdcopyfolder=\"WEB\"\nusbcopyfolder=\"keep\"\ndefshare=\"Web\"\n";
    harness::WriteFile(SZF_KEST_INFO, info);
    MakeDir("/var/services");
    ASSERT_EQ(symlink("/volume1/web", "/var/services/web"), 0);
    ASSERT_EQ(symlink("/volume1/surveillance", "/var/services/surveillance"), 0);
    const std::string exports = "/volume1/ftp\t*(rw)\n/volume2/keep\t*(ro)\n";
    harness::WriteFile(SZF_EXPORTS, exports);
    harness::WriteFile(SZF_EXPORTS_MAP, exports);
    // [keep2] belongs to no deleted share and must outlive the rewrite, which shows that single
    // sections are cut out and the file is not simply emptied.
    harness::WriteFile(SZF_SHARE_MAP,
                       "[usbx]\n\tpath=/volumeUSB1/usbshare1/usbx\n[keep2]\n\tpath=/x\n[ftp]\n\tpath=/volume1/ftp\n");
#ifdef EXPORTENT_LIB
    harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    // The stub has to exist before the deletion, because the request read further down is sent
    // while Delete runs.
    Indexer indexer(Indexer::kZero);

    Result r = Delete({"ftp", "web", "surveillance", "tm", "usbx"}, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.codes, (std::vector<unsigned>(5, 0)));
    EXPECT_EQ(TestparmShares(), "[keep] /volume2/keep\n");
    // The FTP root cleared and its chroot off; Time Machine cleared; the SD
    // destination (another case) reset to nothing, the USB one untouched.
    const std::string after = harness::ReadFile(SZF_KEST_INFO);
    // Each expected line includes the closing newline and is searched anywhere in the text, so the
    // order of the keys does not matter but a leftover value does. usbcopyfolder names keep and
    // has to come through unchanged.
    for (const char *line : {"ftpanonymousroot=\"\"\n", "ftpanonymouschroot=\"no\"\n", "time_machine_share=\"\"\n",
                             "time_machine_share_map=\"\"\n", "sdcopyfolder=\"\"\n", "usbcopyfolder=\"keep\"\n",
                             "defshare=\"\"\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
    // Rules of the deleted path gone from both exports files.
    for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
        const std::string text = harness::ReadFile(file);
        EXPECT_EQ(text.find("/volume1/ftp"), std::string::npos) << file << ":\n" << text;
        EXPECT_NE(text.find("/volume2/keep"), std::string::npos) << file << ":\n" << text;
    }
    // Service links, the surveillance event tool, the indexer, the map, S2S.
    struct stat st;
    // lstat looks at the link itself. The target folder stays with clean-data 0, and even a
    // dangling link would be found, so a failure here means that the link is gone.
    EXPECT_NE(lstat("/var/services/web", &st), 0);
    EXPECT_NE(lstat("/var/services/surveillance", &st), 0);
    const std::string req = indexer.Request();
    ASSERT_GE(req.size(), 7u);
    // The name follows four leading bytes, hence the minimum size of 4 + 3 = 7. The explicit
    // length 3 keeps the closing zero byte in the expected string; built from the literal alone it
    // would end after "tm". tm is the share with fileindex=yes.
    EXPECT_EQ(req.substr(4, 3), std::string("tm\0", 3));
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(harness::FakeCalls(kCwevent), (std::vector<std::vector<std::string>>{{"-b"}}));
    const std::string map = harness::ReadFile(SZF_SHARE_MAP);
    EXPECT_EQ(map.find("[usbx]"), std::string::npos);
    EXPECT_EQ(map.find("[ftp]"), std::string::npos); // an internal share's section too
    EXPECT_NE(map.find("[keep2]"), std::string::npos);
    // One run for each of the five deleted shares.
    EXPECT_EQ(harness::FakeCalls(SZF_S2S_RM_WATCHED).size(), 5u);
    // web is at index 1 of the names passed, counted from zero.
    EXPECT_TRUE(harness::SyslogContains("Start to del web with id 1"));

    // Another share leaves the FTP keys as they are.
    const std::string other = "ftpanonymousroot=\"other\"\nftpanonymouschroot=\"yes\"\ndefshare=\"other\"\n";
    harness::WriteFile(SZF_KEST_INFO, other);
    r = Delete({"keep"}, 0);
    EXPECT_EQ(r.rc, 0);
    const std::string kept = harness::ReadFile(SZF_KEST_INFO);
    // Only the beginning is compared, so lines added at the end are tolerated while a change to
    // one of these three is not.
    EXPECT_EQ(kept.substr(0, other.size()), other);
}

// Two records naming one folder come from a path smb.conf's reader trimmed
// ("/volume1/pub " is read as /volume1/pub): deleting one with its data may
// not take the other's. Nor may a folder holding another share's folder go.
TEST(ShareDelete, CleanDataRefusesAFolderAnotherShareNames)
{
    Appliance();
    Conf(Section("pub", "/volume1/pub") + Section("x1", "/volume1/pub ") + Section("a", "/volume2/a") +
         Section("b", "/volume2/a/b"));
    BuildTree("/volume1/pub");
    MakeDir("/volume2/a/b");
    const std::string tree = Digest("/volume1/pub");
    // Checks the premise: the blank is gone from the stored path, so pub and x1 really name one
    // folder. Without that the refusal below would prove nothing.
    ASSERT_EQ(StoredShare("x1"), "x1|/volume1/pub|0");
    // x1 stands for the same folder under another name, a for a folder with another share's folder
    // inside it. They are deleted in separate calls, so each has to give -1 by itself.
    for (const char *name : {"x1", "a"}) {
        Result r = Delete({name}, 1);
        EXPECT_EQ(r.rc, -1) << name;
        EXPECT_EQ(r.codes, std::vector<unsigned>{ERR_NOT_ALLOWED}) << name;
    }
    // A removal wrongly started in the background would have finished by now, so the digest below
    // would show it.
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(Digest("/volume1/pub"), tree);
    EXPECT_TRUE(harness::Exists("/volume2/a/b"));
    EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n[x1] /volume1/pub\n[a] /volume2/a\n[b] /volume2/a/b\n");
    // The shares alone go; then the outer one with its data.
    EXPECT_EQ(Delete({"x1", "b"}, 0).codes, (std::vector<unsigned>{0, 0}));
    // The record of b is gone by now, so nothing else names a folder inside /volume2/a. The folder
    // /volume2/a/b, left behind by clean-data 0, goes with it.
    EXPECT_EQ(Delete({"a"}, 1).codes, std::vector<unsigned>{0});
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(Digest("/volume1/pub"), tree);
    EXPECT_FALSE(harness::Exists("/volume2/a"));
    EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n");
}

// A share an older build accepted on the lower folder of an encrypted share:
// deleting it with its data leaves the encrypted data alone.
TEST(ShareDelete, CleanDataRefusesAnEncryptedSharesLowerFolder)
{
    Appliance();
    // The lower folder of /volume1/sec is /volume1/@sec@, beside it and with the name between @
    // signs. low points straight at it, while vol merely has a folder of that form inside.
    Conf(Section("sec", "/volume1/sec", "\tbrowseable=no\n\tencryption=no\n") + Section("low", "/volume1/@sec@") +
         Section("vol", "/volume1/d"));
    BuildTree("/volume1/@sec@");
    MakeDir("/volume1/d/@x@");
    const std::string tree = Digest("/volume1/@sec@");
    // Status 3 shows that sec was read from smb.conf as an encrypted share that is locked. The
    // refusal for low depends on sec being known as encrypted, so this is checked first.
    ASSERT_EQ(StoredShare("sec"), "sec|/volume1/sec|3");
    Result r = Delete({"low"}, 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.codes, std::vector<unsigned>{ERR_NOT_ALLOWED});
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(Digest("/volume1/@sec@"), tree);
    EXPECT_EQ(StoredShare("low"), "low|/volume1/@sec@|0");
    // A folder of that form below a plain share is only a folder.
    EXPECT_EQ(Delete({"vol"}, 1).codes, std::vector<unsigned>{0});
}

// One failing step per case: the share stays whole, stored and in smb.conf;
// the other share is deleted.
enum class DelFail { IsoMount, FolderMove, RecordDelete };

// GetParam names the step that fails. The switch in the test sets up that one failure and the
// error expected for docs; the deletion and the checks after it are common to the cases.
class ShareDeleteFail : public ::testing::TestWithParam<DelFail> {};

TEST_P(ShareDeleteFail, TheShareStaysWhole)
{
    const DelFail fail = GetParam();
    Appliance();
    Conf(Section("docs", "/volume1/docs") + Section("ok", "/volume2/ok"));
    BuildTree("/volume1/docs");
    MakeDir("/volume2/ok");
    // Made in advance because nothing can be created directly in /volume1 once it is immutable.
    // Otherwise the move case could fail at making @tmp and not at the move itself.
    MakeDir("/volume1/@tmp");
    const std::string tree = Digest("/volume1/docs");
    unsigned code = 0;
    switch (fail) {
    case DelFail::IsoMount:
        // The mount table lists an image below the share; kestmount fails.
        MakeDir("/volume1/docs/img");
        // The real mount table is kept and one line added, so the volumes can still be found in
        // it. The image is never mounted; its folder exists and the table claims a mount there.
        harness::WriteFile("/tmp/mounts.fixture", harness::ReadFile("/proc/self/mounts") +
                                                      "/dev/loop9 /volume1/docs/img iso9660 ro 0 0\n");
        harness::MountOver("/tmp/mounts.fixture", "/proc/mounts");
        harness::InstallFake(kKestmount, {1, "", "", ""});
        code = ERR_UNMOUNT_FAILED;
        break;
    case DelFail::FolderMove:
        // An immutable folder does not let its entries be renamed away, so docs cannot leave
        // /volume1. ok is on the other volume and is not affected.
        SetImmutable("/volume1", true);
        code = ERR_MOVE_FAILED;
        break;
    case DelFail::RecordDelete:
        // Only the first record delete fails, which is the one for docs as the first name. The
        // delete for ok comes later and goes through.
        kshareset::FaultDeleteAt(1);
        code = ERR_WRITE_FAILED;
        break;
    }
    // Taken again after the setup, because the image case adds the folder img. The result is
    // compared with this digest; the other two cases also check that their setup left the tree as
    // it was.
    const std::string tree2 = Digest("/volume1/docs");
    Result r = Delete({"docs", "ok"}, 1);
    // The fault and the immutable flag are taken back before the checks, so neither disturbs them
    // or later tests.
    kshareset::FaultDeleteAt(0);
    if (fail == DelFail::FolderMove) SetImmutable("/volume1", false);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.codes, (std::vector<unsigned>{code, 0}));
    EXPECT_EQ(StoredShare("docs"), "docs|/volume1/docs|0");
    EXPECT_EQ(StoredShare("ok"), "");
    EXPECT_EQ(TestparmShares(), "[docs] /volume1/docs\n");
    EXPECT_EQ(Digest("/volume1/docs"), tree2);
    // Nothing of docs may stay behind in @tmp, whether its folder was never moved or had to be put
    // back.
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});
    if (fail == DelFail::IsoMount) {
        EXPECT_EQ(harness::FakeCalls(kKestmount), (std::vector<std::vector<std::string>>{{"--remove", "/volume1/docs/img"}}));
        EXPECT_TRUE(harness::SyslogContains("Fail to delete share (docs, /volume1/docs), because fail to unmount"));
    } else {
        EXPECT_EQ(tree2, tree);
    }
    ASSERT_TRUE(WaitChildren());
    EXPECT_FALSE(harness::Exists("/volume2/ok"));
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachStep, ShareDeleteFail,
                         ::testing::Values(DelFail::IsoMount, DelFail::FolderMove, DelFail::RecordDelete));

TEST(ShareDelete, EncryptedShares)
{
    Appliance();
    InstallEncFakes();
    EncryptedShare("sec", "/volume1/sec");
    EncryptedShare("sec0", "/volume2/sec0");
    // Read through the mount. The same value is later expected of /volume1/@sec@, so with the
    // encryption fakes both views of the data give equal bodies.
    const std::string tree = Body(Digest("/volume1/sec"));

    // The lock fails: keys, data, mount and record stay.
    harness::InstallFake(kUmount, {32, "", "", ""});
    Result r = Delete({"sec"}, 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.codes, std::vector<unsigned>{ERR_UNMOUNT_FAILED});
    EXPECT_TRUE(Mounted("/volume1/sec"));
    EXPECT_EQ(Body(Digest("/volume1/sec")), tree);
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|2");
    EXPECT_TRUE(harness::Exists(kKeyDir + "/sec"));
    EXPECT_EQ(TestparmShares(), "[sec] /volume1/sec\n[sec0] /volume2/sec0\n");
    // From here on the fake passes its second argument to the real umount and exits with 32 if
    // that fails, so locking works again for the remaining steps.
    harness::InstallFake(kUmount, {0, "", "", kRealUmount + " \"$2\" || exit 32"});

    // A failing record delete: the share is mounted again (stored locked
    // when it does not mount automatically).
    kshareset::FaultDeleteAt(1);
    r = Delete({"sec"}, 1);
    EXPECT_EQ(r.codes, std::vector<unsigned>{ERR_WRITE_FAILED});
    // The status went from 2, mounted, to 3: the lock had already succeeded when the record delete
    // failed. The data is therefore compared in the lower folder, as there is no mount to read it
    // through.
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|3");
    EXPECT_EQ(Body(Digest("/volume1/@sec@")), tree);
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});
    // The keys must outlast every failed deletion, since the encrypted data cannot be opened
    // without them. They may go only when the share itself does, as the next deletion shows.
    EXPECT_TRUE(harness::Exists(kKeyDir + "/sec"));

    // Clean-data 1: folder and lower folder removed, keys gone.
    r = Delete({"sec"}, 1);
    EXPECT_EQ(r.rc, 0);
    ASSERT_TRUE(WaitChildren());
    EXPECT_FALSE(harness::Exists("/volume1/sec"));
    EXPECT_FALSE(harness::Exists("/volume1/@sec@"));
    EXPECT_FALSE(harness::Exists(kKeyDir + "/sec"));
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});

    // Clean-data 0: the encrypted data ends under the folder's name.
    const std::string lower0 = Body(Digest("/volume2/@sec0@"));
    r = Delete({"sec0"}, 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_FALSE(Mounted("/volume2/sec0"));
    // The contents now under /volume2/sec0 equal what the lower folder held before, so the folder
    // was renamed and the data neither decrypted nor copied from the mount.
    EXPECT_EQ(Body(Digest("/volume2/sec0")), lower0);
    EXPECT_FALSE(harness::Exists("/volume2/@sec0@"));
    EXPECT_FALSE(harness::Exists(kKeyDir + "/sec0"));
    EXPECT_EQ(TestparmShares(), "");
}

TEST(ShareDelete, AutoMountedShareIsMountedAgainAfterAFailure)
{
    Appliance();
    InstallEncFakes();
    EncryptedShare("auto", "/volume1/auto", KEST_SHARE_ST_AUTODECRYPT);
    const std::string tree = Body(Digest("/volume1/auto"));
    kshareset::FaultDeleteAt(1);
    Result r = Delete({"auto"}, 1);
    EXPECT_EQ(r.codes, std::vector<unsigned>{ERR_WRITE_FAILED});
    // With the automatic mount flag the failed deletion ends with the share mounted again, where
    // the test above finds it locked.
    EXPECT_TRUE(Mounted("/volume1/auto"));
    EXPECT_EQ(Body(Digest("/volume1/auto")), tree);
    // 6 is the 2 of a mounted encrypted share plus 4 for the automatic mount flag; the bit that
    // turned 2 into 3 for a locked share is not set.
    EXPECT_EQ(StoredShare("auto"), "auto|/volume1/auto|6");
}

// Another process renames one share and moves another between the lookup
// and the deletion (the PRE plug-in does it, as the writer would).
TEST(ShareDelete, RecordsAreReadAgainUnderTheExclusiveLock)
{
    Appliance();
    Conf(Section("docs", "/volume1/docs") + Section("other", "/volume1/other"));
    BuildTree("/volume1/docs");
    BuildTree("/volume1/other");
    const std::string tree = Digest("/volume1/docs");
    // This second plug-in acts in the --pre phase alone. It moves both folders, writes an smb.conf
    // that matches and removes the store, so the next reader builds it from the new sections. The
    // doubled backslashes leave \n and \t for the shell's printf to expand.
    harness::WriteFile("/usr/libexec/share_delete/zz_change",
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
                       "[ \"$1\" = --pre ] || exit 0\n"
                       "mv /volume1/docs /volume1/docs2 && mv /volume1/other /volume2/other\n"
                       "printf '[global]\\n\\tworkgroup = W\\n[docs2]\\n\\tpath=/volume1/docs2\\n"
                       "[other]\\n\\tpath=/volume2/other\\n' > " SZF_SMB_CONF "\n"
                       "rm -f " SZF_SHARE_DB "\n",
                       0755);
    Result r = Delete({"docs", "other"}, 1);
    EXPECT_EQ(r.rc, 0);
    // docs no longer exists under its name and is reported as missing, though it was found at the
    // lookup. other still exists, so it is deleted at its new path, /volume2/other.
    EXPECT_EQ(r.codes, (std::vector<unsigned>{ERR_SHARE_NOT_FOUND, 0}));
    ASSERT_TRUE(WaitChildren());
    // The renamed folder must survive although clean-data 1 was asked for, because docs2 is a
    // share the caller did not name.
    EXPECT_EQ(Digest("/volume1/docs2"), tree);
    EXPECT_EQ(StoredShare("docs2"), "docs2|/volume1/docs2|0");
    EXPECT_FALSE(harness::Exists("/volume2/other"));
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    EXPECT_EQ(TestparmShares(), "[docs2] /volume1/docs2\n");
    EXPECT_TRUE(harness::SyslogContains("Share other changed before its deletion"));
}

// smb.conf cannot be written: the records come back, the folders too, and
// nothing else that names the shares changes.
TEST(ShareDelete, FailedDumpPutsEverythingBack)
{
    Appliance("supportNFS=\"yes\"\nsupportweb=\"yes\"\n");
    InstallEncFakes();
    EncryptedShare("sec", "/volume2/sec");
    // The sections are appended, because the section of sec was written when that share was made
    // and Conf would drop it. The store already exists as well, so it is rebuilt explicitly to
    // take in web and ftp.
    harness::WriteFile(SZF_SMB_CONF, harness::ReadFile(SZF_SMB_CONF) + Section("web", "/volume1/web") +
                                         Section("ftp", "/volume1/ftp"));
    ASSERT_EQ(KESTShareDBRebuild(), 0);
    BuildTree("/volume1/web");
    BuildTree("/volume1/ftp");
    const std::string web = Digest("/volume1/web"), ftp = Digest("/volume1/ftp"), sec = Body(Digest("/volume2/sec"));
    const std::string info = "ftpanonymousroot=\"ftp\"\nftpanonymouschroot=\"yes\"\ntime_machine_share=\"web\"\n";
    harness::WriteFile(SZF_KEST_INFO, info);
    harness::WriteFile(SZF_EXPORTS, "/volume1/ftp\t*(rw)\n");
    MakeDir("/var/services");
    ASSERT_EQ(symlink("/volume1/web", "/var/services/web"), 0);
    const std::string conf = harness::ReadFile(SZF_SMB_CONF);
    const std::vector<std::string> keys = DumpKeys(SZF_SHARE_DB);
    // Placed after all the setup, and after the contents for comparison are read, because from
    // here on nothing below this folder can be written.
    ReadOnlyBind("/usr/kest/etc");

    Result r = Delete({"web", "ftp", "sec"}, 1);
    // Undone before the checks, so that a failing assertion cannot leave the folder read-only.
    umount("/usr/kest/etc");
    EXPECT_EQ(r.rc, -1);
    // The three shares depend on one dump of smb.conf, so its failure is reported for each of them
    // and the call returns -1.
    EXPECT_EQ(r.codes, (std::vector<unsigned>(3, ERR_CHILD_FAILED)));
    EXPECT_EQ(Digest("/volume1/web"), web);
    EXPECT_EQ(Digest("/volume1/ftp"), ftp);
    // The share may come back mounted or stay stored as locked; both are accepted. Its data is
    // compared in the lower folder, which can be read in either state.
    EXPECT_TRUE(Mounted("/volume2/sec") || StoredShare("sec") == "sec|/volume2/sec|3");
    EXPECT_EQ(Body(Digest("/volume2/@sec@")), sec);
    EXPECT_EQ(DumpKeys(SZF_SHARE_DB), keys);
    EXPECT_EQ(harness::ReadFile(SZF_SMB_CONF), conf);
    // The settings name both ftp and web, so an unchanged file shows that this clean-up does not
    // take effect before smb.conf is written.
    EXPECT_EQ(harness::ReadFile(SZF_KEST_INFO), info);
    EXPECT_EQ(harness::ReadFile(SZF_EXPORTS), "/volume1/ftp\t*(rw)\n");
    struct stat st;
    EXPECT_EQ(lstat("/var/services/web", &st), 0);
    EXPECT_TRUE(harness::Exists(kKeyDir + "/sec"));
    // Waits for children first, so that a removal started too early would have shown itself in the
    // folders or in @tmp.
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    EXPECT_EQ(StoredShare("web"), "web|/volume1/web|10");
}
