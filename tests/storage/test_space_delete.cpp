// Space deletion on the storage fixture: what each kind of space takes with
// it (commands run, super blocks, pool metadata, layer rows, the map), and
// the failures that must stop it before an array is touched.
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <glob.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/space.h"
#include "kest/vspace.h"
#include "keststorage/vspace_table.h"
#include "kill_point.h"
#include "storage_builder.h"

using namespace storage_test;

namespace {

std::vector<std::string> g_rowCalls;

int RowDelete(const VSPACE_DELETE_INPUT *in)
{
    g_rowCalls.push_back(std::string("Delete ") + in->device + " of " + in->space->device);
    return 0;
}

// SNAPSHOT_ORG alone, recording its deletions.
const VSPACE_LAYER_OP kRows[] = {
    {VSPACE_LAYER_SNAPSHOT_ORG, "SNAPSHOT_ORG", nullptr, RowDelete, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {},
};

// md2 a volume on sda and sdb; md3 an SSD cache on sdc; md4 a pool on sdd
// and sde (vg1 with volume_2 and iscsi_1, their metadata); the map dumped.
void Fixture(StorageBuilder &fix)
{
    harness::WriteFile(KPLAT_DIR "/clock", "1767225600");
    for (const char *d : {"sda", "sdb", "sdc", "sdd", "sde"})
        StorageBuilder::Disk(d, std::string("SER-") + d);
    StorageBuilder::Array(0, "raid1", {{"sda1"}, {"sdb1", "in_sync", "1"}}, "00:00");
    StorageBuilder::Array(2, "raid1", {{"sda3"}, {"sdb3", "in_sync", "1"}}, "22:22:22:22");
    StorageBuilder::Block({"/dev/sda", "/dev/sdb"}, {SPACE_TYPE_VOLUME, "/volume1", "", "", 0, "", "", 0});
    StorageBuilder::Array(3, "raid1", {{"sdc3"}}, "33:33:33:33");
    StorageBuilder::Block({"/dev/sdc"}, {SPACE_TYPE_SSD_CACHE, "/volume1", "", "", 0, "", "", 0});
    StorageBuilder::Array(4, "raid1", {{"sdd3"}, {"sde3", "in_sync", "1"}}, "44:44:44:44");
    StorageBuilder::Block({"/dev/sdd", "/dev/sde"},
                          {SPACE_TYPE_POOL, "", "", "", 1, "/dev/vg1", "Vg1-Uuid", 1});
    fix.lvm.AddVg("vg1", "Vg1-Uuid", 10737418240ull, 1073741824ull, 4194304);
    fix.lvm.AddPv("/dev/md4", "vg1");
    fix.lvm.AddLv("vg1", "volume_2", "LvUuid-2", 1073741824ull);
    fix.lvm.AddLv("vg1", "iscsi_1", "LvUuid-i1", 536870912ull);
    StorageBuilder::PoolArea("vg1", {{"iscsi_1", "LUN-1"}, {"volume_2", "pool volume"}});
    StorageBuilder::ProcPartitions({"sda1", "sda3", "sdb1", "sdb3", "sdc3", "sdd3", "sde3"});
    if (KESTSpaceMapFileDump() != 3)
        throw std::runtime_error("fixture map not written");
    harness::InstallFake("/sbin/mdadm"); // forget the calls so far
    StorageBuilder::InstallMdadm();
    harness::WriteFile(KPLAT_DIR "/clock", "1767225601");
}

std::vector<std::string> MdadmChanges()
{
    std::vector<std::string> out;
    for (const auto &l : CallLines("/sbin/mdadm"))
        if (l.rfind("-E ", 0) != 0)
            out.push_back(l);
    return out;
}

bool Zeroed(const std::string &disk) { return StorageBuilder::BlockBytes(disk) == std::string(4096, '\0'); }

std::string PoolValue(const char *key)
{
    char out[1025] = "";
    SPACE_POOL_META_PAIR pair = {key, nullptr};
    return KESTSpacePoolMetaGet("/dev/vg1", &pair, out, sizeof out) == 1 ? out : "<none>";
}

bool MapHas(const std::string &text) { return harness::ReadFile(SPACE_MAP_FILE).find(text) != std::string::npos; }

bool Rebuilt() { return harness::Exists(SPACE_HISTORY_FOLDER "/space_history_20260101_000001.xml"); }

struct Row {
    const char *name;
    std::function<int()> act;
    int result;
    std::vector<std::string> mdadm; // calls other than -E
    std::function<void()> check;
};

const Row kTable[] = {
    // A volume on a disk partition: its own super block, no array.
    {"partition",
     [] {
         harness::WriteFile("/dev/sdh3", std::string(1 << 16, '\0'));
         SPACE_INFO *s = KESTSpaceInfoAlloc();
         snprintf(s->device, sizeof s->device, "/dev/sdh3");
         snprintf(s->pool_device, sizeof s->pool_device, "/dev/sdh3");
         snprintf(s->path, sizeof s->path, "/volume1");
         s->space_type = SPACE_TYPE_VOLUME;
         s->device_type = 3;
         KEST_BLOCK *b = KESTSpaceBlockAlloc();
         KESTSpaceBlockInit(b);
         snprintf(b->magic, sizeof b->magic, "%s", KEST_BLOCK_MAGIC);
         KESTSpaceBlockSet(s, b);
         KESTSpaceBlockFree(b);
         int rc = KESTSpaceDelete(s);
         KESTSpaceInfoListFree(s);
         return rc;
     },
     0, {},
     [] {
         EXPECT_TRUE(Zeroed("/dev/sdh3"));
         EXPECT_TRUE(Rebuilt());
     }},
    // A volume of the pool: its LV and its metadata record go, the pool stays.
    {"pool volume", [] { return KESTSpaceDeleteByPath("/dev/vg1/volume_2"); }, 0, {},
     [] {
         EXPECT_EQ(CallLines("/sbin/lvremove"), (std::vector<std::string>{"-f /dev/vg1/volume_2"}));
         EXPECT_EQ(PoolValue("volume_2"), "<none>");
         EXPECT_EQ(PoolValue("iscsi_1"), "LUN-1");
         EXPECT_FALSE(MapHas("volume_2"));
         EXPECT_TRUE(MapHas("iscsi_1"));
         EXPECT_FALSE(Zeroed("/dev/sdd"));
     }},
    // A volume on its own array: stopped, members wiped, super blocks zeroed.
    {"raid volume", [] { return KESTSpaceDeleteByPath("/dev/md2"); }, 0,
     {"-S /dev/md2", "--zero-superblock /dev/sda3", "--zero-superblock /dev/sdb3"},
     [] {
         EXPECT_TRUE(Zeroed("/dev/sda"));
         EXPECT_TRUE(Zeroed("/dev/sdb"));
         EXPECT_FALSE(Zeroed("/dev/sdc"));
         EXPECT_FALSE(MapHas("/dev/md2"));
         EXPECT_TRUE(MapHas("/dev/md3"));
     }},
    // A pool whose volume carries a layer: the layer row first, then the group and the array.
    {"pool with layers",
     [] {
         harness::WriteFile(VSPACE_LAYER_STATUS_FILE,
                            "LvUuid-2=\"SPACE:/dev/vg1/volume_2,SNAPSHOT_ORG:/dev/mapper/vol2-origin,"
                            "REFERENCE:/volume2\"\nOther=\"SPACE:/dev/md9,SNAPSHOT_ORG:/dev/x,REFERENCE:/volume9\"\n");
         kvspace::LayerTableSetForTest(kRows);
         int rc = KESTSpaceDeleteByPath("/dev/vg1");
         kvspace::LayerTableSetForTest(nullptr);
         return rc;
     },
     0, {"-S /dev/md4", "--zero-superblock /dev/sdd3", "--zero-superblock /dev/sde3"},
     [] {
         EXPECT_EQ(g_rowCalls, (std::vector<std::string>{"Delete /dev/mapper/vol2-origin of /dev/vg1/volume_2"}));
         EXPECT_EQ(harness::ReadFile(VSPACE_LAYER_STATUS_FILE),
                   "Other=\"SPACE:/dev/md9,SNAPSHOT_ORG:/dev/x,REFERENCE:/volume9\"\n");
         EXPECT_EQ(CallLines("/sbin/vgremove").size(), 1u);
         EXPECT_TRUE(Zeroed("/dev/sdd"));
         EXPECT_TRUE(Zeroed("/dev/sde"));
         EXPECT_FALSE(MapHas("/dev/vg1"));
     }},
    // An SSD cache has no layers: straight to its array.
    {"ssd cache", [] { return KESTSpaceDeleteByPath("/dev/md3"); }, 0,
     {"-S /dev/md3", "--zero-superblock /dev/sdc3"},
     [] {
         EXPECT_TRUE(Zeroed("/dev/sdc"));
         EXPECT_FALSE(MapHas("/dev/md3"));
     }},
    // A pool without its group cannot be taken apart.
    {"pool without group",
     [] {
         SPACE_INFO *s = KESTSpaceInfoAlloc();
         snprintf(s->device, sizeof s->device, "/dev/vg7");
         snprintf(s->pool_device, sizeof s->pool_device, "/dev/vg7");
         s->space_type = SPACE_TYPE_POOL;
         int rc = KESTSpaceDelete(s);
         KESTSpaceInfoListFree(s);
         return rc;
     },
     -1, {},
     [] {
         EXPECT_TRUE(harness::SyslogContains("space /dev/vg7 has no VG"));
         EXPECT_FALSE(Rebuilt());
     }},
    // A device that names no space: nothing to do.
    {"unknown device", [] { return KESTSpaceDeleteByPath("/dev/md9"); }, 0, {},
     [] { EXPECT_FALSE(Rebuilt()); }},
    // The LV stays when lvremove and the forced removal both fail: no array is touched.
    {"lv stays",
     [] {
         FakeLvm::FailOn("/sbin/lvremove", "/dev/vg1/volume_2");
         FakeLvm::FailOn("/sbin/dmsetup", "remove");
         return KESTSpaceDeleteByPath("/dev/vg1/volume_2");
     },
     -1, {},
     [] {
         EXPECT_TRUE(MapHas("volume_2"));
         EXPECT_FALSE(Rebuilt());
         EXPECT_FALSE(Zeroed("/dev/sdd"));
     }},
};

class SpaceDeleteTable : public ::testing::TestWithParam<size_t> {};

// What a deletion leaves: the map and descriptions, the layer rows, the
// super blocks, the md super blocks still reported, which arrays run, the
// LVM state and the pool metadata.
std::string Left()
{
    std::string s = "map:\n" + harness::ReadFile(SPACE_MAP_FILE) + "meta:\n" + harness::ReadFile(SPACE_META_FILE);
    s += "layers:\n" + (harness::Exists(VSPACE_LAYER_STATUS_FILE) ? harness::ReadFile(VSPACE_LAYER_STATUS_FILE) : "");
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"})
        s += std::string(d) + (Zeroed(d) ? " zeroed\n" : " has a block\n");
    for (const char *m : {"sda3", "sdb3", "sdc3", "sdd3", "sde3"})
        s += std::string(m) + (harness::Exists(std::string("/tmp/mdadm/E_dev_") + m) ? " md block\n" : " wiped\n");
    for (const char *a : {"/dev/md2", "/dev/md3", "/dev/md4"})
        s += std::string(a) +
             (harness::ReadFile(std::string(a) + ".mdsim").find("running=0") != std::string::npos ? " stopped\n"
                                                                                                   : " running\n");
    for (const char *f : {"vgs", "pvs", "lvs"})
        s += std::string(f) + ":\n" + FakeLvm::State(f);
    s += "volume_2=" + PoolValue("volume_2") + " iscsi_1=" + PoolValue("iscsi_1") + "\n";
    // Deletion records and their lock files left behind.
    if (DIR *d = opendir("/etc/space")) {
        std::set<std::string> names;
        while (struct dirent *e = readdir(d))
            if (strncmp(e->d_name, "space_delete", 12) == 0 || strncmp(e->d_name, "lock_space_delete", 17) == 0)
                names.insert(e->d_name);
        closedir(d);
        for (const std::string &n : names)
            s += (n[0] == 'l' ? "lock " : "record ") + n + "\n";
    }
    return s;
}

// The kill points among 1..total: KEST_KILL_POINTS of them evenly spread
// inside the run ("all": every one; "A-B": every one from A to B, "A-B/S":
// every S-th of them, so that several processes can share a case), else
// fallback (each point starts from the fixture's copy and runs the deletion
// twice).
std::vector<long> KillPoints(long total, long fallback = 2)
{
    const char *env = std::getenv("KEST_KILL_POINTS");
    std::vector<long> points;
    long from = 0, to = 0, step = 1;
    char tail = 0;
    const int read = env != nullptr ? sscanf(env, "%ld-%ld/%ld%c", &from, &to, &step, &tail) : 0;
    if ((read == 2 || read == 3) && from > 0 && step > 0) {
        for (long n = from; n <= std::min(to, total); n += step)
            points.push_back(n);
        return points;
    }
    long sample = env != nullptr && strcmp(env, "all") == 0 ? total : harness::EnvCount("KEST_KILL_POINTS", fallback);
    for (long i = 0; i < std::min(sample, total); ++i)
        points.push_back(sample >= total ? i + 1 : (i + 1) * total / (sample + 1));
    return points;
}

// How the deletion is taken up again after its kill: at once, or after a
// restart (the map in /tmp gone, every array a member still has an md super
// block for assembled again) and the map dump a start runs.
enum class Rerun { AtOnce, AfterADump, AfterRestart };

struct KilledCase {
    const char *device;
    Rerun rerun;
};

std::ostream &operator<<(std::ostream &os, const KilledCase &c)
{
    return os << c.device
              << (c.rerun == Rerun::AtOnce ? " at once" : c.rerun == Rerun::AfterADump ? " after a dump" : " after a restart");
}

void Restart()
{
    (void)!system("/bin/rm -rf /tmp/space");
    const std::vector<std::pair<int, std::vector<std::string>>> arrays = {
        {2, {"sda3", "sdb3"}}, {3, {"sdc3"}}, {4, {"sdd3", "sde3"}}};
    for (const auto &[md, members] : arrays) {
        bool blocks = false;
        for (const auto &m : members)
            blocks = blocks || harness::Exists("/tmp/mdadm/E_dev_" + m);
        const std::string state = "/dev/md" + std::to_string(md) + ".mdsim";
        std::string text = harness::ReadFile(state), kept;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
            at = nl == std::string::npos ? text.size() : nl + 1;
            if (line.rfind("running=", 0) != 0)
                kept += line;
        }
        harness::WriteFile(state, kept + (blocks ? "" : "running=0\n"));
    }
    KESTSpaceMapFileDump();
}

// Every file the fixture makes and a deletion, a dump or a restart changes
// or leaves (a killed rewrite's temporary, a killed fake's, the old kernel's
// publish records): a point starts from a copy of them taken once the
// fixture is built, as building it again (its map dump) costs about as
// much as the rest of the point. Kept in memory and put back in the process
// (the host's copying tools need calls the old kernel refuses).
const char *const kFixtureFiles[] = {
    "/dev/sd[a-e]", "/dev/sd[a-e].smart", "/dev/md[0-9]", "/dev/md[0-9].mdsim", "/dev/mapper", "/dev/vg[0-9]",
    "/sys/block", "/etc/space", "/tmp/space", "/tmp/mdadm", "/tmp/lock", "/tmp/vspace_layer.*", "/var/lib/fakelvm",
    "/var/spool/kest-publish", "/run/harness/fakes", "/run/kestplat/clock"};

struct FixtureEntry {
    std::string path;
    struct stat st;
    std::string link;                                  // a symbolic link's target
    std::vector<std::pair<off_t, std::string>> data;   // a file's written extents (the arrays are sparse)
};
std::vector<FixtureEntry> g_fixtureCopy;

std::vector<std::string> FixtureRoots()
{
    std::vector<std::string> roots;
    for (const char *pattern : kFixtureFiles) {
        glob_t g = {};
        if (glob(pattern, 0, nullptr, &g) == 0)
            roots.insert(roots.end(), g.gl_pathv, g.gl_pathv + g.gl_pathc);
        globfree(&g);
    }
    return roots;
}

int SaveEntry(const char *path, const struct stat *st, int, struct FTW *)
{
    FixtureEntry e{path, *st, {}, {}};
    if (S_ISLNK(st->st_mode)) {
        char target[4096];
        ssize_t n = readlink(path, target, sizeof target);
        if (n < 0)
            return 1;
        e.link.assign(target, size_t(n));
    } else if (S_ISREG(st->st_mode)) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 1;
        for (off_t at = 0; at < st->st_size;) {
            off_t data = lseek(fd, at, SEEK_DATA);
            if (data < 0)
                break;  // only a hole left
            off_t hole = lseek(fd, data, SEEK_HOLE);
            std::string bytes(size_t((hole < 0 ? st->st_size : hole) - data), '\0');
            if (pread(fd, bytes.data(), bytes.size(), data) != ssize_t(bytes.size())) {
                close(fd);
                return 1;
            }
            e.data.emplace_back(data, std::move(bytes));
            at = hole < 0 ? st->st_size : hole;
        }
        close(fd);
    } else if (!S_ISDIR(st->st_mode)) {
        return 1;  // the fixture makes files, folders and links only
    }
    g_fixtureCopy.push_back(std::move(e));
    return 0;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path) == 0 ? 0 : 1; }

void FixtureSave()
{
    g_fixtureCopy.clear();
    for (const std::string &root : FixtureRoots())
        if (nftw(root.c_str(), SaveEntry, 16, FTW_PHYS) != 0)
            throw std::runtime_error("fixture not copied: " + root);
}

void FixtureRestore()
{
    for (const std::string &root : FixtureRoots())
        if (nftw(root.c_str(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH) != 0)
            throw std::runtime_error("fixture not removed: " + root);
    // Folders before what they hold (the walk's order); their times last.
    for (const FixtureEntry &e : g_fixtureCopy) {
        bool ok = true;
        if (S_ISDIR(e.st.st_mode)) {
            ok = mkdir(e.path.c_str(), 0700) == 0 || errno == EEXIST;
        } else if (S_ISLNK(e.st.st_mode)) {
            ok = symlink(e.link.c_str(), e.path.c_str()) == 0;
        } else {
            int fd = open(e.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = fd >= 0 && ftruncate(fd, e.st.st_size) == 0;
            for (const auto &[at, bytes] : e.data)
                ok = ok && pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
            if (fd >= 0)
                close(fd);
        }
        if (!ok)
            throw std::runtime_error("fixture not restored: " + e.path);
    }
    for (auto e = g_fixtureCopy.rbegin(); e != g_fixtureCopy.rend(); ++e) {
        const struct timespec times[2] = {e->st.st_atim, e->st.st_mtim};
        if ((!S_ISLNK(e->st.st_mode) && chmod(e->path.c_str(), e->st.st_mode & 07777) != 0) ||
            utimensat(AT_FDCWD, e->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("fixture not restored: " + e->path);
    }
}

class SpaceDeleteKilled : public ::testing::TestWithParam<KilledCase> {};

}  // namespace

// A deletion killed at a change, then run again (at once, after a dump, or
// after a restart and its dump), ends as one never cut: disks wiped, md super blocks gone,
// arrays stopped, records gone, the map dumped without the space.
TEST_P(SpaceDeleteKilled, RerunFinishesIt)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    const std::string device = GetParam().device;
    const Rerun rerun = GetParam().rerun;
    (void)!system("/bin/rm -rf /tmp/space /etc/space /tmp/mdadm " VSPACE_LAYER_STATUS_FILE);
    StorageBuilder fix;
    Fixture(fix);
    FixtureSave();
    const std::string built = Left();
    auto del = [&] { return KESTSpaceDeleteByPath(device.c_str()) == 0 ? 0 : 1; };
    bool finished = false;
    const long total = harness::RunKilledAt(del, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_GT(total, 0);
    const std::string want = Left();
    ASSERT_EQ(want.find(device == "/dev/md2"   ? "/dev/md2 running"
                        : device == "/dev/md3" ? "/dev/md3 running"
                        : device == "/dev/vg1" ? "/dev/md4 running"
                                               : "volume_2=pool volume"),
              std::string::npos);
    long failed = 0;
    // One point a case in the suite, two for the reruns at once the table began with.
    const std::vector<long> points =
        KillPoints(total, rerun == Rerun::AtOnce && (device == "/dev/md2" || device == "/dev/vg1/volume_2") ? 2 : 1);
    for (long n : points) {
        FixtureRestore();
        ASSERT_EQ(Left(), built) << "killed at " << n;
        // The fakes' pipes may write in fewer pieces than in the counting run:
        // a run that ends before the n-th change is a point past its end.
        const long reached = harness::RunKilledAt(del, n, &finished);
        ASSERT_TRUE(reached == n || (finished && reached < n)) << "killed at " << n << ", reached " << reached;
        if (rerun == Rerun::AfterRestart)
            Restart();
        if (rerun == Rerun::AfterADump)
            KESTSpaceMapFileDump();
        int rc = KESTSpaceDeleteByPath(device.c_str());
        EXPECT_EQ(rc, 0) << GetParam() << " killed at " << n << " of " << total;
        std::string got = Left();
        EXPECT_EQ(got, want) << GetParam() << " killed at " << n << " of " << total;
        failed += rc != 0 || got != want;
        // A line a point, so a long run at every point can be counted as it goes.
        std::ostringstream point;
        point << GetParam();
        printf("%s: point %ld of %ld %s\n", point.str().c_str(), n, total, rc != 0 || got != want ? "wrong" : "right");
        fflush(stdout);
    }
    std::ostringstream what;
    what << GetParam();
    printf("%s: %ld changes, %zu points tried, %ld not finished by the rerun\n", what.str().c_str(), total,
           points.size(), failed);
}

INSTANTIATE_TEST_SUITE_P(Spaces, SpaceDeleteKilled,
                         ::testing::Values(KilledCase{"/dev/md2", Rerun::AtOnce},
                                           KilledCase{"/dev/vg1/volume_2", Rerun::AtOnce},
                                           KilledCase{"/dev/vg1", Rerun::AtOnce},
                                           KilledCase{"/dev/md3", Rerun::AtOnce},
                                           KilledCase{"/dev/md2", Rerun::AfterADump},
                                           KilledCase{"/dev/vg1", Rerun::AfterADump},
                                           KilledCase{"/dev/md2", Rerun::AfterRestart},
                                           KilledCase{"/dev/vg1/volume_2", Rerun::AfterRestart},
                                           KilledCase{"/dev/vg1", Rerun::AfterRestart},
                                           KilledCase{"/dev/md3", Rerun::AfterRestart}));

namespace {

}  // namespace

TEST_P(SpaceDeleteTable, Row)
{
    const Row &row = kTable[GetParam()];
    SCOPED_TRACE(row.name);
    StorageBuilder fix;
    Fixture(fix);
    std::string before = harness::ReadFile(SPACE_MAP_FILE);
    EXPECT_EQ(row.act(), row.result);
    EXPECT_EQ(MdadmChanges(), row.mdadm);
    if (row.result != 0) {
        EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), before);
    }
    row.check();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpaceDeleteTable, ::testing::Range(size_t(0), std::size(kTable)));

TEST(SpaceDelete, BadArguments)
{
    EXPECT_EQ(KESTSpaceDelete(nullptr), -1);
    EXPECT_EQ(KESTSpaceDeleteByPath(nullptr), -1);
    EXPECT_EQ(KESTSpaceDeleteByPathWrapper(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    s->space_type = 32;
    EXPECT_EQ(KESTSpaceDelete(s), -1);
    EXPECT_TRUE(harness::SyslogContains("unknown space type : 32 of space "));
    KESTSpaceInfoListFree(s);
}

// The deletion's record: one that cannot be written stops the deletion before
// any step; a damaged one is set aside and the deletion goes on; a final dump
// that fails fails the deletion and keeps the record, and the rerun finishes.
TEST(SpaceDelete, RecordAndFinalDump)
{
    StorageBuilder fix;
    Fixture(fix);
    const std::string record = "/etc/space/space_delete_dev_md2";
    // /etc/space no folder: nothing done.
    (void)!system("/bin/rm -rf /etc/space");
    harness::WriteFile("/etc/space", "");
    const std::string before = Left();
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), -1);
    EXPECT_EQ(Left(), before);
    EXPECT_TRUE(MdadmChanges().empty());
    unlink("/etc/space");
    // A damaged record (an older build's, a torn disk's): set aside.
    mkdir("/etc/space", 0700);
    harness::WriteFile(record, "kest-space-delete 1\nspace /dev/md2\narray /dev/md2 22:22\n");
    // md3 cannot be read: the final dump fails, and so does the deletion.
    const std::string md3 = harness::ReadFile("/dev/md3.mdsim");
    harness::WriteFile("/dev/md3.mdsim", md3 + "fail_open=5\n");
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), -1);
    EXPECT_TRUE(harness::Exists(record + ".bad"));
    EXPECT_TRUE(harness::Exists(record));
    EXPECT_TRUE(MapHas("/dev/md2"));
    EXPECT_TRUE(Zeroed("/dev/sda"));
    EXPECT_FALSE(harness::Exists("/tmp/mdadm/E_dev_sda3"));
    // Readable again: the rerun dumps the map without md2 and drops the record.
    harness::WriteFile("/dev/md3.mdsim", md3);
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0);
    EXPECT_FALSE(harness::Exists(record));
    EXPECT_FALSE(MapHas("/dev/md2"));
    EXPECT_TRUE(MapHas("/dev/md3"));
}

// The deletion of md2 killed once the storage super blocks are cleared and
// before its array is stopped, then a map dump (which no longer lists md2),
// then the rerun: the array stopped and its md super blocks wiped, never 0
// with md2 still running.
TEST(SpaceDelete, KilledAfterTheSuperBlocksThenADump)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    auto del = [] { return KESTSpaceDeleteByPath("/dev/md2") == 0 ? 0 : 1; };
    auto running = [] { return harness::ReadFile("/dev/md2.mdsim").find("running=0") == std::string::npos; };
    auto killedAt = [&](long n) {
        (void)!system("/bin/rm -rf /tmp/space /etc/space /tmp/mdadm " VSPACE_LAYER_STATUS_FILE);
        auto fix = std::make_unique<StorageBuilder>();
        Fixture(*fix);
        bool finished = false;
        EXPECT_EQ(harness::RunKilledAt(del, n, &finished), n);
        return fix;
    };
    // The first point at which the super blocks are found cleared (they stay
    // so); they go among the first of the deletion's changes.
    long lo = 1, hi = 128;
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        auto fix = killedAt(mid);
        if (Zeroed("/dev/sda") && Zeroed("/dev/sdb"))
            hi = mid;
        else
            lo = mid + 1;
    }
    auto fix = killedAt(lo);
    ASSERT_TRUE(Zeroed("/dev/sda") && Zeroed("/dev/sdb"));
    ASSERT_TRUE(running()) << "killed at " << lo;
    KESTSpaceMapFileDump();
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0) << "killed at " << lo;
    EXPECT_FALSE(running()) << "killed at " << lo;
    EXPECT_FALSE(harness::Exists("/tmp/mdadm/E_dev_sda3")) << "killed at " << lo;
    EXPECT_FALSE(harness::Exists("/tmp/mdadm/E_dev_sdb3")) << "killed at " << lo;
    EXPECT_FALSE(MapHas("/dev/md2"));
    EXPECT_TRUE(MapHas("/dev/md3"));
}

// Records that do not read (empty, torn, garbage, another device's, a folder)
// are set aside by the next dump, which keeps every space and deletes
// nothing; the deletion of the space they name then runs as usual.
TEST(SpaceDelete, DamagedRecordsNeverBlockNorDelete)
{
    const struct {
        const char *name;
        std::string text;
    } rows[] = {
        {"empty", ""},
        {"torn", "kest-space-delete 1\nspace /dev/md2\narray /dev/md2 22:22:22:22\nmember /dev/sda3\ndisks\n"},
        {"garbage", std::string("\x01\xff\n\0zz", 6)},
        {"another device's", "kest-space-delete 1\nspace /dev/md4\narray /dev/md4 44:44:44:44\ndisks\nend\n"},
        {"folder", ""},
    };
    const std::string record = "/etc/space/space_delete_dev_md2";
    StorageBuilder fix;
    Fixture(fix);
    const std::string before = Left();
    mkdir("/etc/space", 0700);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (std::string(r.name) == "folder")
            mkdir(record.c_str(), 0700);
        else
            harness::WriteFile(record, r.text);
        EXPECT_EQ(KESTSpaceMapFileDump(), 3);
        EXPECT_EQ(Left(), before + "record space_delete_dev_md2.bad\n");
        EXPECT_TRUE(MdadmChanges().empty());
        (void)!system(("/bin/rm -rf " + record + ".bad").c_str());
    }
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0);
    EXPECT_FALSE(MapHas("/dev/md2"));
    EXPECT_TRUE(MapHas("/dev/md3"));
    EXPECT_TRUE(MapHas("/dev/vg1"));
    EXPECT_NE(harness::ReadFile("/dev/md2.mdsim").find("running=0"), std::string::npos);
    EXPECT_FALSE(harness::Exists(record));
}

// A record left by a deletion that could not finish names md4 and a group
// with uuids that are no longer there: md4 now holds a new pool. The dump's
// finisher leaves the new array, its PV and its group alone.
TEST(SpaceDelete, RecordOfAnOldArrayLeavesTheNewOneAlone)
{
    StorageBuilder fix;
    Fixture(fix);
    const std::string before = Left();
    mkdir("/etc/space", 0700);
    harness::WriteFile("/etc/space/space_delete_dev_md4",
                       "kest-space-delete 1\nspace /dev/md4\nvg Old-Vg-Uuid /dev/vg7\narray /dev/md4 99:99:99:99\n"
                       "member /dev/sdd3\nmember /dev/sde3\ndisks\nend\n");
    EXPECT_EQ(KESTSpaceMapFileDump(), 3);
    EXPECT_EQ(Left(), before);
    EXPECT_TRUE(harness::FakeCalls("/sbin/pvremove").empty());
    EXPECT_TRUE(MdadmChanges().empty());
}

// A dump while a deletion runs past its layers (half way through its
// changes, the record rewritten with `disks` since the deletion took its
// hold): the dump leaves the held record and its arrays to the deletion,
// which then ends as one run alone.
TEST(SpaceDelete, DumpMeanwhileLeavesTheHeldRecord)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    const std::string record = "/etc/space/space_delete_dev_md2";
    auto del = [] { return KESTSpaceDeleteByPath("/dev/md2") == 0 ? 0 : 1; };
    auto fresh = [] {
        (void)!system("/bin/rm -rf /tmp/space /etc/space /tmp/mdadm " VSPACE_LAYER_STATUS_FILE);
        auto fix = std::make_unique<StorageBuilder>();
        Fixture(*fix);
        return fix;
    };
    auto fix = fresh();
    bool finished = false;
    const long total = harness::RunKilledAt(del, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string want = Left();
    fix.reset();
    fix = fresh();
    bool recorded = false, kept = false;
    EXPECT_TRUE(harness::RunPausedAt(del, total / 2, [&] {
        recorded = harness::Exists(record) && harness::ReadFile(record).find("\ndisks\n") != std::string::npos;
        KESTSpaceMapFileDump();
        kept = harness::Exists(record);
    })) << "paused at " << total / 2 << " of " << total;
    EXPECT_TRUE(recorded) << "paused at " << total / 2 << " of " << total;
    EXPECT_TRUE(kept) << "paused at " << total / 2 << " of " << total;
    EXPECT_EQ(Left(), want);
}

// A disk carried from another unit, whose super block names /volume1 too
// (its own array, md5, listed before ours in array order): the map keeps
// every space, ours first, as the last map (or, after a start, its history
// copy) listed it; a lookup of /volume1 answers ours; deleting the foreign
// array leaves ours whole.
TEST(SpaceDelete, ForeignDiskNamingOurVolumeTakesNothingOfOurs)
{
    StorageBuilder fix;
    Fixture(fix);
    const std::string before = harness::ReadFile(SPACE_MAP_FILE);
    StorageBuilder::Disk("sdf", "SER-sdf");
    StorageBuilder::Array(5, "raid1", {{"sdf3"}}, "55:55:55:55");
    StorageBuilder::Block({"/dev/sdf"}, {SPACE_TYPE_VOLUME, "/volume1", "", "", 0, "", "", 0});
    StorageBuilder::ProcPartitions({"sda1", "sda3", "sdb1", "sdb3", "sdc3", "sdd3", "sde3", "sdf3"});
    ASSERT_EQ(KESTSpaceMapFileDump(), 4);
    const std::string map = harness::ReadFile(SPACE_MAP_FILE);
    EXPECT_NE(map.find("/dev/md5"), std::string::npos);
    EXPECT_LT(map.find("/dev/md2"), map.find("/dev/md5"));
    const uint32_t volumes = SPACE_TYPE_VOLUME;
    SPACE_FILTER byPath = {};
    byPath.path = "/volume1";
    byPath.type_mask = &volumes;
    SPACE_INFO *found = nullptr;
    ASSERT_GE(KESTSpaceInfoEnum(&byPath, &found), 2);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->device, "/dev/md2");
    KESTSpaceInfoListFree(found);
    // After a start (the map in /tmp gone) the history copy tells ours.
    (void)!system("/bin/rm -rf /tmp/space");
    ASSERT_EQ(KESTSpaceMapFileDump(), 4);
    found = nullptr;
    ASSERT_GE(KESTSpaceInfoEnum(&byPath, &found), 2);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->device, "/dev/md2");
    KESTSpaceInfoListFree(found);
    // The foreign array deleted: ours as it was.
    ASSERT_EQ(KESTSpaceDeleteByPath("/dev/md5"), 0);
    EXPECT_TRUE(Zeroed("/dev/sdf"));
    EXPECT_FALSE(Zeroed("/dev/sda"));
    EXPECT_FALSE(Zeroed("/dev/sdb"));
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE).find("/dev/md5"), std::string::npos);
    EXPECT_EQ(harness::ReadFile(SPACE_MAP_FILE), before);
}

// Each deletion's lock file goes with its record, also when the run that
// held it was killed between the two, and never while another holds it.
TEST(SpaceDelete, LockFileGoesWithItsRecord)
{
    const std::string lock = "/etc/space/lock_space_delete_dev_md2";
    {
        StorageBuilder fix;
        Fixture(fix);
        ASSERT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0);
        EXPECT_FALSE(harness::Exists("/etc/space/space_delete_dev_md2"));
        EXPECT_FALSE(harness::Exists(lock));
        ASSERT_EQ(KESTSpaceDeleteByPath("/dev/md3"), 0);
        EXPECT_FALSE(harness::Exists("/etc/space/lock_space_delete_dev_md3"));
    }
    // A lock file without its record (a run killed between the two): the
    // next deletion by path or dump removes it, unless it is held.
    harness::WriteFile(lock, "");
    int fd = open(lock.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0);
    EXPECT_TRUE(harness::Exists(lock));
    close(fd);
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0);
    EXPECT_FALSE(harness::Exists(lock));
    harness::WriteFile(lock, "");
    KESTSpaceMapFileDump();
    EXPECT_FALSE(harness::Exists(lock));
}

// A deletion killed half way, then the dump that finishes its record killed
// half way through its own changes: the rerun ends as a deletion never cut.
TEST(SpaceDelete, DumpFinishingARecordKilledThenRerun)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    auto del = [] { return KESTSpaceDeleteByPath("/dev/md2") == 0 ? 0 : 1; };
    auto dump = [] { return KESTSpaceMapFileDump() == 2 ? 0 : 1; };
    auto fresh = [] {
        (void)!system("/bin/rm -rf /tmp/space /etc/space /tmp/mdadm " VSPACE_LAYER_STATUS_FILE);
        auto fix = std::make_unique<StorageBuilder>();
        Fixture(*fix);
        return fix;
    };
    auto fix = fresh();
    bool finished = false;
    const long total = harness::RunKilledAt(del, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string want = Left();
    fix.reset();
    fix = fresh();
    ASSERT_EQ(harness::RunKilledAt(del, total / 2, &finished), total / 2);
    const std::string saved = Left();
    const long dumpTotal = harness::RunKilledAt(dump, 0, &finished);
    ASSERT_TRUE(finished);
    // The same state again for the killed dump.
    fix.reset();
    fix = fresh();
    ASSERT_EQ(harness::RunKilledAt(del, total / 2, &finished), total / 2);
    ASSERT_EQ(Left(), saved);
    const long m = dumpTotal / 2;
    ASSERT_EQ(harness::RunKilledAt(dump, m, &finished), m);
    EXPECT_EQ(KESTSpaceDeleteByPath("/dev/md2"), 0) << "dump killed at " << m << " of " << dumpTotal;
    EXPECT_EQ(Left(), want) << "dump killed at " << m << " of " << dumpTotal;
}
