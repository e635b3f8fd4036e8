// iSCSI configuration: the loader on fixtures, the writers, their locks and
// the files they leave.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/iscsi.h"
#include "kest/space.h"

namespace {

// The folder the fixtures are copied into. The kill tests also list it to find files a killed
// writer left behind, and the lock test mounts it read-only to make the writers fail.
const std::string kEtc = "/usr/kest/etc";
// The order fixes the positions in Snapshot(), so two snapshots can be compared element by
// element.
const char *const kFiles[] = {ISCSI_TARGET_CONF, ISCSI_LUN_CONF, ISCSI_MAPPING_CONF, ISCSI_ACL_CONF};

// Copies the three fixture files over whatever stands there, so a loop can call it before each
// pass. It does not touch the ACL file: a test that needs a known one writes or unlinks it itself.
// The mkdir results are ignored because the folders may already exist.
void UseFixtures()
{
    mkdir("/usr/kest", 0755);
    mkdir(kEtc.c_str(), 0755);
    for (const char *name : {"iscsi_target.conf", "iscsi_lun.conf", "iscsi_mapping.conf"})
        harness::WriteFile(kEtc + "/" + name, harness::ReadFile(harness::SourceDir() + "/tests/data/iscsi/" + name),
                           std::string(name) == "iscsi_target.conf" ? 0600 : 0644);
}

// Unlike UseFixtures() this clears the ACL file too. A file that is already missing just makes its
// unlink fail, which does not matter here.
void NoFiles()
{
    mkdir("/usr/kest", 0755);
    mkdir(kEtc.c_str(), 0755);
    for (const char *f : kFiles)
        unlink(f);
}

// The ids of a list walked forward; the backward walk must give the same ids reversed.
template <typename T, typename Id>
std::vector<int> Ids(const ISCSI_LIST &head, Id id)
{
    // The list is a ring in which the head is a bare link with no record around it, so ISCSI_ENTRY
    // is applied only to nodes that are not the head. Inserting at the front turns the backward
    // walk round: prev links visiting 3, 1 give {1, 3}, equal to the forward walk only if both
    // chains agree.
    std::vector<int> fwd, back;
    for (const ISCSI_LIST *p = head.next; p != &head; p = p->next)
        fwd.push_back(id(ISCSI_ENTRY(p, const T)));
    for (const ISCSI_LIST *p = head.prev; p != &head; p = p->prev)
        back.insert(back.begin(), id(ISCSI_ENTRY(p, const T)));
    EXPECT_EQ(fwd, back);
    return fwd;
}

// The ids come in list order, not sorted, so the tests that compare them also pin the order in
// which the loader links the records.
std::vector<int> TargetIds(const ISCSI_CONF &c)
{
    return Ids<ISCSI_TARGET>(c.targets, [](const ISCSI_TARGET *t) { return t->tid; });
}
std::vector<int> LunIds(const ISCSI_CONF &c)
{
    return Ids<ISCSI_LUN>(c.luns, [](const ISCSI_LUN *l) { return l->lid; });
}
// A mapping as tid * 100 + lid.
std::vector<int> MappingIds(const ISCSI_CONF &c)
{
    // Target 3 with LUN 9 becomes 309. The sum is unambiguous only while LUN ids stay below 100
    // (T1-L101 and T2-L1 would both be 201), so keep the ids in the expected lists small.
    return Ids<ISCSI_MAPPING>(c.mappings, [](const ISCSI_MAPPING *m) { return m->tid * 100 + m->lid; });
}

// Returns the first record with the id, or nullptr. The pointer leads into the list itself and is
// good only until KESTISCSIConfFree() on that configuration. The if constexpr drops the branch not
// taken, so T needs only the id field it is compared by; any type but ISCSI_TARGET is compared by
// lid.
template <typename T>
const T *Find(const ISCSI_LIST &head, int id)
{
    for (const ISCSI_LIST *p = head.next; p != &head; p = p->next) {
        const T *r = ISCSI_ENTRY(p, const T);
        if constexpr (std::is_same_v<T, ISCSI_TARGET>) {
            if (r->tid == id) return r;
        } else {
            if (r->lid == id) return r;
        }
    }
    return nullptr;
}

// The marker keeps a missing file apart from an empty one, so a call that creates an empty file
// still shows as a change.
std::string ReadOr(const std::string &path, const std::string &none = "<none>")
{
    return harness::Exists(path) ? harness::ReadFile(path) : none;
}

} // namespace

// --- loading -------------------------------------------------------------------------

TEST(IscsiConfGet, QueryTable)
{
    // The query holds a pointer to this array, so it has to outlive the rows built below.
    const int32_t lidList[] = {2};
    struct Row {
        const char *what;
        bool fixtures;
        ISCSI_CONF_QUERY q;
        std::vector<int> targets, luns, mappings;
    };
    // Starts from a zeroed query, so each filter a row does not set is zero or NULL. "iqn without
    // text" relies on this: its word asks for the iqn filter while szIqn stays NULL, and no target
    // is expected.
    auto Q = [](uint32_t w) {
        ISCSI_CONF_QUERY q = {};
        q.query = w;
        return q;
    };
    // The expected lists also show which kinds a word loads: 0x1004 brings targets alone, 0x2002
    // LUNs alone and 0x4040 mappings alone, while 0x7000 carries all three of those high bits. A
    // kind that was not asked for must come back as an empty list, not as an error.
    std::vector<Row> rows = {
        // Nothing on disk: success and three empty lists.
        {"no files", false, Q(0x7000), {}, {}, {}},
        // Exactly 0x7000 leaves the backup objects out (T2, L2).
        {"everything", true, Q(0x7000), {1, 3}, {1, 3}, {101, 309}},
        // Any other word never looks at bkp_obj: the backup target by its id.
        {"backup target by id", true, [&] { auto q = Q(0x7001); q.tid = 2; return q; }(), {2}, {1, 2, 3}, {}},
        // Mapped only: L2, L3 and T2 go; T3 stays (a mapping points at it) but
        // its mapping to the missing L9 goes.
        {"mapped only", true, Q(0x7200), {1, 3}, {1}, {101}},
        {"by name", true, [&] { auto q = Q(0x1004); q.szTargetName = "dup"; return q; }(), {3}, {}, {}},
        {"by iqn", true, [&] { auto q = Q(0x1008); q.szIqn = "iqn.2000-01.com.kest:t1"; return q; }(), {1}, {}, {}},
        {"iqn without text", true, Q(0x1008), {}, {}, {}},
        // The id list wins over the path and name filters.
        {"lun id list", true,
         [&] {
             // Neither the path nor the name below matches a fixture LUN. If either filter were
             // applied beside the id list the result would be empty, so getting {2} shows that the
             // list alone decides.
             auto q = Q(0x2000 | 0x0080 | 0x0002 | 0x0010);
             q.pLids = lidList;
             q.nLids = 1;
             q.szRootPath = "/nowhere";
             q.szLunName = "nobody";
             return q;
         }(),
         {}, {2}, {}},
        {"lun by path", true, [&] { auto q = Q(0x2002); q.szRootPath = "/dev/vg1/lv2"; return q; }(), {}, {2}, {}},
        {"lun by id", true, [&] { auto q = Q(0x2020); q.lid = 3; return q; }(), {}, {3}, {}},
        {"mappings by lun number", true, [&] { auto q = Q(0x4040); q.lun = 1; return q; }(), {}, {}, {309}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.fixtures ? UseFixtures() : NoFiles();
        ISCSI_CONF c = {};
        // Fatal on purpose: the walks below follow the list heads, which must have been set up by
        // a successful load.
        ASSERT_EQ(KESTISCSIConfGet(&r.q, &c), 0);
        EXPECT_EQ(TargetIds(c), r.targets);
        EXPECT_EQ(LunIds(c), r.luns);
        EXPECT_EQ(MappingIds(c), r.mappings);
        // The counters are kept apart from the links, so a record linked but not counted, or
        // dropped but still counted, shows up only here.
        EXPECT_EQ(c.nTarget, int(r.targets.size()));
        EXPECT_EQ(c.nLun, int(r.luns.size()));
        EXPECT_EQ(c.nMapping, int(r.mappings.size()));
        // The first row frees three empty lists, so freeing must succeed with nothing loaded, and
        // the counters must be back at 0 afterwards.
        EXPECT_EQ(KESTISCSIConfFree(&c), 0);
        EXPECT_EQ(c.nTarget + c.nLun + c.nMapping, 0);
    }
}

// Checks single fields against the fixture files, where the query table looks at ids only. The
// expected values here and the files in tests/data/iscsi have to be changed together.
TEST(IscsiConfGet, RecordsFilledAsTheFilesSay)
{
    UseFixtures();
    ISCSI_CONF_QUERY q = {};
    q.query = 0x7100; // all, backup objects too: no id list is given
    ISCSI_CONF c = {};
    ASSERT_EQ(KESTISCSIConfGet(&q, &c), 0);
    // T2 is a backup object, so the plain 0x7000 query would leave it out and Find() would give
    // nullptr for it.
    const ISCSI_TARGET *t1 = Find<ISCSI_TARGET>(c.targets, 1), *t2 = Find<ISCSI_TARGET>(c.targets, 2),
                       *t3 = Find<ISCSI_TARGET>(c.targets, 3);
    ASSERT_TRUE(t1 && t2 && t3);
    // CHAP: its own credentials only; no max_sessions means 1; "YES" is yes.
    EXPECT_EQ(t1->auth_type, ISCSI_AUTH_CHAP);
    EXPECT_STREQ(t1->username, "u1");
    EXPECT_STREQ(t1->password, "p1secret");
    EXPECT_STREQ(t1->mutual_username, "");
    EXPECT_EQ(t1->max_sessions, 1u);
    EXPECT_EQ(t1->enabled, 1);
    // The loader fills both enabled fields from the same setting, so right after a load they are
    // equal.
    EXPECT_EQ(t1->enabled_copy, 1);
    EXPECT_EQ(t1->hdr_chksum, 0);
    EXPECT_EQ(t1->data_chksum, 1);
    EXPECT_EQ(t1->send_seg_bytes, 262144u);
    EXPECT_EQ(t1->recv_seg_bytes, 65536u);
    EXPECT_STREQ(t1->iqn, "iqn.2000-01.com.kest:t1");
    // authen=no: type 0 and no credentials, though the file holds some.
    EXPECT_EQ(t2->auth_type, ISCSI_AUTH_NONE);
    EXPECT_STREQ(t2->username, "");
    EXPECT_STREQ(t2->password, "");
    EXPECT_EQ(t2->bkp_obj, 1);
    EXPECT_EQ(t2->max_sessions, 2u);
    // Mutual CHAP: all four; numbers without digits or below zero give 0.
    EXPECT_EQ(t3->auth_type, ISCSI_AUTH_MUTUAL_CHAP);
    EXPECT_STREQ(t3->mutual_username, "mu3");
    EXPECT_STREQ(t3->mutual_password, "mp3");
    EXPECT_EQ(t3->send_seg_bytes, 0u);
    EXPECT_EQ(t3->recv_seg_bytes, 0u);

    const ISCSI_LUN *l1 = Find<ISCSI_LUN>(c.luns, 1), *l2 = Find<ISCSI_LUN>(c.luns, 2), *l3 = Find<ISCSI_LUN>(c.luns, 3);
    ASSERT_TRUE(l1 && l2 && l3);
    EXPECT_EQ(l1->dev_type, ISCSI_DEV_FILE);
    EXPECT_EQ(l1->bytes, 1073741824ull);
    EXPECT_EQ(l1->pre_alloc, 1);
    EXPECT_EQ(l1->vaai_support, 1);
    EXPECT_EQ(l2->dev_type, ISCSI_DEV_BLOCK);
    EXPECT_EQ(l2->bytes, UINT64_MAX);
    EXPECT_EQ(l2->vaai_support, 0);
    EXPECT_EQ(l3->dev_type, ISCSI_DEV_BLOCK); // an empty root path
    // Related: T1-L1 fully, T3-L9 to its target only.
    for (const ISCSI_LIST *p = c.mappings.next; p != &c.mappings; p = p->next) {
        // The links are compared as pointers: a mapping must refer to the very records in this
        // configuration's lists, not to copies. T3-L9 keeps a NULL pLun because no L9 was loaded,
        // so code that follows pLun has to check it first.
        const ISCSI_MAPPING *m = ISCSI_ENTRY(p, const ISCSI_MAPPING);
        EXPECT_EQ(m->pTarget, m->tid == 1 ? t1 : t3);
        EXPECT_EQ(m->pLun, m->tid == 1 ? l1 : nullptr);
    }
    KESTISCSIConfFree(&c);
}

// Each row breaks one file and leaves the other two as good fixtures. One bad section must fail
// the load and leave nothing in the result, not even the records of the good files.
TEST(IscsiConfGet, BadSectionsFailTheWholeLoad)
{
    struct Row {
        const char *what;
        const char *file;
        std::string text;
        const char *logged;
    };
    // "/volume1/" is 9 bytes, and 4991 more make exactly the 5000 of the row's name. Change one
    // part and the other has to follow.
    const std::string longPath = "/volume1/" + std::string(4991, 'p');
    const Row rows[] = {
        {"LUN under /mnt", ISCSI_LUN_CONF,
         "[iSCSI_L1]\n\tlid=1\n\tname=a\n\trootpath=/mnt/x\n\tbytes=1\n\tpre_alloc=no\n",
         "unknown device type: [/mnt/x]"},
        {"root path of 5000 bytes", ISCSI_LUN_CONF,
         "[iSCSI_L1]\n\tlid=1\n\tname=a\n\trootpath=" + longPath + "\n\tbytes=1\n\tpre_alloc=no\n",
         "root path too long"},
        {"target without iqn", ISCSI_TARGET_CONF, "[iSCSI_T1]\n\ttid=1\n\tname=a\n",
         "Failed to get iqn in /usr/kest/etc/iscsi_target.conf"},
        {"mapping without lun", ISCSI_MAPPING_CONF, "[iSCSI_MAP_T1_L1]\n\ttid=1\n\tlid=1\n",
         "Failed to get lun in /usr/kest/etc/iscsi_mapping.conf"},
        {"section without pairs", ISCSI_LUN_CONF, "[iSCSI_L1]\n[iSCSI_L2]\n\tlid=2\n",
         "Failed to get section 'iSCSI_L1' of /usr/kest/etc/iscsi_lun.conf"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        UseFixtures();
        // Replaces the fixture just copied. UseFixtures() at the top of the loop puts it back, so
        // one row's damage does not reach the next.
        harness::WriteFile(r.file, r.text);
        ISCSI_CONF_QUERY q = {};
        q.query = 0x7000;
        ISCSI_CONF c = {};
        EXPECT_EQ(KESTISCSIConfGet(&q, &c), -1);
        EXPECT_EQ(c.nTarget + c.nLun + c.nMapping, 0);
        // A head pointing at itself is the empty ring. After a failure a caller can still walk the
        // list and finds no half-loaded records.
        EXPECT_EQ(c.targets.next, &c.targets);
        EXPECT_TRUE(harness::SyslogContains(r.logged));
    }
}

// Sections are listed by header but their pairs are looked up by name, and the lookup finds the
// first section of that name. Two [iSCSI_L1] headers therefore give two records, both with lid=1
// and name "first"; the lid=7 of the second is never seen.
TEST(IscsiConfGet, RepeatedHeaderGivesTheFirstPairsAgain)
{
    NoFiles();
    harness::WriteFile(ISCSI_LUN_CONF, "[iSCSI_L1]\n\tlid=1\n\tname=first\n\trootpath=/dev/a\n\tbytes=1\n\tpre_alloc=no\n"
                                       "[iSCSI_L1]\n\tlid=7\n\tname=second\n");
    ISCSI_CONF_QUERY q = {};
    q.query = 0x2000;
    ISCSI_CONF c = {};
    ASSERT_EQ(KESTISCSIConfGet(&q, &c), 0);
    EXPECT_EQ(LunIds(c), (std::vector<int>{1, 1}));
    // The entry before the head is the last record, the one made for the second header.
    EXPECT_STREQ(ISCSI_ENTRY(c.luns.prev, ISCSI_LUN)->name, "first");
    KESTISCSIConfFree(&c);
}

TEST(IscsiConfGet, NameExists)
{
    UseFixtures();
    EXPECT_EQ(KESTISCSIIsTargetNameExist("dup"), 1);
    EXPECT_EQ(KESTISCSIIsTargetNameExist("unused"), 0);
    // Clears the error record first, so the 0 read back below shows that the failing call set no
    // code of its own.
    KLIBCErrSet(0, "", 0);
    EXPECT_EQ(KESTISCSIIsTargetNameExist(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), 0u); // no error code for a NULL name
}

// --- writing -------------------------------------------------------------------------

namespace {

// A target whose fields follow from its id, so a test can build the expected record again instead
// of keeping it. Odd ids are enabled, and id 3 is a backup object, which the plain 0x7000 query
// leaves out. All four credentials are filled whatever the auth type, so a test can see which of
// them come back. The password holds a '=' to show that a value is not cut at a second one.
ISCSI_TARGET Target(int tid, int auth)
{
    ISCSI_TARGET t = {};
    t.tid = tid;
    t.enabled = tid % 2;
    t.hdr_chksum = 1;
    t.data_chksum = 0;
    t.bkp_obj = tid == 3 ? 1 : 0;
    snprintf(t.name, sizeof t.name, "target %d", tid);
    snprintf(t.iqn, sizeof t.iqn, "iqn.2000-01.com.kest:t%d", tid);
    t.recv_seg_bytes = 262144;
    t.send_seg_bytes = 65536;
    t.max_sessions = 8;
    t.auth_type = auth;
    strcpy(t.username, "user");
    strcpy(t.password, "s3cret=x");
    strcpy(t.mutual_username, "muser");
    strcpy(t.mutual_password, "msecret");
    return t;
}

// The size is 2^40 = 1099511627776 bytes, more than 32 bits hold, so a writer or reader that
// narrows it fails the round trip. Odd ids are preallocated. dev_type stays 0 here.
ISCSI_LUN Lun(int lid, const char *root)
{
    ISCSI_LUN l = {};
    l.lid = lid;
    l.pre_alloc = lid % 2;
    l.bkp_obj = 0;
    l.vaai_support = 1;
    l.bytes = 1ull << 40;
    snprintf(l.name, sizeof l.name, "lun %d", lid);
    snprintf(l.rootpath, sizeof l.rootpath, "%s", root);
    return l;
}

// The contents of the four files in kFiles order, with a marker for a missing one. Comparing two
// snapshots thus catches changed, created and removed files alike.
std::vector<std::string> Snapshot()
{
    std::vector<std::string> s;
    for (const char *f : kFiles)
        s.push_back(ReadOr(f));
    return s;
}

} // namespace

// Writes through the add calls, compares the files byte for byte with the golden ones, then loads
// them again and compares field by field. A change of key order or indentation breaks the first
// half even where the loader would still read the file.
TEST(IscsiWrite, RoundTripAndGoldenFiles)
{
    NoFiles();
    // With no umask to strip bits, the 0600 checked below can come only from the mode the writer
    // itself sets.
    umask(0);
    // The auth type gives the id: types 0, 1 and 2 become targets 1, 2 and 3. The comparison loop
    // further down rebuilds the same records by the same rule.
    for (int auth : {0, 1, 2}) {
        ISCSI_TARGET t = Target(auth + 1, auth);
        ASSERT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    }
    ISCSI_LUN l1 = Lun(1, "/volume1/@iSCSI/l1"), l2 = Lun(2, "/dev/vg1/lv2");
    l2.bkp_obj = 1;
    ASSERT_EQ(KESTISCSIConfLunAdd(&l1), 0);
    ASSERT_EQ(KESTISCSIConfLunAdd(&l2), 0);
    ASSERT_EQ(KESTISCSIConfMappingAdd(1, 1, 0), 0);
    ASSERT_EQ(KESTISCSIConfAclAdd(1, "iqn.1991-05.com.microsoft:host", 3), 0);

    const std::string data = harness::SourceDir() + "/tests/data/iscsi/golden_";
    EXPECT_EQ(harness::ReadFile(ISCSI_TARGET_CONF), harness::ReadFile(data + "target.conf"));
    EXPECT_EQ(harness::ReadFile(ISCSI_LUN_CONF), harness::ReadFile(data + "lun.conf"));
    // The first section of a new file is preceded by an empty line. That line is part of the
    // expected text here and in the ACL checks of the other tests.
    EXPECT_EQ(harness::ReadFile(ISCSI_MAPPING_CONF), "\n[iSCSI_MAP_T1_L1]\n\tlid=1\n\ttid=1\n\tlun=0\n");
    EXPECT_EQ(harness::ReadFile(ISCSI_ACL_CONF), "\n[iSCSI_ACL_T1_iqn.1991-05.com.microsoft:host]\n\tauthority=3\n");
    // The secrets' file: 0600 even under umask 0.
    struct stat st;
    ASSERT_EQ(stat(ISCSI_TARGET_CONF, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ISCSI_CONF_QUERY q = {};
    q.query = 0x7100; // everything, backup objects included (no id list given)
    ISCSI_CONF c = {};
    ASSERT_EQ(KESTISCSIConfGet(&q, &c), 0);
    ASSERT_EQ(TargetIds(c), (std::vector<int>{1, 2, 3}));
    for (int auth : {0, 1, 2}) {
        ISCSI_TARGET want = Target(auth + 1, auth);
        // Not NULL, because the ids 1, 2 and 3 were asserted just above.
        const ISCSI_TARGET *got = Find<ISCSI_TARGET>(c.targets, auth + 1);
        SCOPED_TRACE(auth);
        EXPECT_EQ(got->enabled, want.enabled);
        // Compared with want.enabled because Target() leaves enabled_copy at 0; the loader fills
        // it from the stored flag.
        EXPECT_EQ(got->enabled_copy, want.enabled);
        EXPECT_EQ(got->hdr_chksum, want.hdr_chksum);
        EXPECT_EQ(got->data_chksum, want.data_chksum);
        EXPECT_EQ(got->bkp_obj, want.bkp_obj);
        EXPECT_STREQ(got->name, want.name);
        EXPECT_STREQ(got->iqn, want.iqn);
        EXPECT_EQ(got->recv_seg_bytes, want.recv_seg_bytes);
        EXPECT_EQ(got->send_seg_bytes, want.send_seg_bytes);
        EXPECT_EQ(got->max_sessions, want.max_sessions);
        EXPECT_EQ(got->auth_type, auth);
        // Only the credentials of the auth type come back.
        EXPECT_STREQ(got->username, auth >= 1 ? want.username : "");
        EXPECT_STREQ(got->password, auth >= 1 ? want.password : "");
        EXPECT_STREQ(got->mutual_username, auth == 2 ? want.mutual_username : "");
        EXPECT_STREQ(got->mutual_password, auth == 2 ? want.mutual_password : "");
    }
    for (const ISCSI_LUN *want : {&l1, &l2}) {
        const ISCSI_LUN *got = Find<ISCSI_LUN>(c.luns, want->lid);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->pre_alloc, want->pre_alloc);
        EXPECT_EQ(got->bkp_obj, want->bkp_obj);
        EXPECT_EQ(got->vaai_support, want->vaai_support);
        EXPECT_EQ(got->bytes, want->bytes);
        EXPECT_STREQ(got->name, want->name);
        EXPECT_STREQ(got->rootpath, want->rootpath);
    }
    EXPECT_EQ(MappingIds(c), (std::vector<int>{101}));
    KESTISCSIConfFree(&c);
    umask(022);
}

// Adding an id that is already in the file replaces its section where it stands and leaves the
// neighbours as they are.
TEST(IscsiWrite, ReplaceInPlaceAndHeaderOnlySection)
{
    NoFiles();
    ISCSI_TARGET t = Target(5, 1);
    ASSERT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    // Puts the written T5 between two hand-written sections, so that moving it to the end or
    // touching a neighbour would show. T5's text begins with the empty line the writer put first,
    // which is why the check below expects one after T4.
    harness::WriteFile(ISCSI_TARGET_CONF, "[iSCSI_T4]\n\ttid=4\n" + harness::ReadFile(ISCSI_TARGET_CONF) +
                                              "[iSCSI_T6]\n\ttid=6\n");
    strcpy(t.name, "renamed");
    ASSERT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    std::string text = harness::ReadFile(ISCSI_TARGET_CONF);
    EXPECT_EQ(text.find("[iSCSI_T4]\n\ttid=4\n\n[iSCSI_T5]\n"), 0u);
    EXPECT_NE(text.find("\tname=renamed\n"), std::string::npos);
    // The old name must be gone as well, or the section would have been added to and not replaced.
    EXPECT_EQ(text.find("target 5"), std::string::npos);
    // The last 18 bytes are the whole T6 section: 11 for "[iSCSI_T6]" with its newline and 7 for
    // the tab, "tid=6" and newline.
    EXPECT_EQ(text.substr(text.size() - 18), "[iSCSI_T6]\n\ttid=6\n");

    // A header standing without keys is replaced, not refused.
    harness::WriteFile(ISCSI_LUN_CONF, "[iSCSI_L5]\n");
    ISCSI_LUN l = Lun(5, "/dev/x");
    ASSERT_EQ(KESTISCSIConfLunAdd(&l), 0);
    text = harness::ReadFile(ISCSI_LUN_CONF);
    EXPECT_EQ(text.find("[iSCSI_L5]\n\t"), 0u);
    EXPECT_NE(text.find("\trootpath=/dev/x\n"), std::string::npos);
    // Searching from offset 1 skips the header found at 0, so a hit would be a second section of
    // the same name.
    EXPECT_EQ(text.find("[iSCSI_L5]", 1), std::string::npos);

    // Removing from a missing file is success.
    unlink(ISCSI_LUN_CONF);
    int lid = 5;
    EXPECT_EQ(KESTISCSIConfLunRemove(&lid), 0);
    EXPECT_FALSE(harness::Exists(ISCSI_LUN_CONF));
}

// Input that could not be stored and read back unchanged is refused before anything is touched.
// Each call must give -1 with ERR_BAD_PARAMETERS and leave all four files as they were. A new
// check in a writer belongs in the table below.
TEST(IscsiWrite, RefusedBeforeAnyLockAndFilesUnchanged)
{
    UseFixtures();
    harness::WriteFile(ISCSI_ACL_CONF, "[iSCSI_ACL_T1_host]\n\tauthority=1\n");
    // Taken after the ACL file is written, so the refused ACL calls are compared against a file
    // with something in it to lose.
    const auto before = Snapshot();
    ISCSI_TARGET newline = Target(1, 1), bracket = Target(1, 1), badIqn = Target(1, 1), unterminated = Target(1, 1),
                 auth3 = Target(1, 3), tid0 = Target(0, 1);
    // Written out as it is, this name would end its own line and open a section for target 9.
    strcpy(newline.name, "a\n[iSCSI_T9]");
    strcpy(bracket.password, "x]");
    strcpy(badIqn.iqn, "iqn.2000-01.com.kest:t 1");
    // Fills the whole array and leaves no terminating NUL, so a check that used plain string
    // functions would read past the field.
    memset(unterminated.username, 'u', sizeof unterminated.username);
    // The ids refused lie at both ends: 0 and 1025 for LUNs, as 0 and 257 for targets.
    ISCSI_LUN lunNewline = Lun(1, "/dev/a\nb"), lid0 = Lun(0, "/dev/a"), lid1025 = Lun(1025, "/dev/a");
    int tidBad = 257;
    // Texts the reader would give back changed (blanks at an end, one pair
    // of enclosing quotes): an initiator's login would then fail.
    ISCSI_TARGET lead = Target(1, 1), trail = Target(1, 1), quotedUser = Target(1, 2), tabSecret = Target(1, 2),
                 quotedMutual = Target(1, 2), blankMutualSecret = Target(1, 2);
    strcpy(lead.name, " lead");
    strcpy(trail.name, "trail ");
    strcpy(quotedUser.username, "\"q\"");
    strcpy(tabSecret.password, "\tsecret1234");
    strcpy(quotedMutual.mutual_username, "\"m\"");
    strcpy(blankMutualSecret.mutual_password, "secret5678 ");
    ISCSI_LUN blankLun = Lun(1, "/dev/a");
    strcpy(blankLun.name, " lun");
    // A '\' at a value's end would join the next line to it in the section file.
    ISCSI_TARGET backslashSecret = Target(1, 1), backslashMutual = Target(1, 2);
    strcpy(backslashSecret.password, "secret1234\\");
    strcpy(backslashMutual.mutual_password, "mutual5678\\");
    // The lambdas take the records above by reference, so those must live until the loop has run.
    // The label names the failing row in the test output.
    const std::pair<const char *, std::function<int()>> calls[] = {
        {"blank before a name", [&] { return KESTISCSIConfTargetAdd(&lead); }},
        {"blank after a name", [&] { return KESTISCSIConfTargetAdd(&trail); }},
        {"quoted CHAP user", [&] { return KESTISCSIConfTargetAdd(&quotedUser); }},
        {"tab before a CHAP secret", [&] { return KESTISCSIConfTargetAdd(&tabSecret); }},
        {"quoted mutual user", [&] { return KESTISCSIConfTargetAdd(&quotedMutual); }},
        {"blank after a mutual secret", [&] { return KESTISCSIConfTargetAdd(&blankMutualSecret); }},
        {"blank before a LUN name", [&] { return KESTISCSIConfLunAdd(&blankLun); }},
        {"'\\' ending a CHAP secret", [&] { return KESTISCSIConfTargetAdd(&backslashSecret); }},
        {"'\\' ending a mutual secret", [&] { return KESTISCSIConfTargetAdd(&backslashMutual); }},
        {"newline in a name", [&] { return KESTISCSIConfTargetAdd(&newline); }},
        {"']' in a secret", [&] { return KESTISCSIConfTargetAdd(&bracket); }},
        {"blank in the iqn", [&] { return KESTISCSIConfTargetAdd(&badIqn); }},
        {"unterminated user", [&] { return KESTISCSIConfTargetAdd(&unterminated); }},
        {"auth type 3", [&] { return KESTISCSIConfTargetAdd(&auth3); }},
        {"target id 0", [&] { return KESTISCSIConfTargetAdd(&tid0); }},
        {"NULL target", [&] { return KESTISCSIConfTargetAdd(nullptr); }},
        {"remove target 257", [&] { return KESTISCSIConfTargetRemove(&tidBad); }},
        {"remove NULL target", [&] { return KESTISCSIConfTargetRemove(nullptr); }},
        {"newline in a root path", [&] { return KESTISCSIConfLunAdd(&lunNewline); }},
        {"LUN id 0", [&] { return KESTISCSIConfLunAdd(&lid0); }},
        {"LUN id 1025", [&] { return KESTISCSIConfLunAdd(&lid1025); }},
        {"mapping target 0", [] { return KESTISCSIConfMappingAdd(0, 1, 0); }},
        {"mapping target 257", [] { return KESTISCSIConfMappingAdd(257, 1, 0); }},
        {"mapping LUN 0", [] { return KESTISCSIConfMappingAdd(1, 0, 0); }},
        {"mapping LUN 1025", [] { return KESTISCSIConfMappingAdd(1, 1025, 0); }},
        {"mapping number 256", [] { return KESTISCSIConfMappingAdd(1, 1, 256); }},
        {"authority 4", [] { return KESTISCSIConfAclAdd(1, "host", 4); }},
        {"NULL initiator", [] { return KESTISCSIConfAclAdd(1, nullptr, 1); }},
        {"blank in the initiator", [] { return KESTISCSIConfAclAdd(1, "a host", 1); }},
        {"empty initiator", [] { return KESTISCSIConfAclRemove(1, ""); }},
        {"']' in the initiator", [] { return KESTISCSIConfAclRemove(1, "host]"); }},
    };
    for (const auto &[what, call] : calls) {
        SCOPED_TRACE(what);
        // Resets the record before each call, so the code read afterwards is this call's and not
        // one left by the row before.
        KLIBCErrSet(0, "", 0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(Snapshot(), before);
    }
    // No lock was taken, so not even its key folder was made.
    EXPECT_FALSE(harness::Exists("/tmp/space/lock"));
    EXPECT_TRUE(harness::SyslogContains("Bad parameters"));

    // On a unit without a target yet a refused secret leaves no target file.
    unlink(ISCSI_TARGET_CONF);
    KLIBCErrSet(0, "", 0);
    EXPECT_EQ(KESTISCSIConfTargetAdd(&backslashSecret), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(harness::Exists(ISCSI_TARGET_CONF));
}

// The ids are chosen to trip a careless match: "iSCSI_ACL_T3" is also the start of
// "iSCSI_ACL_T30_host", and "3_host" the end of "iSCSI_ACL_T13_host". The whole number has to be
// compared. Both ACL sections of target 3 go, the one for "host" and the one for "second".
TEST(IscsiWrite, RemovingTargetThreeKeepsTargetsThirteenAndThirty)
{
    UseFixtures();
    ASSERT_EQ(KESTISCSIConfAclAdd(3, "host", 1), 0);
    ASSERT_EQ(KESTISCSIConfAclAdd(13, "host", 1), 0);
    ASSERT_EQ(KESTISCSIConfAclAdd(30, "host", 1), 0);
    ASSERT_EQ(KESTISCSIConfAclAdd(3, "second", 1), 0);
    int tid = 3;
    ASSERT_EQ(KESTISCSIConfTargetRemove(&tid), 0);
    EXPECT_EQ(harness::ReadFile(ISCSI_ACL_CONF),
              "\n[iSCSI_ACL_T13_host]\n\tauthority=1\n[iSCSI_ACL_T30_host]\n\tauthority=1\n");
    EXPECT_EQ(harness::ReadFile(ISCSI_TARGET_CONF).find("[iSCSI_T3]"), std::string::npos);
    EXPECT_NE(harness::ReadFile(ISCSI_TARGET_CONF).find("[iSCSI_T1]"), std::string::npos);
    EXPECT_EQ(KESTISCSIConfAclRemove(13, "host"), 0);
    EXPECT_EQ(harness::ReadFile(ISCSI_ACL_CONF), "\n[iSCSI_ACL_T30_host]\n\tauthority=1\n");
}

// A target's removal killed at each sampled file change, then the same call
// again: its section and every ACL section of its id are gone (a later target
// of the id inherits no ACL), the other targets' kept, nothing beside the files.
TEST(IscsiWrite, KilledTargetRemovalThenTheSameCallAgain)
{
    // Target 3's two ACL sections stand on either side of target 13's, so the removal has to take
    // out two separate pieces and keep the middle. The ACL file is unlinked because UseFixtures()
    // does not reset it and the loop calls this once for each kill point.
    auto fixture = [] {
        UseFixtures();
        unlink(ISCSI_ACL_CONF);
        ASSERT_EQ(KESTISCSIConfAclAdd(3, "host", 1), 0);
        ASSERT_EQ(KESTISCSIConfAclAdd(13, "host", 1), 0);
        ASSERT_EQ(KESTISCSIConfAclAdd(3, "second", 1), 0);
    };
    auto remove = [] {
        int tid = 3;
        return KESTISCSIConfTargetRemove(&tid) == 0 ? 0 : 1;
    };
    // Sorted because readdir gives no fixed order. "." and ".." are in both lists compared, so
    // they need no filtering.
    auto names = [] {
        std::vector<std::string> out;
        if (DIR *d = opendir(kEtc.c_str())) {
            while (dirent *e = readdir(d)) out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // An uninterrupted removal gives the reference: the two file contents and the folder listing
    // that each killed and repeated run must end with.
    fixture();
    ASSERT_EQ(remove(), 0);
    const std::string targets = harness::ReadFile(ISCSI_TARGET_CONF), acls = harness::ReadFile(ISCSI_ACL_CONF);
    const std::vector<std::string> files = names();
    fixture();
    bool finished = false;
    // Kill point 0 lets the call run to its end and counts its file changes; a negative count
    // means tracing does not work here, and the test is skipped. The count gives the range from
    // which the kill points are sampled.
    const long total = harness::RunKilledAt(remove, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    int wrong = 0, tried = 0, halves = 0;
    for (long n : harness::SampledKillPoints(total, 4)) {
        ++tried;
        fixture();
        harness::RunKilledAt(remove, n, &finished);
        // Looked at before the second call: the target file is already in its final state while
        // the ACL file is not. In this state the repeated call no longer finds the target's
        // section, yet must still clear its ACLs.
        const bool half = harness::ReadFile(ISCSI_TARGET_CONF) == targets && harness::ReadFile(ISCSI_ACL_CONF) != acls;
        const int again = remove();
        halves += half;
        if (half && again != 0) std::printf("killed at %ld between the target and its ACLs: the call again gave %d\n", n, again);
        std::string why;
        if (harness::ReadFile(ISCSI_TARGET_CONF) != targets) why += " targets " + harness::ReadFile(ISCSI_TARGET_CONF);
        if (harness::ReadFile(ISCSI_ACL_CONF) != acls) why += " acls " + harness::ReadFile(ISCSI_ACL_CONF);
        // A file the killed run left behind, or one missing from the folder, shows here even when
        // both contents are right.
        if (names() != files) why += " left " + testing::PrintToString(names());
        wrong += !why.empty();
        EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
    }
    std::printf("target removal: %d of %d kill points (of %ld) wrong, %d between the target and its ACLs\n", wrong,
                tried, total, halves);
}

// A target's removal killed at each sampled file change and never called
// again; then a new target of the same id: it inherits none of the old
// target's ACLs (where the old target's section was still there, the add
// changes that target, which keeps its own). The add killed in turn, then
// the same add again, ends the same. The other targets' ACLs are kept.
TEST(IscsiWrite, KilledTargetRemovalThenANewTargetOfTheId)
{
    auto fixture = [] {
        UseFixtures();
        unlink(ISCSI_ACL_CONF);
        ASSERT_EQ(KESTISCSIConfAclAdd(3, "host", 1), 0);
        ASSERT_EQ(KESTISCSIConfAclAdd(13, "host", 1), 0);
        ASSERT_EQ(KESTISCSIConfAclAdd(3, "second", 1), 0);
    };
    auto remove = [] {
        int tid = 3;
        return KESTISCSIConfTargetRemove(&tid) == 0 ? 0 : 1;
    };
    // Static, so that the lambda below can use it without a capture. With auth type 0 and the name
    // "target 3" it also differs from the fixture's mutual CHAP target.
    static const ISCSI_TARGET fresh = Target(3, 0);
    auto add = [] { return KESTISCSIConfTargetAdd(&fresh) == 0 ? 0 : 1; };
    auto hasT3 = [] { return harness::ReadFile(ISCSI_TARGET_CONF).find("[iSCSI_T3]") != std::string::npos; };
    fixture();
    const std::string acls = harness::ReadFile(ISCSI_ACL_CONF);
    ASSERT_EQ(remove(), 0);
    ASSERT_EQ(add(), 0);
    // The reference for a removal that got as far as dropping the target: after the add, only
    // target 13's ACL is left. The text from before the removal, in acls, is the reference for the
    // other case.
    const std::string newAcls = harness::ReadFile(ISCSI_ACL_CONF);
    ASSERT_EQ(newAcls, "\n[iSCSI_ACL_T13_host]\n\tauthority=1\n");
    const std::string targets = harness::ReadFile(ISCSI_TARGET_CONF);
    fixture();
    bool finished = false;
    const long total = harness::RunKilledAt(remove, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    int wrong = 0, tried = 0, inherited = 0;
    for (long n : harness::SampledKillPoints(total, 4)) {
        for (long m : {0L, 1L, 2L}) {  // the add killed at its m-th file change, then again (0: not killed)
            ++tried;
            fixture();
            harness::RunKilledAt(remove, n, &finished);
            // Has to be read between the two calls: after the add a T3 section is there in either
            // case, and it could no longer be told which outcome to expect.
            const bool targetLeft = hasT3();
            if (m > 0) harness::RunKilledAt(add, m, &finished);
            // Not killed, and it must succeed whatever state the killed removal and the killed add
            // left behind.
            EXPECT_EQ(add(), 0);
            const std::string now = harness::ReadFile(ISCSI_ACL_CONF);
            std::string why;
            // A target still there is changed where it stands.
            const std::string t = harness::ReadFile(ISCSI_TARGET_CONF);
            // If the old target was still there, its section must now carry the new name and be
            // the only one: find and rfind then give the same place. Otherwise the file must equal
            // the one from a clean removal and add.
            if (targetLeft ? t.find("name=target 3") == std::string::npos || t.find("[iSCSI_T3]") != t.rfind("[iSCSI_T3]")
                           : t != targets)
                why += " targets " + t;
            // The old target keeps all three ACL sections, its own two and target 13's; a new
            // target of the id starts with none, so only target 13's remains.
            if (now != (targetLeft ? acls : newAcls)) why += " acls " + now;
            inherited += !targetLeft && now.find("iSCSI_ACL_T3_") != std::string::npos;
            wrong += !why.empty();
            EXPECT_TRUE(why.empty()) << "removal killed at file change " << n << " of " << total << ", the add at "
                                     << m << ":" << why;
        }
    }
    std::printf("target removal then a new target: %d of %d wrong (of %ld points), %d inheriting ACLs\n", wrong,
                tried, total, inherited);
}

// The add clears an id's ACLs only where no target of the file has that id:
// a target is found by its "tid" key, as every loader finds it, whatever its
// section is spelt; one the add changes keeps its ACLs.
TEST(IscsiWrite, TargetAddKeepsTheAclsOfATargetOfTheId)
{
    // An empty "from" leaves the fixture as it is. In the second row only the header changes to
    // T03 while the tid key still says 3, so a search by section name would miss the target and
    // wrongly clear its ACLs.
    struct Case {
        const char *what;
        std::string from, to;  // the fixture's target file, with this text replaced
    } cases[] = {
        {"its own section", "", ""},
        {"another spelling of its section", "[iSCSI_T3]", "[iSCSI_T03]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UseFixtures();
        if (!c.from.empty()) {
            std::string t = harness::ReadFile(ISCSI_TARGET_CONF);
            // Makes sure the text is there first, as replace() would throw for a position of npos.
            ASSERT_NE(t.find(c.from), std::string::npos);
            t.replace(t.find(c.from), c.from.size(), c.to);
            harness::WriteFile(ISCSI_TARGET_CONF, t, 0600);
        }
        unlink(ISCSI_ACL_CONF);
        ASSERT_EQ(KESTISCSIConfAclAdd(3, "host", 1), 0);
        const std::string acls = harness::ReadFile(ISCSI_ACL_CONF);
        const ISCSI_TARGET changed = Target(3, 0);
        EXPECT_EQ(KESTISCSIConfTargetAdd(&changed), 0);
        EXPECT_EQ(harness::ReadFile(ISCSI_ACL_CONF), acls);
    }
}

// A new target whose id's ACLs cannot be told (an ACL section of a malformed
// name) is refused, the reason in the error record; no file changes.
TEST(IscsiWrite, TargetAddRefusedByAMalformedAclFile)
{
    UseFixtures();
    // Target 9 is new, so the add would have to clear the first section. The second has no number
    // after the T, so its owner cannot be told. The refusal must leave the readable T9 section in
    // place too.
    const std::string bad = "[iSCSI_ACL_T9_host]\n\tauthority=1\n[iSCSI_ACL_Tx]\n\ta=1\n";
    harness::WriteFile(ISCSI_ACL_CONF, bad);
    const std::string targets = harness::ReadFile(ISCSI_TARGET_CONF);
    const ISCSI_TARGET fresh = Target(9, 0);
    KLIBCErrSet(0, "", 0);
    EXPECT_EQ(KESTISCSIConfTargetAdd(&fresh), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT);
    EXPECT_EQ(harness::ReadFile(ISCSI_TARGET_CONF), targets);
    EXPECT_EQ(harness::ReadFile(ISCSI_ACL_CONF), bad);
}

// Every failure after the lock was taken gives it back: the same process can
// take it again at once.
TEST(IscsiWrite, LockReleasedOnEveryPath)
{
    // breakIt makes the call fail, and lockId is the lock the failing step holds, which must be
    // free again afterwards. For a target's removal that can be the target lock or the ACL lock,
    // depending on which file is the trouble.
    struct Row {
        const char *what;
        std::function<void()> breakIt;
        std::function<int()> call;
        uint32_t lockId;
    };
    // Two steps, because MS_REMOUNT works only on something that is a mount point already: the
    // folder is first bound onto itself, then that one mount is made read-only.
    auto readOnlyEtc = [] { ASSERT_EQ(mount(kEtc.c_str(), kEtc.c_str(), nullptr, MS_BIND, nullptr), 0);
                            ASSERT_EQ(mount(nullptr, kEtc.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0); };
    // One well-formed section, so the ACL calls get past the start of the file, and one whose name
    // has no target number.
    auto badAcl = [] { harness::WriteFile(ISCSI_ACL_CONF, "[iSCSI_ACL_T3_host]\n\tauthority=1\n[iSCSI_ACL_Tx]\n\ta=1\n"); };
    static ISCSI_TARGET t = Target(1, 1);
    static ISCSI_LUN l = Lun(1, "/dev/a");
    static int one = 1;
    // In the ACL rows the bad file is written before the folder becomes read-only; the other way
    // round the write itself would fail.
    const Row rows[] = {
        {"target add, read-only folder", readOnlyEtc, [] { return KESTISCSIConfTargetAdd(&t); }, SPACE_LOCK_ISCSI_TRG_CONF},
        {"target remove, read-only folder", readOnlyEtc, [] { return KESTISCSIConfTargetRemove(&one); }, SPACE_LOCK_ISCSI_TRG_CONF},
        {"LUN add, read-only folder", readOnlyEtc, [] { return KESTISCSIConfLunAdd(&l); }, SPACE_LOCK_ISCSI_LUN_CONF},
        {"LUN remove, read-only folder", readOnlyEtc, [] { return KESTISCSIConfLunRemove(&one); }, SPACE_LOCK_ISCSI_LUN_CONF},
        {"mapping add, read-only folder", readOnlyEtc, [] { return KESTISCSIConfMappingAdd(1, 1, 0); }, SPACE_LOCK_ISCSI_MAPPING_CONF},
        {"ACL add, read-only folder", [&] { badAcl(); readOnlyEtc(); }, [] { return KESTISCSIConfAclAdd(1, "h", 1); }, SPACE_LOCK_ISCSI_ACL_CONF},
        {"ACL remove, read-only folder", [&] { badAcl(); readOnlyEtc(); }, [] { return KESTISCSIConfAclRemove(3, "host"); }, SPACE_LOCK_ISCSI_ACL_CONF},
        {"ACLs of a target, bad section name", badAcl, [] { return ISCSIConfTargetAclsRemove(3); }, SPACE_LOCK_ISCSI_ACL_CONF},
        {"target remove, bad ACL section", badAcl, [] { return KESTISCSIConfTargetRemove(&one); }, SPACE_LOCK_ISCSI_ACL_CONF},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row runs in a child, so its mounts and any lock it might keep end with it and
        // cannot disturb the next row.
        int result = fork();
        if (result == 0) {
            // A child with mounts of its own: the read-only bind goes with it.
            if (unshare(CLONE_NEWNS) != 0)
                _exit(100);
            UseFixtures();
            r.breakIt();
            // The exit status is a set of bits: 1 if the call did not fail with -1, 2 if the lock
            // could not be taken again, so 3 means both. 100 stands for a child that could not get
            // its own mount namespace.
            int bad = r.call() == -1 ? 0 : 1;
            int sem = KESTSpaceLock(r.lockId, 0);
            bad |= sem >= 0 ? 0 : 2;
            KESTSpaceUnlock(sem);
            // _exit and not exit or return: the child must not go on with the parent's test run or
            // flush its buffered output a second time.
            _exit(bad);
        }
        int status = 0;
        waitpid(result, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(harness::SyslogContains("Failed to get tid and InitiatorIQN form iSCSI_ACL_Tx"));
    EXPECT_TRUE(harness::SyslogContains("Failed to set section: iSCSI_T1 from /usr/kest/etc/iscsi_target.conf"));
}

// Needs root, since chown gives the folder to another user. The add must succeed in spite of that
// folder and not just report it.
TEST(IscsiWrite, ForeignLockFolderIsMovedAside)
{
    // Another user's /tmp/space would hold every iSCSI lock: it is renamed
    // aside, left for whoever looks into it, and a fresh folder of root's used.
    UseFixtures();
    mkdir("/tmp/space", 0755);
    ASSERT_EQ(chown("/tmp/space", 1000, 1000), 0);
    // A marker to tell the two folders apart: it must be missing from the new /tmp/space and
    // present in the one moved aside.
    harness::WriteFile("/tmp/space/theirs", "x");
    ISCSI_TARGET t = Target(4, 1);
    EXPECT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    struct stat st;
    // lstat and not stat, so a symbolic link standing at that path would fail the S_ISDIR check.
    ASSERT_EQ(lstat("/tmp/space", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(harness::Exists("/tmp/space/theirs"));
    bool aside = false;
    if (DIR *d = opendir("/tmp")) {
        // The name given to the old folder is not known in advance, so any entry starting with
        // "space." that holds the marker will do; rfind with position 0 tests for that prefix.
        while (dirent *e = readdir(d))
            aside |= std::string(e->d_name).rfind("space.", 0) == 0 &&
                     harness::Exists(std::string("/tmp/") + e->d_name + "/theirs");
        closedir(d);
    }
    EXPECT_TRUE(aside);
    EXPECT_TRUE(harness::SyslogContains("moved aside to /tmp/space."));
}

// The file exists beforehand with mode 0644, so giving the mode only when creating a file would
// not be enough: the writer has to close an existing one as well.
TEST(IscsiWrite, SecretFileClosedToOthers)
{
    NoFiles();
    harness::WriteFile(ISCSI_TARGET_CONF, "", 0644);
    // Auth type 2, so the mutual secret is part of what gets written and has a chance of turning
    // up in the log.
    ISCSI_TARGET t = Target(1, 2);
    ASSERT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    struct stat st;
    ASSERT_EQ(stat(ISCSI_TARGET_CONF, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A rewrite keeps it so.
    ASSERT_EQ(KESTISCSIConfTargetAdd(&t), 0);
    ASSERT_EQ(stat(ISCSI_TARGET_CONF, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No log line shows the secret.
    for (const std::string &line : harness::SyslogLines())
        EXPECT_EQ(line.find("msecret"), std::string::npos) << line;
}

// Each add reads a whole file and writes it back, so two writers without a lock would lose each
// other's sections. Four processes adding to the same two files must end with every section
// present.
TEST(IscsiWrite, FourWritersAtOnce)
{
    NoFiles();
    std::vector<pid_t> kids;
    for (int k = 0; k < 4; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            int bad = 0;
            for (int i = 1; i <= 50; ++i) {
                // Child k takes the ids k * 50 + 1 to k * 50 + 50, so child 0 has 1 to 50 and
                // child 3 has 151 to 200. No id is used twice, and a total below 200 means a lost
                // write.
                ISCSI_LUN l = Lun(k * 50 + i, "/dev/x");
                bad |= KESTISCSIConfLunAdd(&l) != 0;
                // Child k writes for target k + 1, so the same host names give 4 * 50 = 200
                // different sections. i % 4 goes through the authorities 0 to 3.
                bad |= KESTISCSIConfAclAdd(k + 1, ("host" + std::to_string(i)).c_str(), i % 4) != 0;
            }
            _exit(bad);
        }
        kids.push_back(pid);
    }
    // All children have to be done before the files are counted, and each must report that none of
    // its 100 calls failed.
    for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ISCSI_CONF_QUERY q = {};
    q.query = 0x2000;
    ISCSI_CONF c = {};
    ASSERT_EQ(KESTISCSIConfGet(&q, &c), 0);
    EXPECT_EQ(c.nLun, 200);
    KESTISCSIConfFree(&c);
    KLIBSZLIST *list = nullptr;
    // The return value is the number of sections, so it is checked even when no list was handed
    // back; the list is freed only if there is one.
    EXPECT_EQ(ISCSIConfSectionEnum(ISCSI_ACL_CONF, &list), 200);
    if (list != nullptr)
        KLIBCSzListFree(list);
}
