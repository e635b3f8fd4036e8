// LVM volume groups: records and their reference count, the listings read
// from the LVM tools, path checks, and the removals, over the fake LVM kit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_fixture.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The ull suffix keeps the products in 64 bits: 100 * kGiB is 107374182400, far past what 32 bits
// hold.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// RAID support and ports: sda..sdd internal, sdq and sdr on USB.
void Appliance(bool raid = true)
{
    // With raid false the last argument is empty, and the group listing then answers 0 without
    // running a tool. Tests that need a listing must call this first.
    WritePorts("0x30000", "", "0xf", "", raid ? "supportraid=\"yes\"\n" : "");
}

// Owns p for one scope and must not be copied, since each destructor frees the pointer it holds.
// The push takes the address of p, so read p afresh after pushing rather than keeping an older
// copy.
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    List(std::initializer_list<const char *> items = {})
    {
        for (const char *i : items) KLIBCSzListPush(&p, i);
    }
    ~List() { KLIBCSzListFree(p); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
        return v;
    }
};

// Holds the head that KESTLVMVGSbEnum fills through &list.p. The destructor also runs when an
// ASSERT leaves the test early, and after a failed listing, when p is still null.
struct VgList {
    LVM_VG_SB_LIST *p = nullptr;
    ~VgList() { KESTLVMVGSbListFree(p); }
};

// The same holder for the PV listing, so the rows are released on each way out of a test.
struct PvList {
    LVM_PV_SB_LIST *p = nullptr;
    ~PvList() { KESTLVMPVSbListFree(p); }
};

// Follows next from the head, so the result is in chain order and a null chain gives an empty
// vector.
std::vector<std::string> Names(const LVM_LV_INFO *lv)
{
    std::vector<std::string> v;
    for (; lv != nullptr; lv = lv->next) v.emplace_back(lv->name);
    return v;
}

// Proves that a call was turned down before any tool started: one recorded call of one tool in
// kLvmTools is enough to return false.
bool NoLvmToolRan()
{
    for (const char *tool : kLvmTools)
        if (!harness::FakeCalls(tool).empty()) return false;
    return true;
}

// A fake vgs answering the group listing with its own lines; every group has
// the PV /dev/md2 and no volumes.
void VgsPrinting(const std::string &lines)
{
    // The third argument selects the answer. In the group and PV queries it is the column list
    // after "-o"; in the volume query it is "-o" itself, which matches no case, so nothing is
    // printed and the group has no volumes. The lines sit inside single quotes in the script and
    // so must not contain one; printf '%s' passes percent signs through unchanged.
    harness::FakeAnswer answer;
    answer.script = "case \"$3\" in\n"
                    "vg_name,*) printf '%s' '" + lines + "' ;;\n"
                    "pv_name) printf '  /dev/md2\\n' ;;\n"
                    "esac";
    harness::InstallFake("/sbin/vgs", answer);
}

} // namespace

TEST(LvmRecords, ReferenceCountIsTheNumberOfHolders)
{
    LVM_VG_INFO *vg = KESTLVMVGInfoAlloc();
    ASSERT_NE(vg, nullptr);
    EXPECT_EQ(vg->refcount, 1);
    ASSERT_NE(vg->pvs, nullptr);
    EXPECT_GE(vg->pvs->cbAlloc, 512u);
    EXPECT_EQ(vg->pvs->nItem, 0);
    // One PV and one volume go in so that the last free has nested lists to release, not just an
    // empty record.
    KLIBCSzListPush(&vg->pvs, "/dev/md2");
    KESTLVMLVInfoListPush(&vg->lvs, KESTLVMLVInfoAlloc());
    ++vg->refcount;                // a second holder shares it
    KESTLVMVGInfoFree(vg);         // the first lets go: still there
    EXPECT_EQ(vg->refcount, 1);
    EXPECT_STREQ(KLIBCSzListGet(vg->pvs, 0), "/dev/md2");
    KESTLVMVGInfoFree(vg);         // the last holder frees (ASan sees any leak or double free)
    KESTLVMVGInfoFree(nullptr);

    LVM_VG_INFO *once = KESTLVMVGInfoAlloc();
    ASSERT_NE(once, nullptr);
    once->refcount = 0;            // a count of 0 also means one holder
    KESTLVMVGInfoFree(once);
}

TEST(LvmRecords, VolumeChainPushDupFree)
{
    LVM_LV_INFO *head = nullptr;
    // Pushing a volume appends at the tail, so the names come back in the order given here. The PV
    // list further down does the opposite.
    for (const char *name : {"volume_1", "iscsi_2", "lv"}) {
        LVM_LV_INFO *lv = KESTLVMLVInfoAlloc();
        ASSERT_NE(lv, nullptr);
        snprintf(lv->name, sizeof lv->name, "%s", name);
        // If this value stayed, Names would walk past the last volume into the local variable
        // head.
        lv->next = reinterpret_cast<LVM_LV_INFO *>(&head); // cleared by the push
        ASSERT_EQ(KESTLVMLVInfoListPush(&head, lv), 0);
    }
    EXPECT_EQ(Names(head), (std::vector<std::string>{"volume_1", "iscsi_2", "lv"}));
    // Set after the pushes on the first volume, so the copy must carry the size along as well as
    // the name.
    head->size = 5 * kGiB;
    LVM_LV_INFO *copy = KESTLVMLVInfoListDup(head);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, head);
    EXPECT_EQ(Names(copy), Names(head));
    EXPECT_EQ(copy->size, 5 * kGiB);
    EXPECT_EQ(KESTLVMLVInfoListDup(nullptr), nullptr);
    // A refused push takes nothing over: copy and head still belong to the test, and each is freed
    // once below.
    EXPECT_EQ(KESTLVMLVInfoListPush(nullptr, copy), -1);
    EXPECT_EQ(KESTLVMLVInfoListPush(&head, nullptr), -1);
    KESTLVMLVInfoListFree(head);
    KESTLVMLVInfoListFree(copy);

    LVM_VG_SB *sb = KESTLVMVGSbAlloc();
    ASSERT_NE(sb, nullptr);
    ASSERT_NE(sb->pvs, nullptr);
    EXPECT_GE(sb->pvs->cbAlloc, 512u);
    KESTLVMVGSbFree(sb);

    LVM_PV_SB_LIST *pvs = nullptr;
    // The test frees neither a nor b itself; once pushed, they are left for the list free at the
    // end to release.
    auto *a = static_cast<LVM_PV_SB *>(calloc(1, sizeof(LVM_PV_SB)));
    auto *b = static_cast<LVM_PV_SB *>(calloc(1, sizeof(LVM_PV_SB)));
    EXPECT_NE(KESTLVMPVSbListPush(&pvs, a), nullptr);
    // The push returns the new head and also stores it in pvs. Pushing a and then b therefore
    // leaves b first.
    EXPECT_EQ(KESTLVMPVSbListPush(&pvs, b), pvs);
    EXPECT_EQ(pvs->pPv, b); // in front
    EXPECT_EQ(KESTLVMPVSbListPush(&pvs, nullptr), nullptr);
    EXPECT_TRUE(harness::SyslogContains("lvm_pv_sb_list_push:"));
    KESTLVMPVSbListFree(pvs);
}

TEST(LvmListing, GroupsPvsAndVolumesFromTheTools)
{
    // RAID support has to be on, or the listing would return 0 and none of the groups below would
    // be seen.
    Appliance();
    FakeLvm lvm;
    lvm.AddVg("vg1", "uuid-1", 6 * kGiB, 2 * kGiB, 4194304);
    lvm.AddVg("vg2", "uuid-2", 100 * kGiB, 0, 4194304);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddPv("/dev/md3", "vg2");
    lvm.AddPv("/dev/md4", "vg2");
    lvm.AddLv("vg2", "volume_1", "lv-a", 60 * kGiB);
    lvm.AddLv("vg2", "iscsi_3", "lv-b", 5 * kGiB);
    lvm.AddLv("vg2", "lv", "lv-c", 4096);

    VgList list;
    // The return value is the number of groups. ASSERT is used here and on the pointers below
    // because the following lines dereference them.
    ASSERT_EQ(KESTLVMVGSbEnum(&list.p), 2);
    // Last listed first.
    ASSERT_NE(list.p, nullptr);
    const LVM_VG_SB *vg2 = list.p->pSb;
    ASSERT_NE(list.p->next, nullptr);
    const LVM_VG_SB *vg1 = list.p->next->pSb;
    EXPECT_EQ(list.p->next->next, nullptr);

    EXPECT_STREQ(vg2->name, "vg2");
    EXPECT_STREQ(vg2->path, "/dev/vg2");
    EXPECT_STREQ(vg2->uuid, "uuid-2");
    EXPECT_EQ(vg2->size, 100 * kGiB); // past 4 GiB, "B" suffix ignored
    EXPECT_EQ(vg2->free, 0u);
    EXPECT_EQ(vg2->extentSize, 4194304u);
    std::vector<std::string> pvs;
    for (int i = 0; i < vg2->pvs->nItem; ++i) pvs.emplace_back(vg2->pvs->items[i]);
    EXPECT_EQ(pvs, (std::vector<std::string>{"/dev/md3", "/dev/md4"}));
    // Volumes in the tool's order.
    EXPECT_EQ(Names(vg2->lvs), (std::vector<std::string>{"volume_1", "iscsi_3", "lv"}));
    EXPECT_STREQ(vg2->lvs->path, "/dev/vg2/volume_1");
    EXPECT_STREQ(vg2->lvs->uuid, "lv-a");
    EXPECT_EQ(vg2->lvs->size, 60 * kGiB);
    EXPECT_STREQ(vg1->name, "vg1");
    EXPECT_EQ(vg1->size, 6 * kGiB);
    EXPECT_EQ(vg1->free, 2 * kGiB);
    EXPECT_EQ(vg1->lvs, nullptr);

    // Index 0 is the group listing, which has to run before the queries for each group's PVs and
    // volumes. The arguments are compared word for word, and the "|" travels as a plain argument
    // with no shell quoting.
    EXPECT_EQ(harness::FakeCalls("/sbin/vgs")[0],
              (std::vector<std::string>{"--noheading", "-o", "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size",
                                        "--separator", "|", "--unit", "b"}));

    LVM_VG_SB *found = nullptr;
    // The key holds a UUID and a PV path, and a null field takes no part in the search. This one
    // finds vg1 by UUID alone; the next finds vg2 through its second PV.
    LVM_VG_SB_KEY byUuid = {"uuid-1", nullptr};
    EXPECT_EQ(KESTLVMVGSbListSearch(list.p, &byUuid, &found), 1);
    EXPECT_EQ(found, vg1);
    LVM_VG_SB_KEY byPv = {nullptr, "/dev/md4"};
    EXPECT_EQ(KESTLVMVGSbListSearch(list.p, &byPv, &found), 1);
    EXPECT_EQ(found, vg2);
    // found still points at vg2 from the search before, so the null checked afterwards shows that
    // a miss clears it.
    LVM_VG_SB_KEY none = {"uuid-9", "/dev/md9"};
    EXPECT_EQ(KESTLVMVGSbListSearch(list.p, &none, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(KESTLVMVGSbListSearch(list.p, nullptr, &found), -1);
    EXPECT_EQ(KESTLVMVGSbListSearch(list.p, &none, nullptr), -1);
}

TEST(LvmListing, GroupLineTable)
{
    Appliance();
    // The result counts the groups kept, not the lines read: three lines with one short give 2.
    // 18446744073709551615 is 2^64 - 1, the largest size that fits, and one more drops its line
    // without failing the listing.
    struct Case {
        const char *lines;
        int result;
        std::vector<std::string> names; // last listed first
    } cases[] = {
        // Four fields: the line is skipped, the others stay.
        {"  vg1|u1|10B|5B|4B\n  vg2|u2|10B|5B\n  vg3|u3|7B|1B|4B\n", 2, {"vg3", "vg1"}},
        // A size that is no number, or that overflows 64 bits, does not parse.
        {"  vg1|u1|xB|5B|4B\n  vg2|u2|18446744073709551616B|0B|4B\n  vg3|u3|18446744073709551615B|0B|4B\n", 1,
         {"vg3"}},
        // Blank lines and nothing at all.
        {"\n\n", 0, {}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        VgsPrinting(c.lines);
        VgList list;
        // A listing with no groups is a success: the result is 0 and the list stays empty, unlike
        // the -1 of a failed tool.
        ASSERT_EQ(KESTLVMVGSbEnum(&list.p), c.result) << c.lines;
        std::vector<std::string> names;
        for (LVM_VG_SB_LIST *n = list.p; n != nullptr; n = n->next) names.emplace_back(n->pSb->name);
        EXPECT_EQ(names, c.names) << c.lines;
    }
    EXPECT_TRUE(harness::SyslogContains("Failed to get lv_name lv_uuid from '  vg2|u2|10B|5B'"));

    // Past the last number: unit suffix and anything else after the digits.
    LVM_VG_SB sb = {};
    // 4294967296 is 2^32, which a 32-bit size would turn into 0. In "12kB" only the digits count,
    // so the free size is 12 and is not scaled by the unit. Parsing stops at the newline, and
    // "ignored" never reaches a field.
    char line[] = "  vg7|u7|4294967296B|12kB|4194304B\nignored";
    sb.pvs = nullptr;
    harness::InstallFake("/sbin/vgs");
    EXPECT_EQ(KESTLVMVGSbLVFill(line, int(sizeof line), &sb), 0);
    EXPECT_STREQ(sb.name, "vg7");
    EXPECT_EQ(sb.size, 4294967296ull);
    EXPECT_EQ(sb.free, 12u);
    // The record is a local variable, so only the list inside it is freed here, not the record
    // through KESTLVMVGSbFree.
    KLIBCSzListFree(sb.pvs);
    EXPECT_EQ(KESTLVMVGSbLVFill(line, 0, &sb), -1);
    EXPECT_EQ(KESTLVMVGSbLVFill(nullptr, 10, &sb), -1);
}

// One group without a PV makes the whole listing fail, even though vg1 is complete. The list stays
// null, so a caller never gets a partial result.
TEST(LvmListing, GroupWithoutPvsFailsTheListing)
{
    Appliance();
    FakeLvm lvm;
    lvm.AddVg("vg1", "uuid-1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddVg("vg2", "uuid-2", kGiB, 0, 4096); // no PV
    VgList list;
    ResetErr();
    EXPECT_EQ(KESTLVMVGSbEnum(&list.p), -1);
    EXPECT_EQ(list.p, nullptr);
    EXPECT_TRUE(harness::SyslogContains("Failed to get pv by doing '/sbin/vgs --noheading -o pv_name /dev/vg2'"));
}

TEST(LvmListing, NothingRunsWithoutRaidAndAMissingToolFails)
{
    Appliance(false);
    FakeLvm lvm;
    lvm.AddVg("vg1", "uuid-1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    VgList list;
    // Missing RAID support is not an error: the result is 0, although the fake has a group to
    // show.
    EXPECT_EQ(KESTLVMVGSbEnum(&list.p), 0);
    EXPECT_EQ(list.p, nullptr);
    EXPECT_TRUE(NoLvmToolRan());
    // RAID support is still off here, so the -1 shows that the null argument is checked before
    // that early return of 0.
    EXPECT_EQ(KESTLVMVGSbEnum(nullptr), -1);

    // RAID support goes back on, or the listing would return 0 before it noticed that vgs is gone.
    Appliance();
    unlink("/sbin/vgs");
    ResetErr();
    EXPECT_EQ(KESTLVMVGSbEnum(&list.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_EXEC_FAILED);
    EXPECT_TRUE(harness::SyslogContains("Failed to do '/sbin/vgs --noheading -o "
                                        "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size --separator | --unit b'"));
    // A volume line missing its size fails the volume listing alone.
    harness::FakeAnswer answer;
    answer.out = "  volume_1|lv-a|100\n  volume_2|lv-b\n";
    harness::InstallFake("/sbin/vgs", answer);
    // Only the address of sentinel matters. It is never filled in or read, so it must not be
    // walked as a list.
    LVM_LV_INFO sentinel;
    LVM_LV_INFO *lvs = &sentinel; // untouched on failure
    // The first line is well formed, yet nothing is handed out: the volume listing gives all its
    // volumes or none.
    EXPECT_EQ(KESTLVMVGSbEnumLV("/dev/vg1", &lvs), -1);
    EXPECT_EQ(lvs, &sentinel);
    // This query spells its options differently from the group listing: "--units" with
    // "--nosuffix" instead of "--unit", and the group path comes before "-o". VgsPrinting depends
    // on that position.
    EXPECT_EQ(harness::FakeCalls("/sbin/vgs").back(),
              (std::vector<std::string>{"--noheading", "/dev/vg1", "-o", "lv_name,lv_uuid,lv_size", "--units", "b",
                                        "--nosuffix", "--separator", "|"}));
}

TEST(LvmListing, PvTable)
{
    Appliance();
    FakeLvm lvm;
    lvm.AddVg("vg1", "uuid-1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddPv("/dev/md3", "vg1");
    lvm.AddPv("/dev/sdq1", "data"); // a user's own group
    lvm.AddPv("/dev/sdr1", "");     // orphan
    PvList list;
    // All four PVs count, including the one in a user's group and the one in no group. Deciding
    // which of them may be removed is left to the callers.
    ASSERT_EQ(KESTLVMPVSbEnum(&list.p), 4);
    std::vector<std::string> rows;
    // Each row is PV name, group path, group UUID and PV count. The PV in "data" keeps its count
    // of 1 but has an empty group path, which sets it apart from the vg groups.
    for (LVM_PV_SB_LIST *n = list.p; n != nullptr; n = n->next)
        rows.push_back(std::string(n->pPv->pvName) + "," + n->pPv->vgPath + "," + n->pPv->vgUuid + "," +
                       std::to_string(n->pPv->pvCount));
    EXPECT_EQ(rows, (std::vector<std::string>{"/dev/sdr1,,,0", "/dev/sdq1,,,1", "/dev/md3,/dev/vg1,uuid-1,2",
                                              "/dev/md2,/dev/vg1,uuid-1,2"}));

    // Missing trailing fields become empty or 0 and a fifth field is ignored, but a count that is
    // present must be a number that fits an int: 99999999999 is past 2147483647 and fails the
    // line. The name "vgx" still gets a group path, while "data" gets none.
    struct Case {
        const char *line;
        int result;
        const char *pv = "", *vgPath = "", *uuid = "";
        int count = 0;
    } cases[] = {
        {"  /dev/md2|vg1|u-1|3\n", 0, "/dev/md2", "/dev/vg1", "u-1", 3},
        {"  /dev/md2|vg1|u-1|3|extra", 0, "/dev/md2", "/dev/vg1", "u-1", 3},
        {"  /dev/md2|vgx|u-1", 0, "/dev/md2", "/dev/vgx", "u-1", 0},
        {"  /dev/sdq1|data|u-2|1", 0, "/dev/sdq1", "", "u-2", 1},
        {"  /dev/md2", 0, "/dev/md2", "", "", 0},
        {"  /dev/md2|vg1|u-1|x", -1, "", "", "", 0},
        {"  /dev/md2|vg1|u-1|99999999999", -1, "", "", "", 0},
        {" ", -1, "", "", "", 0}, // shorter than its two blanks
    };
    for (const Case &c : cases) {
        // The parser takes a writable buffer, so it works on a copy and c.line stays whole for the
        // failure messages.
        std::string line = c.line;
        LVM_PV_SB pv;
        // Filled with a non-zero byte so that a field the parser forgets to set shows up as
        // garbage instead of passing as empty or 0.
        memset(&pv, 0x5A, sizeof pv);
        EXPECT_EQ(KESTLVMPVParseLine(line.data(), &pv), c.result) << c.line;
        // After a failure the record's contents are not part of the contract, so they are not
        // compared.
        if (c.result != 0) continue;
        EXPECT_STREQ(pv.pvName, c.pv) << c.line;
        EXPECT_STREQ(pv.vgPath, c.vgPath) << c.line;
        EXPECT_STREQ(pv.vgUuid, c.uuid) << c.line;
        EXPECT_EQ(pv.pvCount, c.count) << c.line;
    }
    LVM_PV_SB pv;
    EXPECT_EQ(KESTLVMPVParseLine(nullptr, &pv), -1);
}

TEST(LvmQuery, VolumeUuid)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "uuid-1", kGiB, 0, 4096);
    lvm.AddLv("vg1", "volume_1", "Ab1-cd2", kGiB);
    char uuid[64] = "untouched";
    EXPECT_EQ(KESTLVMLVUUIDGet("/dev/vg1/volume_1", uuid, sizeof uuid), 0);
    EXPECT_STREQ(uuid, "Ab1-cd2");
    EXPECT_EQ(harness::FakeCalls("/sbin/lvs"), (Calls{{"--noheading", "-o", "lv_uuid", "/dev/vg1/volume_1"}}));
    // Room for three characters and the terminator: "Ab1-cd2" is cut to "Ab1" and the call still
    // succeeds. KESTLVMGetLVPath, by contrast, refuses a buffer that is too small.
    char small[4];
    EXPECT_EQ(KESTLVMLVUUIDGet("/dev/vg1/volume_1", small, sizeof small), 0);
    EXPECT_STREQ(small, "Ab1");

    // The first call overwrote the buffer, so it is filled again to show that a failed lookup
    // leaves it alone.
    strcpy(uuid, "untouched");
    ResetErr();
    EXPECT_EQ(KESTLVMLVUUIDGet("/dev/vg1/volume_9", uuid, sizeof uuid), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_STREQ(uuid, "untouched");
    // A size of 0 leaves no room even for the terminator, so it is a bad parameter and not a cut
    // result.
    EXPECT_EQ(KESTLVMLVUUIDGet("/dev/vg1/volume_1", uuid, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(LvmQuery, PathParseTable)
{
    // Rows that fail give only the path and the result. The number must be plain decimal without a
    // leading zero or a sign, and at most 2147483647; what follows it is either the end or a slash
    // and one valid volume name.
    struct Case {
        const char *path;
        int result;
        int number = 0;
        const char *vgName = "", *vgPath = "", *lvName = "";
    } cases[] = {
        {"/dev/vg2", 0, 2, "vg2", "/dev/vg2", ""},
        {"/dev/vg2/volume_1", 0, 2, "vg2", "/dev/vg2", "volume_1"},
        {"/dev/vg0", 0, 0, "vg0", "/dev/vg0", ""},
        {"/dev/vg2147483647/lv", 0, 2147483647, "vg2147483647", "/dev/vg2147483647", "lv"},
        {"/dev/md2", -1},
        {"/dev/vg", -1},
        {"/dev/vg2x", -1},
        {"/dev/vg1/../../etc", -1},
        {"/dev/vg1/..", -1},
        {"/dev/vg1/", -1},
        {"/dev/vg01", -1},          // would name vg1
        {"/dev/vg-1", -1},
        {"/dev/vg2147483648", -1},  // past int32
        {"/dev/vg1;reboot", -1},
        {"dev/vg1", -1},
    };
    for (const Case &c : cases) {
        LVM_PATH_INFO info;
        // The filler makes sure lvName is really set to an empty string for a path that names only
        // the group.
        memset(&info, 0x5A, sizeof info);
        ASSERT_EQ(KESTLVMPathParse(c.path, &info), c.result) << c.path;
        if (c.result != 0) continue;
        EXPECT_EQ(info.vgNumber, c.number);
        EXPECT_STREQ(info.vgName, c.vgName);
        EXPECT_STREQ(info.vgPath, c.vgPath);
        EXPECT_STREQ(info.lvName, c.lvName);
    }
    EXPECT_TRUE(harness::SyslogContains("Unsupported vg path: /dev/md2"));
    LVM_PATH_INFO info;
    EXPECT_EQ(KESTLVMPathParse(nullptr, &info), -1);

    // The limit is 127 characters; one more is refused.
    std::string longest(127, 'a');
    EXPECT_TRUE(kstor::LvmLvNameOk(longest));
    EXPECT_FALSE(kstor::LvmLvNameOk(longest + "a"));
    // "..." passes because only the exact names "." and ".." mean a folder. For the same reason
    // "/dev/..x/a" is a good device path below.
    for (const char *ok : {"volume_1", "iscsi_2", "a.b+c-d", "..."}) EXPECT_TRUE(kstor::LvmLvNameOk(ok)) << ok;
    for (const char *bad : {"", ".", "..", "a b", "a/b", "-x;y", "vol\n"}) EXPECT_FALSE(kstor::LvmLvNameOk(bad)) << bad;
    for (const char *ok : {"/dev/md2", "/dev/sda3", "/dev/..x/a"}) EXPECT_TRUE(kstor::LvmDevPathOk(ok)) << ok;
    // A device path must start with a slash, which also keeps out "-ff", a word that pvremove
    // would read as an option. A ".." is refused as a whole component, in the middle or at the
    // end.
    for (const char *bad : {"", "md2", "-ff", "/dev/../etc", "/dev/vg1/..", "/a\n/b"})
        EXPECT_FALSE(kstor::LvmDevPathOk(bad)) << bad;
}

TEST(LvmQuery, VolumeOnAPvMatchesTheDeviceExactly)
{
    const std::string md2 = "  /dev/md2:vg1:volume_1:\n";
    const std::string md20 = "  /dev/md20:vg20:volume_7:\n";
    // "/dev/md2" is a prefix of "/dev/md20", and "/dev/md" of both. Trying both line orders
    // catches a prefix match that happens to hit the right line first.
    for (const std::string &out : {md2 + md20, md20 + md2}) {
        harness::FakeAnswer answer;
        answer.out = out;
        harness::InstallFake("/sbin/pvs", answer);
        // Starts empty for each order, so the first path compared can only come from this lookup.
        char path[64] = "";
        EXPECT_EQ(KESTLVMGetLVPath("/dev/md2", path, sizeof path), 0) << out;
        EXPECT_STREQ(path, "/dev/vg1/volume_1") << out;
        EXPECT_EQ(KESTLVMGetLVPath("/dev/md20", path, sizeof path), 0) << out;
        EXPECT_STREQ(path, "/dev/vg20/volume_7") << out;
        ResetErr();
        EXPECT_EQ(KESTLVMGetLVPath("/dev/md", path, sizeof path), -1) << out;
        EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    }
    EXPECT_EQ(harness::FakeCalls("/sbin/pvs").back(),
              (std::vector<std::string>{"-o", "pv_name,vg_name,lv_name,origin", "--noheading", "--separator", ":"}));

    // Each field has to be closed by its separator. "/dev/md2:vg1:volume_1" fails although the
    // volume name is complete, because the colon before the origin column is missing. The log text
    // names the field where parsing stopped; a null log means the log is not checked.
    struct Case {
        const char *out;
        int result;
        const char *path, *log;
    } cases[] = {
        // A free segment first: the PV's volume is on a later line.
        {"  /dev/md2:vg1::\n  /dev/md2:vg1:volume_2:\n", 0, "/dev/vg1/volume_2", nullptr},
        // An orphan PV holds no volume.
        {"  /dev/md2:::\n", -1, "", nullptr},
        {"  /dev/md2\n", -1, "", "szBuf=  /dev/md2"},
        {"  /dev/md2:vg1\n", -1, "", "pvg=vg1"},
        {"  /dev/md2:vg1:volume_1\n", -1, "", "plv=volume_1"},
        {"", -1, "", nullptr},
    };
    for (const Case &c : cases) {
        harness::FakeAnswer answer;
        answer.out = c.out;
        harness::InstallFake("/sbin/pvs", answer);
        char path[64] = "";
        EXPECT_EQ(KESTLVMGetLVPath("/dev/md2", path, sizeof path), c.result) << c.out;
        EXPECT_STREQ(path, c.path) << c.out;
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log)) << c.log;
        }
    }
    // A path that does not fit is never cut.
    harness::FakeAnswer answer;
    answer.out = md2;
    harness::InstallFake("/sbin/pvs", answer);
    // "/dev/vg1/volume_1" needs 17 characters and a terminator, so 10 bytes are too few. The "x"
    // shows that the failure also empties the buffer.
    char small[10] = "x";
    ResetErr();
    EXPECT_EQ(KESTLVMGetLVPath("/dev/md2", small, sizeof small), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "");
}

TEST(LvmRemoval, DeviceNodesOfOneGroupOnly)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddLv("vg1", "volume_1", "a", kGiB);
    lvm.AddLv("vg1", "lv", "b", kGiB);
    // "vg10" begins with "vg1", so a sweep that matched device names by that prefix alone would
    // take its nodes too.
    lvm.AddVg("vg10", "u10", kGiB, 0, 4096);
    lvm.AddLv("vg10", "lv", "c", kGiB);
    harness::WriteFile("/dev/dm-0", "data"); // what the links point at
    KESTLVMRemoveDev("/dev/vg1");
    // One call for each of the two volumes of vg1 and none for vg10.
    EXPECT_EQ(harness::FakeCalls("/sbin/dmsetup").size(), 2u);
    EXPECT_FALSE(harness::Exists("/dev/mapper/vg1-volume_1"));
    EXPECT_FALSE(harness::Exists("/dev/mapper/vg1-lv"));
    EXPECT_TRUE(harness::Exists("/dev/mapper/vg10-lv"));
    struct stat st;
    // lstat looks at the entry itself, so a link still counts as present when its target is
    // missing.
    EXPECT_NE(lstat("/dev/vg1", &st), 0);
    EXPECT_EQ(lstat("/dev/vg10/lv", &st), 0);
    EXPECT_EQ(harness::ReadFile("/dev/dm-0"), "data"); // links were never followed

    // A folder inside the group's folder is not swept.
    mkdir("/dev/vg3", 0755);
    mkdir("/dev/vg3/keep", 0755);
    // The removal returns nothing, so a folder that cannot be deleted shows up only in the log.
    KESTLVMRemoveDev("/dev/vg3");
    EXPECT_TRUE(harness::Exists("/dev/vg3/keep"));
    EXPECT_TRUE(harness::SyslogContains("Failed to rm -rf '/dev/vg3'"));
}

TEST(LvmRemoval, RefusedArgumentsRunNothing)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    // The bad path stands second, after a good one, so the list has to be checked in full before
    // the first removal.
    List pvs{"/dev/md2", "md3"};
    // With a good PV list, the group path is the only thing left that can refuse the call.
    List goodPvs{"/dev/md2"};
    ResetErr();
    EXPECT_EQ(KESTLVMVGRemove("/dev/vg1;reboot"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTLVMVGRemove("/dev/vg1/../../etc"), -1);
    // Removal takes numbered groups only, stricter than the PV listing, which gives even "vgx" a
    // path.
    EXPECT_EQ(KESTLVMVGRemove("/dev/vgdata"), -1);
    EXPECT_EQ(KESTLVMVGRemove(nullptr), -1);
    EXPECT_EQ(KESTLVMPVRemove("md2"), -1);
    EXPECT_EQ(KESTLVMPVRemove("-ff"), -1);
    EXPECT_EQ(KESTLVMPVRemove("/dev/../etc/passwd"), -1);
    EXPECT_EQ(KESTLVMLVRemove("/dev/vg1", ".."), -1);
    EXPECT_EQ(KESTLVMLVRemove("/dev/vg1", "a/b"), -1);
    EXPECT_EQ(KESTLVMLVRemove("/dev/vg1x", "lv"), -1);
    EXPECT_EQ(KESTLVMRemove("/dev/vg1", pvs.p), -1); // one bad PV refuses the whole call
    EXPECT_EQ(KESTLVMRemove("/dev/vg1;reboot", goodPvs.p), -1);
    EXPECT_EQ(KESTLVMRmLVPath("md2"), -1);
    KESTLVMRemoveDev("/dev/vg1/../../etc");
    char out[64];
    EXPECT_EQ(KESTLVMGetLVPath("relative", out, sizeof out), -1);
    EXPECT_EQ(KESTLVMLVUUIDGet("/dev/vg1/../x", out, sizeof out), -1);
    // The fakes record each call, so this covers all the refusals above at once, including
    // KESTLVMRemoveDev, which has no result to check.
    EXPECT_TRUE(NoLvmToolRan());
    EXPECT_TRUE(harness::Exists("/dev/vg1"));
    EXPECT_TRUE(harness::SyslogContains("lvm_vg_remove:"));
}

TEST(LvmRemoval, SingleRemovalsAndTheirFailures)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddLv("vg1", "volume_1", "a", kGiB);
    lvm.AddLv("vg1", "volume_2", "b", kGiB);
    EXPECT_EQ(KESTLVMLVRemove("/dev/vg1", "volume_1"), 0);
    EXPECT_EQ(harness::FakeCalls("/sbin/lvremove"), (Calls{{"-f", "/dev/vg1/volume_1"}}));
    // The fake's own records show that volume_1 is gone and volume_2 is untouched.
    EXPECT_EQ(FakeLvm::State("lvs"), "vg1|volume_2|b|" + std::to_string(kGiB) + "\n");

    // The failure is tied to one tool and one argument, so the other tools keep working.
    FakeLvm::FailOn("/sbin/lvremove", "/dev/vg1/volume_2");
    ResetErr();
    EXPECT_EQ(KESTLVMLVRemove("/dev/vg1", "volume_2"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_CHILD_FAILED);
    EXPECT_TRUE(harness::SyslogContains("Failed to lvremove /dev/vg1/volume_2"));

    FakeLvm::FailOn("/sbin/pvremove", "/dev/md2");
    EXPECT_EQ(KESTLVMPVRemove("/dev/md2"), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to pvremove '/dev/md2'"));
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove"), (Calls{{"-ff", "-y", "/dev/md2"}}));

    EXPECT_EQ(KESTLVMPvscan(), 0);
    EXPECT_EQ(harness::FakeCalls("/sbin/lvm"), (Calls{{"pvscan"}}));
    FakeLvm::FailOn("/sbin/lvm", "pvscan");
    EXPECT_EQ(KESTLVMPvscan(), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to '/sbin/lvm pvscan', errno=[5]"));

    // The group goes although volume_2 is still in it after its failed removal.
    EXPECT_EQ(KESTLVMVGRemove("/dev/vg1"), 0);
    EXPECT_FALSE(harness::Exists("/dev/vg1"));
    EXPECT_EQ(FakeLvm::State("vgs"), "");
    EXPECT_EQ(KESTLVMVGRemove("/dev/vg1"), 0); // the folder already gone counts as removed
}

TEST(LvmRemoval, WholeGroupStopsWhenTheGroupStays)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddLv("vg1", "volume_1", "a", kGiB);
    List pvs{"/dev/md2"};
    // The group is removed before its PVs and device nodes. While it stays, those must stay too,
    // or a live group would lose the disks and nodes under it.
    FakeLvm::FailOn("/sbin/vgremove", "/dev/vg1");
    EXPECT_EQ(KESTLVMRemove("/dev/vg1", pvs.p), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to remove VG /dev/vg1"));
    EXPECT_TRUE(harness::FakeCalls("/sbin/pvremove").empty());
    EXPECT_TRUE(harness::FakeCalls("/sbin/dmsetup").empty());
    EXPECT_TRUE(harness::Exists("/dev/mapper/vg1-volume_1"));

    // Deletes the marker that makes the fake vgremove fail, so the second try gets past the group.
    unlink((std::string(kLvmState) + "/fail_vgremove").c_str());
    FakeLvm::FailOn("/sbin/pvremove", "/dev/md2"); // after the group: logged only
    // The result is 0 although pvremove fails: once the group is gone, a PV that stays does not
    // fail the call, and the nodes are still cleaned up.
    EXPECT_EQ(KESTLVMRemove("/dev/vg1", pvs.p), 0);
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove"), (Calls{{"-ff", "-y", "/dev/md2"}}));
    EXPECT_FALSE(harness::Exists("/dev/mapper/vg1-volume_1"));
    EXPECT_FALSE(harness::Exists("/dev/vg1"));
}

TEST(LvmRemoval, BehindAPvOverTheMountTable)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddLv("vg1", "volume_1", "a", kGiB);
    mkdir("/volume1", 0755);
    mkdir("/volume1/snap one", 0755);
    // Only the second line leads to an unmount. The first is the volume itself, the third has type
    // aufs, and the fourth belongs to vg10. A mount table writes a space as \040, so the mount
    // point must be decoded to "/volume1/snap one" before umount and the folder removal can find
    // it.
    harness::WriteFile("/run/mounts.fixture",
                       "/dev/vg1/volume_1 /volume1 ext4 rw 0 0\n"
                       "/dev/vg1/volume_1s1 /volume1/snap\\040one ext4 rw 0 0\n"
                       "/dev/vg1/volume_1s2 /volume1/aufs aufs rw 0 0\n"
                       "/dev/vg10/volume_1s1 /volume10/s ext4 rw 0 0\n");
    harness::MountOver("/run/mounts.fixture", "/proc/mounts");
    EXPECT_EQ(KESTLVMRmLVPath("/dev/md2"), 0);
    EXPECT_EQ(harness::FakeCalls("/bin/umount"), (Calls{{"-f", "-k", "/volume1/snap one"}}));
    EXPECT_FALSE(harness::Exists("/volume1/snap one"));
    // volume_1s1 must go before volume_1, the volume it was found through; the group and the PV
    // follow.
    EXPECT_EQ(harness::FakeCalls("/sbin/lvremove"), (Calls{{"-f", "/dev/vg1/volume_1s1"}, {"-f", "/dev/vg1/volume_1"}}));
    EXPECT_EQ(harness::FakeCalls("/sbin/vgremove"), (Calls{{"-f", "/dev/vg1"}}));
    // This path uses a plain "-f", unlike KESTLVMPVRemove with its "-ff -y".
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove"), (Calls{{"-f", "/dev/md2"}}));

    // Nothing on the PV any more: 0, and nothing removed.
    EXPECT_EQ(KESTLVMRmLVPath("/dev/md2"), 0);
    // Recorded calls add up over the test, so a size of 1 means that the second run added none.
    EXPECT_EQ(harness::FakeCalls("/sbin/vgremove").size(), 1u);
}

TEST(LvmRemoval, BehindAPvWithoutAMountTable)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg1");
    lvm.AddLv("vg1", "volume_1", "a", kGiB);
    // /proc becomes a folder of links, and its mounts entry goes.
    harness::WriteFile("/run/empty.fixture", "");
    harness::MountOver("/run/empty.fixture", "/proc/lvm_test_entry");
    ASSERT_EQ(unlink("/proc/mounts"), 0);
    ResetErr();
    // Without the mount table there is no telling what is still mounted, so the call must fail
    // before it unmounts or removes anything.
    EXPECT_EQ(KESTLVMRmLVPath("/dev/md2"), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open /proc/mounts"));
    // pvs is not in this list because the lookup of the volume may ask it; only the tools that
    // change something must stay idle.
    for (const char *tool : {"/sbin/lvremove", "/sbin/vgremove", "/sbin/pvremove", "/bin/umount"})
        EXPECT_TRUE(harness::FakeCalls(tool).empty()) << tool;
}

TEST(LvmRemoval, LeftoverPvsOfTheStoppedArrayOnly)
{
    Appliance();
    FakeLvm lvm;
    lvm.AddVg("vg1", "u1", kGiB, 0, 4096);
    lvm.AddPv("/dev/sda3", "vg1");
    lvm.AddVg("vg3", "u3", kGiB, 0, 4096);
    lvm.AddPv("/dev/sdb3", "vg3");
    lvm.AddVg("vg2", "u2", kGiB, 0, 4096);
    lvm.AddPv("/dev/md2", "vg2");
    lvm.AddPv("/dev/sdq1", "data");
    // Of the two listed devices only /dev/sda3 goes; /dev/md2 stays with its group vg2 although it
    // is listed. /dev/sdb3 and /dev/sdq1 stay because they are not listed.
    List devices{"/dev/sda3", "/dev/md2"};
    EXPECT_EQ(KESTLVMVGRemoveAll(devices.p), 0);
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove"), (Calls{{"-ff", "-y", "/dev/sda3"}}));
    EXPECT_EQ(harness::FakeCalls("/sbin/vgremove"), (Calls{{"-f", "/dev/vg1"}}));
    // Each pass starts with a pvscan, so two calls mean two passes: one that removed /dev/sda3 and
    // one that found nothing left to do.
    EXPECT_EQ(harness::FakeCalls("/sbin/lvm").size(), 2u); // a second pass found nothing
    EXPECT_EQ(FakeLvm::State("pvs"), "/dev/sdb3|vg3\n/dev/md2|vg2\n/dev/sdq1|data\n");
    EXPECT_EQ(KESTLVMVGRemoveAll(nullptr), -1);
}

TEST(LvmRemoval, LeftoverPvThatWillNotGoEndsAfterOnePass)
{
    Appliance();
    FakeLvm lvm;
    lvm.AddPv("/dev/sda3", "");
    FakeLvm::FailOn("/sbin/pvremove", "/dev/sda3");
    List devices{"/dev/sda3", "/dev/sdq1"};
    ResetErr();
    EXPECT_EQ(KESTLVMVGRemoveAll(devices.p), -1);
    // A pass that removes nothing ends the loop with -1. Otherwise the same PV would be found and
    // tried again without end.
    EXPECT_EQ(harness::FakeCalls("/sbin/lvm").size(), 1u);
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove"), (Calls{{"-ff", "-y", "/dev/sda3"}}));

    // A group path "/dev/vgx" that no group removal takes: the listed PV
    // still goes, and the rescan then finds it gone.
    unlink((std::string(kLvmState) + "/fail_pvremove").c_str());
    lvm.AddPv("/dev/sdq1", "vgx");
    // /dev/sda3 is still a PV and could be removed now, so a list of its own keeps it out of this
    // call.
    List usb{"/dev/sdq1"};
    EXPECT_EQ(KESTLVMVGRemoveAll(usb.p), 0);
    EXPECT_EQ(harness::FakeCalls("/sbin/pvremove").back(), (std::vector<std::string>{"-ff", "-y", "/dev/sdq1"}));
    EXPECT_TRUE(harness::FakeCalls("/sbin/vgremove").empty());

    // A failing rescan or listing ends at once.
    FakeLvm::FailOn("/sbin/lvm", "pvscan");
    EXPECT_EQ(KESTLVMVGRemoveAll(devices.p), -1);
}
