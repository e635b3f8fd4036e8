// The database steps: the dump that no rerun may destroy, the drop, and the
// move of the database onto a data volume that reports success only after a
// whole copy.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/plat_time.h"
#include "kest/updt_pgsql.h"
#include "old_unit.h"
#include "step_kills.h"
#include "step_logged.h"
#include "step_twice.h"

namespace {

using steptwice::Change;
using steptwice::StepLogged;
using Calls = std::vector<std::vector<std::string>>;

const char kPgDump[] = "/usr/kest/pgsql/bin/pg_dump";
const char kKestIndex[] = "/usr/kest/bin/kestindex";
const char kSpacetool[] = "/usr/kest/bin/spacetool";
// The link tells which copy of the database is in use. It points to /var/database/pgsql before a
// move and to /volume1/@database/pgsql after one, so the tests read it to learn whether a move
// took effect.
const char kLink[] = "/var/services/pgsql";

// The part of a file's status that a copy has to preserve. The default member values are all zero,
// and StatOf returns them for a path that does not exist.
struct Stat {
    unsigned mode = 0, uid = 0, gid = 0;
    bool operator==(const Stat &) const = default;
};
// Lets GoogleTest print readable values when a comparison fails, for example "700 1024:100". The
// stream is set back to decimal after the mode; otherwise the owner and group would be printed in
// octal.
std::ostream &operator<<(std::ostream &os, const Stat &s)
{
    return os << std::oct << s.mode << std::dec << " " << s.uid << ":" << s.gid;
}
// Uses lstat, so a link is described itself and not its target.
Stat StatOf(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // folder's 040700 becomes 0700 and can be compared with a plain number.
    return {unsigned(st.st_mode & 07777), unsigned(st.st_uid), unsigned(st.st_gid)};
}

// readlink adds no terminating zero, so the text is built from the returned length. A missing
// path, or one that is no link, gives -1 and so the empty string, which the tests read as "no
// link".
std::string LinkOf(const char *path)
{
    char buf[256];
    ssize_t n = readlink(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

// A RAID unit with the start script, the tools and the database's link.
void Unit(bool raid = true)
{
    harness::WriteFile("/etc.defaults/kestinfo.conf", raid ? "supportraid=\"yes\"\n" : "supportraid=\"no\"\n");
    harness::WriteFile("/etc/kestinfo.conf", "hostname=\"nas\"\n");
    harness::InstallRcScript("S20pgsql.sh", 0);
    harness::InstallFake("/bin/su");
    harness::InstallFake("/usr/kest/pgsql/bin/dropdb");
    harness::InstallFake(kKestIndex);
    // The script prints its fifth argument. The step calls pg_dump with -C -o -U admin and then
    // the database, so $5 is the database name and each dump gets content of its own.
    harness::InstallFake(kPgDump, {0, "", "", "echo \"-- dump of $5\""});
    std::filesystem::create_directories("/var/services");
    // Removes the link itself, not what it points to. SystemDatabase creates it anew and symlink
    // fails on an existing name, so Unit has to run first.
    std::filesystem::remove(kLink);
}

// The database on the system partition: a small tree with its own owners
// and modes, the link pointing at it.
void SystemDatabase(const std::string &extra = "")
{
    // The system partition is ext3 on the unit.
    harness::WriteFile(KPLAT_DIR "/fstype", "/var/database EF53\n");
    // Owners and modes vary within the tree: most of it belongs to 1024:100, postgresql.conf to
    // root with 0644, and base is 0750 inside a 0700 folder. A copy that gave one owner or mode to
    // everything would not match.
    harness::WriteFile("/var/database/pgsql/PG_VERSION", "8.3\n", 0600, 1024, 100);
    harness::WriteFile("/var/database/pgsql/base/1/1259", "table\n" + extra, 0600, 1024, 100);
    harness::WriteFile("/var/database/pgsql/postgresql.conf", "port = 5432\n", 0644, 0, 0);
    // The folders came into being while the files were written, so their modes and owners can be
    // set only now.
    chmod("/var/database/pgsql", 0700);
    chown("/var/database/pgsql", 1024, 100);
    chmod("/var/database/pgsql/base", 0750);
    chown("/var/database/pgsql/base", 1024, 100);
    symlink("/var/database/pgsql", kLink);
}

// ---- The dump ----

TEST(PgsqlSteps, DumpGoesToTheFirstVolumeAndSurvivesAFailingRerun)
{
    auto fixture = [] {
        Unit();
        harness::MountTmpfs("/dev/md2", "/volume1", 1024);
        harness::MountTmpfs("/dev/md3", "/volume2", 1024);
    };
    // The rerun at boot uses the new build's tools on the old data; here its
    // dump fails after printing half a dump.
    auto failingDump = [] { harness::InstallFake(kPgDump, {1, "-- half\n", "", ""}); };
    steptwice::StepTwice(fixture, UpdateBackupPgSqlDB, {0, 0}, steptwice::Twice().Between(failingDump));

    const std::string dir = "/volume1/.@pgsql_upgrade";
    // The dumps hold users' data, so the folder must be closed to everyone but root, as must each
    // file in it (0600).
    EXPECT_EQ((Stat{0700, 0, 0}), StatOf(dir));
    for (const char *db : {"photo", "download", "surveillance", "roundcubemail"}) {
        // The text must be that of the first run. "-- half" from the failing rerun, or an empty
        // file, would mean that the good dump was overwritten before the new one was complete.
        EXPECT_EQ(std::string("-- dump of ") + db + "\n", harness::ReadFile(dir + "/" + db + ".sql")) << db;
        EXPECT_EQ((Stat{0600, 0, 0}), StatOf(dir + "/" + db + ".sql")) << db;
    }
    // Exactly the four dumps: a temporary file left by the failed rerun would make it five.
    EXPECT_EQ(4u, std::distance(std::filesystem::directory_iterator(dir), {}));
    EXPECT_FALSE(harness::Exists("/volume2/.@pgsql_upgrade"));
    Calls want;
    for (const char *db : {"photo", "download", "surveillance", "roundcubemail"})
        want.push_back({"-C", "-o", "-U", "admin", db});
    EXPECT_EQ(want, harness::FakeCalls(kPgDump));  // the failing fake keeps its own log
    // The index tool and the start script are used by both runs, also by the one whose dump fails,
    // so the database server is stopped again after a failure.
    EXPECT_EQ((Calls{{"-R", "all"}, {"-R", "all"}}), harness::FakeCalls(kKestIndex));
    EXPECT_EQ((std::vector<std::string>{"S20pgsql.sh start", "S20pgsql.sh stop", "S20pgsql.sh start",
                                        "S20pgsql.sh stop"}),
              harness::RcCalls());
}

TEST(PgsqlSteps, DumpRefusesALinkInPlaceOfItsFolder)
{
    Unit();
    harness::MountTmpfs("/dev/md2", "/volume1", 1024);
    std::filesystem::create_directories("/tmp/elsewhere");
    // The link takes the name of the dump folder before the dump is made. Following it would put
    // the dumps into, and change the mode of, a folder that somebody else chose.
    symlink("/tmp/elsewhere", "/volume1/.@pgsql_upgrade");
    EXPECT_EQ(-1, UPDTDumpPgSqlDB());
    EXPECT_TRUE(std::filesystem::is_empty("/tmp/elsewhere"));
    EXPECT_TRUE(harness::FakeCalls(kPgDump).empty());
    EXPECT_EQ(0755u, StatOf("/tmp/elsewhere").mode);  // not made 0700 through the link
}

TEST(PgsqlSteps, NoVolumeNoDump)
{
    Unit();
    // With no volume there is nowhere to put a dump. That counts as success, and pg_dump is not
    // even started.
    EXPECT_EQ(0, UpdateBackupPgSqlDB());
    EXPECT_TRUE(harness::FakeCalls(kPgDump).empty());
}

// The start script: only "not run" fails; an exit status counts as run.
TEST(PgsqlSteps, StartScriptResults)
{
    struct Case {
        const char *what;
        std::function<void()> script;
        int result;
        const char *log;
    };
    const Case cases[] = {
        {"exit 0", [] { harness::InstallRcScript("S20pgsql.sh", 0); }, 0, nullptr},
        {"exit 1", [] { harness::InstallRcScript("S20pgsql.sh", 1); }, 0, nullptr},
        {"missing", [] { unlink(harness::RcScriptPath("S20pgsql.sh").c_str()); }, -1,
         "failed to start postgre database."},
        {"stop not run",
         [] {
             // The start call leaves a script that cannot be run again.
             const std::string path = harness::RcScriptPath("S20pgsql.sh");
             // The fake script takes away its own execute permission while it handles "start" and
             // then exits with 0. The start thus counts as run, and the stop that follows cannot
             // be executed.
             harness::InstallRcScript("S20pgsql.sh", {0, "", "", "chmod 0644 " + path + "; exit 0"});
         },
         -1, "failed to stop postgre database."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Restores a working start script before each row changes it, since the rows before may
        // have removed it or made it impossible to run.
        Unit();
        c.script();
        size_t from = harness::SyslogLines().size();
        EXPECT_EQ(c.result, UpdateDropMediaDB());
        if (c.log != nullptr) {
            EXPECT_TRUE(StepLogged(c.log, from));
        }
        EXPECT_TRUE(StepLogged("UpdateDropMediaDB, err: " + std::to_string(c.result), from));
    }
}

// ---- The drop ----

TEST(PgsqlSteps, DropRunsFixedCommandsTwice)
{
    // No change is expected on disk because su and dropdb are fakes; what the step does shows only
    // in the recorded calls below.
    steptwice::StepTwice([] { Unit(); }, UpdateDropMediaDB, {0, 0}, steptwice::Twice().Expect(Change::kNoChange));
    // The command after -c is a single argument for the shell that su starts, and it contains no
    // value read from the system.
    const Calls su = {{"-l", "admin", "-c", "/usr/kest/pgsql/bin/dropdb mediaserver"}};
    EXPECT_EQ((Calls{su[0], su[0]}), harness::FakeCalls("/bin/su"));
    EXPECT_EQ((Calls{{"-R", "all"}, {"-R", "all"}}), harness::FakeCalls(kKestIndex));
}

// ---- The move ----

struct MoveCase {
    const char *name;
    std::function<void()> fixture;
    // The expected results of the first run and the rerun.
    int first, second;
    Change change;
    const char *volume;  // where the database must end; nullptr: not moved
    std::vector<std::string> logs;
};

// GoogleTest finds this by its name and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }

class PgsqlMove : public testing::TestWithParam<MoveCase> {};

const MoveCase kMoves[] = {
    {"InternalVolumeAfterAnExternalOne",
     [] {
         // The USB volume is mounted before the internal one, so a step that simply took the first
         // volume it found would choose the wrong disk.
         Unit();
         SystemDatabase();
         harness::MountTmpfs("/dev/sdq1", "/volumeUSB1", 1024);
         harness::MakeVolume("/volume1", "ext4");
     },
     0, 0, Change::kChanges, "/volume1",
     {"[/volume1] Find [1] internal volume, external volume count= [1]", "pgsql has already on data volume"}},
    {"OnlyExternalVolumes",
     [] {
         Unit();
         SystemDatabase();
         harness::MountTmpfs("/dev/sdq1", "/volumeUSB1", 1024);
     },
     -1, -1, Change::kNoChange, nullptr,
     {"[] Find [0] internal volume, external volume count= [1]", "Not found volume for pgsql: ret=0"}},
    {"ExactlyTheDatabaseSizeFree",
     [] {
         Unit();
         SystemDatabase();
         // 5 MB of files in all: the tree's own files plus the rest.
         const uintmax_t have = 4 + 12 + 6;
         // The three small files hold 4 ("8.3\n"), 6 ("table\n") and 12 ("port = 5432\n") bytes,
         // 22 together. This one fills the rest up to 5242880 bytes, which is exactly 5 MB.
         harness::WriteFile("/var/database/pgsql/base/1/big", std::string(5 * 1048576 - have, 'x'), 0600, 1024,
                            100);
         // 5120 KB is the same 5 MB, so the volume is just as large as the data. Equal must not be
         // enough, and the message asks for 6 MB.
         harness::MountTmpfs("/dev/md2", "/volume1", 5120);
     },
     -1, -1, Change::kNoChange, nullptr,
     {"Insufficient volume space for backing up pgsql. Please make [6] MB free space and try again.",
      "Not found volume for pgsql: ret=0"}},
    {"NoDatabaseOnTheSystemPartition",
     [] {
         Unit();
         harness::MountTmpfs("/dev/md2", "/volume1", 1024);
     },
     0, 0, Change::kNoChange, nullptr, {}},
    {"UnitWithoutRaid",
     [] {
         Unit(false);
         SystemDatabase();
     },
     0, 0, Change::kChanges, nullptr, {}},
};

TEST_P(PgsqlMove, StepTwice)
{
    const MoveCase &c = GetParam();
    steptwice::StepTwice(c.fixture, UpdateMovePgSQL, {c.first, c.second}, steptwice::Twice().Expect(c.change));
    for (const auto &l : c.logs)
        EXPECT_TRUE(StepLogged(l)) << l;
    // A unit without RAID has no volume named in its row, yet the link must point to /volume1 and
    // the server must be switched on. The general checks below would take the nullptr for "not
    // moved", so this row is checked apart.
    if (std::string(c.name) == "UnitWithoutRaid") {
        EXPECT_EQ("/volume1/@database/pgsql", LinkOf(kLink));
        EXPECT_NE(std::string::npos, harness::ReadFile("/etc/kestinfo.conf").find("runpgsql=\"yes\"\n"));
        return;
    }
    bool moved = c.volume != nullptr;
    // The server switch must be set exactly when the move succeeded; set without a move, it would
    // start the server on a database that is not there.
    EXPECT_EQ(moved, harness::ReadFile("/etc/kestinfo.conf").find("runpgsql=\"yes\"\n") != std::string::npos);
    if (!moved) {
        // Without a move the link still points to the system partition. In the row that has no
        // database there, no link exists and LinkOf gives "".
        EXPECT_EQ(harness::Exists("/var/database/pgsql") ? "/var/database/pgsql" : "", LinkOf(kLink));
        return;
    }
    const std::string db = std::string(c.volume) + "/@database";
    EXPECT_EQ(db + "/pgsql", LinkOf(kLink));
    EXPECT_EQ((Stat{0755, 1024, 100}), StatOf(db));
    for (const char *p : {"", "/PG_VERSION", "/base", "/base/1/1259", "/postgresql.conf"}) {
        // Compared with the source and not with fixed numbers, so this follows the fixture if its
        // modes or owners change. The empty suffix stands for the database folder itself.
        EXPECT_EQ(StatOf(std::string("/var/database/pgsql") + p), StatOf(db + "/pgsql" + p)) << p;
        EXPECT_EQ(harness::ReadFile(std::string("/var/database/pgsql") + p), harness::ReadFile(db + "/pgsql" + p));
    }
    EXPECT_TRUE(harness::Exists("/var/database/pgsql/PG_VERSION"));  // the source stays
}

// The row's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and needs each name once, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, PgsqlMove, testing::ValuesIn(kMoves),
                         [](const testing::TestParamInfo<MoveCase> &i) { return std::string(i.param.name); });

// A copy that runs out of space: no success, the link and the server switch
// stay as they were.
TEST(PgsqlSteps, FailedCopyLeavesTheDatabaseWhereItWas)
{
    Unit();
    SystemDatabase();
    // On tmpfs even a file of one byte takes a whole memory page. The tree has only 42 bytes of
    // content but needs far more than the 16 KB volume, so the space runs out during the copy and
    // not in the check before it.
    for (int i = 0; i < 20; ++i)
        harness::WriteFile("/var/database/pgsql/base/1/t" + std::to_string(i), "x", 0600, 1024, 100);
    harness::MountTmpfs("/dev/md2", "/volume1", 16);
    EXPECT_EQ(-1, UpdateMovePgSQL());
    EXPECT_TRUE(StepLogged("Failed to move pgsql to /volume1/@database/pgsql"));
    EXPECT_EQ("/var/database/pgsql", LinkOf(kLink));
    // The key must be absent altogether, not merely different from "yes".
    EXPECT_EQ(std::string::npos, harness::ReadFile("/etc/kestinfo.conf").find("runpgsql"));
}

// After a system migration: the marker names the volume through the space
// tool, whose answer is used only as an existing folder under /volume.
TEST(PgsqlSteps, RestoreAfterMigration)
{
    struct Case {
        const char *what;
        harness::FakeAnswer tool;
        bool restored;
        const char *log;
    };
    // One message serves the four refused rows; the star at its end leaves the errno open.
    const char *kUnread = "failed to read volume from /usr/kest/bin/spacetool --get-volpath 6f1e-volume-id, errno=*";
    const Case cases[] = {
        {"good path", {0, "/volume1\n", "", ""}, true, "Restore pgsql database..."},
        {"a shell line", {0, "/volume1; rm -rf /\n", "", ""}, false, kUnread},
        {"outside /volume", {0, "/var/database\n", "", ""}, false, kUnread},
        {"dot dot", {0, "/volume1/../var\n", "", ""}, false, kUnread},
        {"tool fails", {1, "", "no such volume\n", ""}, false, kUnread},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t from = harness::SyslogLines().size();
        auto fixture = [&] {
            Unit();
            harness::MountTmpfs("/dev/md2", "/volume1", 1024);
            harness::WriteFile("/volume1/@pgsql/PG_VERSION", "8.3\n", 0600, 1024, 100);
            // The second line must not reach the space tool: the calls checked below contain the
            // first line alone.
            harness::WriteFile("/.pgsql_bkp", "6f1e-volume-id\nsecond line\n");
            harness::InstallFake(kSpacetool, c.tool);
        };
        // The step returns 0 even when the restore is refused. The failure shows only in the
        // "RenamePgSQL, err=-1" line and in the marker that stays.
        steptwice::StepTwice(fixture, UpdateMovePgSQL, {0, 0},
                             steptwice::Twice().Expect(c.restored ? Change::kChanges : Change::kNoChange));
        // A successful restore removes the marker, so the rerun does not ask the tool again and
        // one call is recorded. After a refusal the marker stays for another attempt, which makes
        // two.
        EXPECT_EQ((Calls(c.restored ? 1 : 2, {"--get-volpath", "6f1e-volume-id"})), harness::FakeCalls(kSpacetool));
        std::string want = std::string("RenamePgSQL, err=") + (c.restored ? "0" : "-1");
        EXPECT_TRUE(StepLogged(want, from)) << want;
        EXPECT_TRUE(StepLogged(c.log, from)) << c.log;
        EXPECT_EQ(!c.restored, harness::Exists("/.pgsql_bkp"));
        EXPECT_EQ(c.restored, harness::Exists("/volume1/@database/pgsql/PG_VERSION"));
        if (c.restored) {
            EXPECT_EQ((Stat{0755, 1024, 100}), StatOf("/volume1/@database"));
            EXPECT_EQ("/volume1/@database/pgsql", LinkOf(kLink));
        } else {
            EXPECT_EQ("", LinkOf(kLink));
        }
        // Takes the restored database away with its volume, so that the next row does not find
        // /volume1/@database already there.
        umount("/volume1");
    }
}

// Killed at any file change (inside the copy too), then run again at the
// next boot: the database, its link and the server switch end as after one
// run, and no half dump or spare link is left. A killed copy's own temporary
// (".kestcp.*") stays inside the database folder: the rerun copies every file
// again, beside it.
struct KillRow {
    std::function<void()> fixture;
    int (*step)(void);
};

void KilledThenRerun(const KillRow &r)
{
    // The predicate names the leftovers that are allowed. The slash before ".kestcp." ties the
    // match to the start of a file or folder name, so another name that merely contains the text
    // is still reported.
    stepkills::KilledThenRerun(r.fixture, r.step, {0}, 5, {}, [](const std::string &path) {
        return path.find("/.kestcp.") != std::string::npos;
    });
}

void VolumeAgain()
{
    // Detaches the volume even if something still uses it. The result is not checked because on
    // the first call there may be nothing mounted; the fresh tmpfs then starts empty.
    umount2("/volume1", MNT_DETACH);
    harness::MountTmpfs("/dev/md2", "/volume1", 1024);
}

TEST(PgsqlSteps, MoveKilledThenRerun)
{
    KilledThenRerun({[] {
                         Unit();
                         // A tree left from before could hold files that SystemDatabase does not
                         // write, and they would be copied along. Unit has already removed the
                         // link that SystemDatabase creates again.
                         std::filesystem::remove_all("/var/database");
                         SystemDatabase();
                         VolumeAgain();
                     },
                     UpdateMovePgSQL});
}

TEST(PgsqlSteps, RestoreKilledThenRerun)
{
    KilledThenRerun({[] {
                         Unit();
                         // With no database on the system partition, the one that ends on the
                         // volume can only come from the backup in /volume1/@pgsql.
                         std::filesystem::remove_all("/var/database");
                         VolumeAgain();
                         // Must follow VolumeAgain: the new mount would hide or discard anything
                         // written under /volume1 before it.
                         harness::WriteFile("/volume1/@pgsql/PG_VERSION", "8.3\n", 0600, 1024, 100);
                         harness::WriteFile("/.pgsql_bkp", "6f1e-volume-id\n");
                         harness::InstallFake(kSpacetool, {0, "/volume1\n", "", ""});
                     },
                     UpdateMovePgSQL});
}

TEST(PgsqlSteps, DumpKilledThenRerun)
{
    KilledThenRerun({[] {
                         // Needs no database files, since pg_dump is a fake; the empty volume is
                         // enough to show whether a half-written dump remains after a kill.
                         Unit();
                         VolumeAgain();
                     },
                     UpdateBackupPgSqlDB});
}

}  // namespace
