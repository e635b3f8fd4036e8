// The share writer with each step of a change failed in turn: a rename, a
// locked encrypted share's move, encryption and decryption. Whatever the
// result, the stored record points at the folder holding the whole data and
// an encrypted share's lock bit says whether it is mounted. Also: the copy
// destinations that follow a rename, and the share map and file index a
// change keeps in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "indexer_stub.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/nfs.h"
#include "kest/plat_bios.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kestshare/share_set_fault.h"
#include "share_set_helpers.h"

using namespace sharetest;

namespace {

enum class Kind { Rename, EncRename, EncMove, Encrypt, EncryptMove, Decrypt };

struct ChangeCase {
    const char *oldName, *oldPath;
    uint32_t oldStatus;
    const char *newName, *newPath;
    uint32_t newStatus;
};

const ChangeCase &ChangeOf(Kind k)
{
    static const ChangeCase kRename = {"pub", "/volume1/pub", 0, "pub2", "/volume1/pub2", KEST_SHARE_ST_ACL_EDIT};
    static const ChangeCase kEncRename = {"sec", "/volume1/sec", 3, "sec2", "/volume1/sec2", 3};
    static const ChangeCase kEncMove = {"sec", "/volume1/sec", 3, "sec2", "/volume2/sec2", 3};
    static const ChangeCase kEncrypt = {"sec", "/volume1/sec", 0, "sec", "/volume1/sec", 2};
    static const ChangeCase kEncryptMove = {"sec", "/volume1/sec", 0, "sec", "/volume2/sec", 2};
    static const ChangeCase kDecrypt = {"sec", "/volume1/sec", 2, "sec", "/volume1/sec", 0};
    switch (k) {
    case Kind::Rename: return kRename;
    case Kind::EncRename: return kEncRename;
    case Kind::EncMove: return kEncMove;
    case Kind::Encrypt: return kEncrypt;
    case Kind::EncryptMove: return kEncryptMove;
    case Kind::Decrypt: return kDecrypt;
    }
    return kRename;
}

// Where the clear backup of an encryption is left when it cannot be removed:
// where its record named it.
const char kBackup[] = "/volume1/sec_bkp1700000000";

struct Row {
    const char *what;
    Kind kind;
    std::function<void()> breakIt;
    int rc;
    unsigned code;     // 0: not checked
    bool changed;      // the new name, path and data stand
    uint32_t status;   // as stored
    bool confStale;    // smb.conf not written (a failed dump)
    const char *immutable = nullptr;      // made immutable before the change
    const char *immutableAfter = nullptr; // where it is after (nullptr: the same)
    const char *waits = nullptr;          // a clear backup the record keeps for the next writer
};

void Immutable(const char *path) { SetImmutable(path, true); }

// The share of the change before it, with a tree; returns the tree.
std::string Prepare(Kind k, size_t bigBytes)
{
    Writer();
    InstallEncFakes();
    const ChangeCase &c = ChangeOf(k);
    if (Create(c.oldName, c.oldPath) != 0) return "create failed";
    BuildTree(std::string(c.oldPath) + "/d", 0755, bigBytes);
    const std::string tree = Body(Digest(c.oldPath));
    if (k == Kind::Rename) return tree;
    StoreKey(c.oldName);
    if (k == Kind::Encrypt || k == Kind::EncryptMove) return tree;
    if (Change(c.oldName, c.oldName, c.oldPath, KEST_SHARE_ST_ENCRYPTED) != 0) return "encrypt failed";
    if (k == Kind::EncMove || k == Kind::EncRename) {
        KESTSHAREENCCTX ctx{};
        std::snprintf(ctx.szName, sizeof ctx.szName, "%s", c.oldName);
        if (KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx) != 0) return "lock failed";
    }
    return tree;
}

std::string KindName(Kind k)
{
    switch (k) {
    case Kind::Rename: return "Rename";
    case Kind::EncRename: return "EncRename";
    case Kind::EncMove: return "EncMove";
    case Kind::Encrypt: return "Encrypt";
    case Kind::EncryptMove: return "EncryptMove";
    case Kind::Decrypt: return "Decrypt";
    }
    return "";
}

const auto kStore = [](int n) { return [n] { kshareset::FaultStoreAt(n); }; };
const auto kDump = [](int n) { return [n] { kshareset::FaultDumpAt(n); }; };
const auto kTool = [](const std::string &path) { return [path] { harness::InstallFake(path, {1, "", "", ""}); }; };
const auto kRoEtc = [] { ReadOnlyBind("/usr/kest/etc"); };
const auto kRoKeys = [] { ReadOnlyBind(kKeyDir); };
const auto kNoSpace = [](const char *vol) { return [vol] { FillVolume(vol, 2u << 20); }; };
const auto kNothing = [] {};
// /etc/kestinfo.conf unreadable: the copy-destination, FTP and default-share follow-ups fail.
const auto kNoInfo = [] {
    unlink("/etc/kestinfo.conf");
    ASSERT_EQ(symlink("/nonexistent", "/etc/kestinfo.conf"), 0);
};

const Row kRows[] = {
    // A rename on one volume that also turns on ACL editing.
    {"ok", Kind::Rename, kNothing, 0, 0, true, 0x80, false},
    {"plugin_fails", Kind::Rename, FailingPlugin, 0, 0, true, 0x80, false},
    {"acl_tool_fails", Kind::Rename, kTool(kAclTool), 0, 0, true, 0x80, false},
    {"store_fails", Kind::Rename, kStore(1), -1, ERR_WRITE_FAILED, false, 0, false},
    {"rename_fails", Kind::Rename, kNothing, -1, ERR_RENAME_FAILED, false, 0, false, "/volume1/pub"},
    {"dump_fails", Kind::Rename, kDump(1), -1, ERR_WRITE_FAILED, true, 0x80, true},
    {"etc_read_only", Kind::Rename, kRoEtc, -1, 0, true, 0x80, true},
    {"follow_up_fails", Kind::Rename, kNoInfo, -1, 0, true, 0x80, false},
    // A locked encrypted share renamed on its volume: its lower folder is
    // renamed, its keys follow; a failure takes all of it back.
    {"ok", Kind::EncRename, kNothing, 0, 0, true, 3, false},
    {"lower_rename_fails", Kind::EncRename, kNothing, -1, ERR_RENAME_FAILED, false, 3, false, "/volume1/@sec@"},
    {"rewrap_fails", Kind::EncRename, kTool(kRewrap), -1, 0, false, 3, false},
    {"keys_read_only", Kind::EncRename, kRoKeys, -1, 0, false, 3, false},
    {"store_fails", Kind::EncRename, kStore(1), -1, ERR_WRITE_FAILED, false, 3, false},
    {"dump_fails", Kind::EncRename, kDump(1), -1, ERR_WRITE_FAILED, true, 3, true},
    // A locked encrypted share renamed onto another volume: its lower folder moves.
    {"ok", Kind::EncMove, kNothing, 0, 0, true, 3, false},
    {"plugin_fails", Kind::EncMove, FailingPlugin, 0, 0, true, 3, false},
    {"block_store_fails", Kind::EncMove, kStore(1), -1, ERR_WRITE_FAILED, false, 3, false},
    {"block_dump_fails", Kind::EncMove, kDump(1), -1, ERR_WRITE_FAILED, false, 3, false},
    {"no_space", Kind::EncMove, kNoSpace("/volume2"), -1, 0, false, 3, false},
    {"store_fails", Kind::EncMove, kStore(2), -1, ERR_WRITE_FAILED, false, 3, false},
    {"rewrap_fails", Kind::EncMove, kTool(kRewrap), -1, 0, false, 3, false},
    {"keys_read_only", Kind::EncMove, kRoKeys, -1, 0, false, 3, false},
    {"dump_fails", Kind::EncMove, kDump(2), -1, ERR_WRITE_FAILED, true, 3, true},
    {"etc_read_only", Kind::EncMove, kRoEtc, -1, 0, false, 3, false},
    // Encryption.
    {"ok", Kind::Encrypt, kNothing, 0, 0, true, 2, false},
    {"plugin_fails", Kind::Encrypt, FailingPlugin, 0, 0, true, 2, false},
    {"block_store_fails", Kind::Encrypt, kStore(1), -1, ERR_WRITE_FAILED, false, 0, false},
    {"block_dump_fails", Kind::Encrypt, kDump(1), -1, ERR_WRITE_FAILED, false, 0, false},
    {"rename_fails", Kind::Encrypt, kNothing, -1, ERR_RENAME_FAILED, false, 0, false, "/volume1/sec"},
    {"mount_fails", Kind::Encrypt, kTool(kMount), -1, 0, false, 0, false},
    {"unwrap_fails", Kind::Encrypt, kTool(kUnwrap), -1, 0, false, 0, false},
    {"no_space", Kind::Encrypt, kNoSpace("/volume1"), -1, 0, false, 0, false},
    {"backup_kept", Kind::Encrypt, kNothing, -1, ERR_REMOVE_FAILED, true, 2, false, "/volume1/sec/d/sub/deeper/c",
     "/volume1/sec_bkp1700000000/d/sub/deeper/c"},
    // The copy is whole in the clear view: the settle stores the share as
    // what is mounted, as after a kill at the same step.
    {"store_fails", Kind::Encrypt, kStore(2), -1, ERR_WRITE_FAILED, true, 2, false},
    {"wrap_fails", Kind::Encrypt, kTool(kWrap), -1, 0, true, 2, false},
    // smb.conf still names the share as stored before: the clear backup
    // stays recorded until a writer has written it.
    {"dump_fails", Kind::Encrypt, kDump(2), -1, ERR_WRITE_FAILED, true, 2, true, nullptr, nullptr,
     "/volume1/sec_bkp1700000000"},
    {"etc_read_only", Kind::Encrypt, kRoEtc, -1, 0, false, 0, false},
    // Encryption that also moves the share onto another volume: the clear
    // backup stays on the old one.
    {"ok", Kind::EncryptMove, kNothing, 0, 0, true, 2, false},
    {"backup_kept", Kind::EncryptMove, kNothing, -1, ERR_REMOVE_FAILED, true, 2, false, "/volume1/sec/d/sub/deeper/c",
     "/volume1/sec_bkp1700000000/d/sub/deeper/c"},
    // Decryption.
    {"ok", Kind::Decrypt, kNothing, 0, 0, true, 0, false},
    {"plugin_fails", Kind::Decrypt, FailingPlugin, 0, 0, true, 0, false},
    {"keyctl_fails", Kind::Decrypt, kTool(kKeyctl), 0, 0, true, 0, false},
    {"block_store_fails", Kind::Decrypt, kStore(1), -1, ERR_WRITE_FAILED, false, 2, false},
    {"block_dump_fails", Kind::Decrypt, kDump(1), -1, ERR_WRITE_FAILED, false, 2, false},
    {"no_space", Kind::Decrypt, kNoSpace("/volume1"), -1, 0, false, 2, false},
    {"umount_fails", Kind::Decrypt, kTool(kUmount), -1, ERR_ENCRYPTION_TOOL, false, 2, false},
    {"store_fails", Kind::Decrypt, kStore(2), -1, ERR_WRITE_FAILED, false, 3, false},
    {"lower_rename_fails", Kind::Decrypt, kNothing, -1, ERR_RENAME_FAILED, false, 3, false, "/volume1/@sec@"},
    {"keys_read_only", Kind::Decrypt, kRoKeys, -1, 0, true, 0, false},
    // smb.conf cannot name the plain share before the encrypted data moves:
    // the decryption is taken back, the share locked.
    {"dump_fails", Kind::Decrypt, kDump(2), -1, ERR_WRITE_FAILED, false, 3, false},
    {"etc_read_only", Kind::Decrypt, kRoEtc, -1, 0, false, 2, false},
};

void PrintTo(const Row &r, std::ostream *os) { *os << KindName(r.kind) << " " << r.what; }

class ShareSetStep : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(ShareSetStep, RecordPointsAtTheData)
{
    const Row &r = GetParam();
    const ChangeCase &c = ChangeOf(r.kind);
    // Big enough that a nearly full volume cannot take a second copy.
    const std::string tree = Prepare(r.kind, 6u << 20);
    const auto record = [](const char *name, const char *path, uint32_t status) {
        char st[16];
        std::snprintf(st, sizeof st, "%x", status);
        return std::string(name) + "|" + path + "|" + st;
    };
    ASSERT_EQ(StoredShare(c.oldName), record(c.oldName, c.oldPath, c.oldStatus));
    r.breakIt();
    if (r.immutable != nullptr) Immutable(r.immutable);
    ResetErr();
    ShareRec rec(c.newName, c.newPath, c.newStatus);
    const int rc = KESTShareSet(c.oldName, rec.p, nullptr);
    const unsigned code = KLIBCErrGet();
    kshareset::FaultStoreAt(0);
    kshareset::FaultDumpAt(0);
    if (r.immutable != nullptr) SetImmutable(r.immutableAfter != nullptr ? r.immutableAfter : r.immutable, false);

    EXPECT_EQ(rc, r.rc);
    if (r.code != 0) {
        EXPECT_EQ(code, r.code) << std::hex << code;
    }
    if (rc != 0) {
        EXPECT_NE(code, kUntouched);
    }
    const char *name = r.changed ? c.newName : c.oldName;
    const char *path = r.changed ? c.newPath : c.oldPath;
    EXPECT_EQ(StoredShare(name), record(name, path, r.status));
    if (std::strcmp(c.oldName, c.newName) != 0) {
        EXPECT_EQ(StoredShare(r.changed ? c.oldName : c.newName), "");
    }
    const bool kept = r.code == ERR_REMOVE_FAILED;
    Consistent(name, tree, r.confStale, kept ? kBackup : r.waits != nullptr ? r.waits : "");
    if (r.waits != nullptr) {
        EXPECT_TRUE(harness::Exists("/etc/share_change.pending"));
        EXPECT_EQ(Create("oth", "/volume2/oth"), 0) << std::hex << KLIBCErrGet();
        EXPECT_FALSE(harness::Exists(r.waits));
        EXPECT_FALSE(harness::Exists("/etc/share_change.pending"));
        EXPECT_EQ(StoredShare(name), record(name, path, r.status));
    }
    if (kept) {
        EXPECT_TRUE(harness::SyslogContains(std::string("Failed to remove the dir which path=") + kBackup));
        EXPECT_TRUE(harness::SyslogContains(std::string(kBackup) + " still holds the clear data of sec"));
    }
    if (std::strcmp(r.what, "plugin_fails") == 0) {
        EXPECT_EQ(harness::ReadFile(kPluginLog), "--pre\n--post\n");
    }
    // Keys stay under the name of the stored record until a decryption is placed.
    const bool plain = !(r.status & KEST_SHARE_ST_ENCRYPTED);
    if (!plain) {
        EXPECT_TRUE(harness::Exists(kKeyDir + "/" + name)) << name;
    }
    if (r.kind == Kind::Decrypt && r.changed && rc == 0) {
        EXPECT_FALSE(harness::Exists(kKeyDir + "/sec"));
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, ShareSetStep, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return KindName(info.param.kind) + "_" + info.param.what;
                         });

TEST(ShareSetFollowUps, CopyDestinationsFollowByNameIgnoringCase)
{
    const struct {
        const char *defaults; // capabilities
        const char *keys;     // /etc/kestinfo.conf before
        const char *want;     // after the rename of media to pub2
    } rows[] = {
        {"sdcopy=\"yes\"\n", "sdcopyfolder=\"Media\"\n", "sdcopyfolder=\"pub2\"\n"},
        {"usbcopy=\"yes\"\n", "usbcopyfolder=\"MEDIA\"\n", "usbcopyfolder=\"pub2\"\n"},
        {"sdcopy=\"yes\"\nusbcopy=\"yes\"\n", "sdcopyfolder=\"media\"\nusbcopyfolder=\"other\"\n",
         "sdcopyfolder=\"pub2\"\nusbcopyfolder=\"other\"\n"},
        {"sdcopy=\"yes\"\nusbcopy=\"yes\"\n", "", ""},
        {"", "sdcopyfolder=\"media\"\nusbcopyfolder=\"media\"\n", "sdcopyfolder=\"media\"\nusbcopyfolder=\"media\"\n"},
        {"sdcopy=\"no\"\n", "sdcopyfolder=\"media\"\n", "sdcopyfolder=\"media\"\n"},
    };
    Writer();
    harness::InstallFake("/usr/kest/bin/kestusbcam");
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.defaults) + " / " + r.keys);
        harness::WriteFile(SZF_DEF_KESTINFO, r.defaults);
        harness::WriteFile("/etc/kestinfo.conf", std::string("defshare=\"x\"\n") + r.keys);
        unlink(SZF_SHARE_DB);
        harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = W\n");
        ASSERT_EQ(system("rm -rf /volume1/media /volume1/pub2"), 0);
        ASSERT_EQ(Create("media", "/volume1/media"), 0);
        ASSERT_EQ(Change("media", "pub2", "/volume1/pub2"), 0) << std::hex << KLIBCErrGet();
        EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), std::string("defshare=\"x\"\n") + r.want);
        Consistent("pub2", "");
    }
}

namespace {

const char kDb[] = "/volume1/@eaDir/docs/KEST@.fileindexdb";

} // namespace

TEST(ShareSetFollowUps, ShareMapFollowsTheShare)
{
    MapAndIndex();
    ASSERT_EQ(Create("docs", "/volume1/docs"), 0);
    EXPECT_EQ(MapSection("docs"), "/volume1/docs|docs");
    ASSERT_EQ(Change("docs", "Docs2", "/volume1/docs2"), 0);
    EXPECT_EQ(MapSection("Docs2"), "/volume1/docs2|Docs2");
    EXPECT_EQ(MapSection("docs"), "");
    // A failed change leaves the map as it was.
    kshareset::FaultStoreAt(1);
    EXPECT_EQ(Change("Docs2", "docs3", "/volume1/docs3"), -1);
    kshareset::FaultStoreAt(0);
    EXPECT_EQ(MapSection("Docs2"), "/volume1/docs2|Docs2");
    EXPECT_EQ(MapSection("docs3"), "");
    // A map that cannot be written is logged and fails nothing.
    unlink(SZF_SHARE_MAP);
    MakeDir(std::string(SZF_SHARE_MAP) + "/x");
    ASSERT_EQ(Change("Docs2", "docs3", "/volume1/docs3"), 0);
    EXPECT_TRUE(harness::SyslogContains("Failed to set share right map: old name: Docs2, new name: docs3"));
    Consistent("docs3", "");
    ASSERT_EQ(Create("more", "/volume1/more"), 0);
    EXPECT_TRUE(harness::SyslogContains("Failed to set share right map: [more]"));
}

TEST(ShareSetFollowUps, FileIndexFollowsTheRecordInForce)
{
    MapAndIndex();
    const auto made = [] { return harness::FakeCalls("/usr/kest/bin/sqlite3").size(); };
    // Created indexed: a new index database.
    ASSERT_EQ(Create("docs", "/volume1/docs", KEST_SHARE_ST_FILEINDEX), 0);
    EXPECT_EQ(harness::ReadFile(kDb), "made\n");
    EXPECT_EQ(made(), 1u);
    // Turned off by a change that fails: turned on again for the old record.
    harness::WriteFile(kDb, "rows\n");
    kshareset::FaultStoreAt(1);
    EXPECT_EQ(Change("docs", "docs", "/volume1/docs", 0), -1);
    kshareset::FaultStoreAt(0);
    EXPECT_EQ(StoredShare("docs"), "docs|/volume1/docs|40");
    EXPECT_EQ(harness::ReadFile(kDb), "made\n");
    EXPECT_EQ(made(), 2u);
    // Turned off by a change whose smb.conf write fails: the record stands, so indexing stays off.
    kshareset::FaultDumpAt(1);
    EXPECT_EQ(Change("docs", "docs", "/volume1/docs", 0), -1);
    kshareset::FaultDumpAt(0);
    EXPECT_EQ(StoredShare("docs"), "docs|/volume1/docs|0");
    EXPECT_FALSE(harness::Exists(kDb));
    EXPECT_EQ(made(), 2u);
    // Turned on by a change.
    ASSERT_EQ(Change("docs", "docs", "/volume1/docs", KEST_SHARE_ST_FILEINDEX), 0);
    EXPECT_EQ(harness::ReadFile(kDb), "made\n");
    EXPECT_EQ(made(), 3u);
    // Kept on: the indexer is paused and resumed, no new database.
    {
        Indexer indexer(Indexer::kZero);
        ASSERT_EQ(Change("docs", "docs", "/volume1/docs", KEST_SHARE_ST_FILEINDEX | KEST_SHARE_ST_ACL_EDIT), 0);
        const std::string req = indexer.Request(); // the first call: the pause
        int32_t op = -1;
        ASSERT_GE(req.size(), 4u);
        std::memcpy(&op, req.data(), 4);
        EXPECT_EQ(op, 1);
    }
    EXPECT_EQ(made(), 3u);
    Consistent("docs", "");
}

namespace {

struct CreateRow {
    const char *what;
    std::function<void()> breakIt;
    int rc;
    unsigned code; // 0: not checked
};

void PrintTo(const CreateRow &r, std::ostream *os) { *os << r.what; }

const CreateRow kCreateRows[] = {
    {"ok", kNothing, 0, 0},
    {"plugin_fails", FailingPlugin, 0, 0},
    {"acl_tool_fails", kTool(kAclTool), 0, 0},
    {"sqlite_fails", kTool("/usr/kest/bin/sqlite3"), 0, 0},
    {"store_fails", kStore(1), -1, ERR_WRITE_FAILED},
    {"dump_fails", kDump(1), -1, ERR_WRITE_FAILED},
    {"etc_read_only", kRoEtc, -1, 0},
    {"volume_immutable", [] { Immutable("/volume1"); }, -1, ERR_WRITE_FAILED},
};

class ShareSetCreateStep : public ::testing::TestWithParam<CreateRow> {};

} // namespace

// A new indexed share with ACL editing: a failure leaves no record, no
// folder and no section; the index and ACL follow-ups only log.
TEST_P(ShareSetCreateStep, ExistsWholeOrNotAtAll)
{
    const CreateRow &r = GetParam();
    MapAndIndex();
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    r.breakIt();
    ResetErr();
    const int rc = Create("docs", "/volume1/docs", KEST_SHARE_ST_FILEINDEX | KEST_SHARE_ST_ACL_EDIT);
    const unsigned code = KLIBCErrGet();
    kshareset::FaultStoreAt(0);
    kshareset::FaultDumpAt(0);
    SetImmutable("/volume1", false);
    EXPECT_EQ(rc, r.rc);
    if (r.code != 0) {
        EXPECT_EQ(code, r.code) << std::hex << code;
    }
    if (std::strcmp(r.what, "plugin_fails") == 0) {
        EXPECT_EQ(harness::ReadFile(kPluginLog), "--pre\n--post\n");
    }
    if (rc == 0) {
        EXPECT_EQ(StoredShare("docs"), "docs|/volume1/docs|c0");
        Consistent("docs", "");
        const auto acl = harness::FakeCalls(kAclTool);
        EXPECT_EQ(std::count(acl.begin(), acl.end(), std::vector<std::string>{"-set-share-default-perm", "/volume1/docs"}),
                  1);
        EXPECT_EQ(harness::Exists(kDb), std::strcmp(r.what, "sqlite_fails") != 0);
        return;
    }
    EXPECT_NE(code, kUntouched);
    EXPECT_EQ(StoredShare("docs"), "");
    EXPECT_EQ(DumpedShares(), "");
    EXPECT_FALSE(harness::Exists("/volume1/docs"));
    EXPECT_FALSE(harness::Exists(kDb));
    for (const auto &call : harness::FakeCalls(kAclTool)) EXPECT_NE(call[0], "-set-share-default-perm");
    EXPECT_EQ(TestparmShares(), "");
}

INSTANTIATE_TEST_SUITE_P(EachStep, ShareSetCreateStep, ::testing::ValuesIn(kCreateRows),
                         [](const ::testing::TestParamInfo<CreateRow> &info) { return std::string(info.param.what); });
