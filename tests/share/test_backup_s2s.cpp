// The share-to-share sync tools told about changed and deleted shares: which
// tool runs with which arguments, the effective path of encrypted shares, the
// gates that make the functions do nothing, and tools that cannot be run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/backup.h"
#include "kest/err.h"
#include "kest/share.h"

namespace {

using Strings = std::vector<std::string>;
using Calls = std::vector<Strings>;
// Drives the S2S update, path comparison and delete calls with hand-made records and reads back
// the arguments that three fake tools recorded. An update first compares the effective paths: if
// they differ it runs the remove tool and then the add tool, otherwise it runs the sync tool if
// bit 0x4 changed, and else nothing. Rows are written as Rec values and become heap records
// through Record just before the call. Table loops that change or run the tools call SetUp() again
// for each row, since every row expects only its own calls.
const char kDefaults[] = "/etc.defaults/kestinfo.conf";

// Plain literals, so that tables can hold records without owning memory. In `status`, 0x2 makes a
// share encrypted and 0x4 is the automatic-mount bit; the other bits used in the rows make no
// difference to the tools.
struct Rec {
    const char *name;
    const char *path;
    uint32_t status;
};

// A heap record as the share lookups hand it out; freed with the guard.
struct Record {
    explicit Record(const Rec &r)
    {
        KESTSHARE t{};
        t.szName = const_cast<char *>(r.name);
        t.szPath = const_cast<char *>(r.path);
        // Empty strings, not null pointers, for the text fields these tests do not look at.
        t.szComment = t.szDenyList = t.szRWList = t.szROList = const_cast<char *>("");
        t.fType = KEST_SHARE_FTYPE_RW;
        t.status = r.status;
        t.lenEncKey = 32;
        p = KESTShareAlloc(&t);
    }
    ~Record() { KESTShareFree(p); }
    // The destructor frees the record, so a copy would free it a second time.
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    KESTSHARE *p;
};

struct S2S : ::testing::Test {
    // gtest calls this before each test, and table rows call it again by hand. It puts back
    // whatever a row took away: the support key, a removed tool, a tool's execute permission or
    // its exit status of 0.
    void SetUp() override
    {
        harness::WriteFile(kDefaults, "support_s2s=\"yes\"\n");
        for (const char *tool : {SZF_S2S_RM_WATCHED, SZF_S2S_ADD_WATCHED, SZF_S2S_SYNC_REALTIME})
            harness::InstallFake(tool);
    }
    // One entry for each run of the tool, holding its arguments without the program name.
    static Calls Rm() { return harness::FakeCalls(SZF_S2S_RM_WATCHED); }
    static Calls Add() { return harness::FakeCalls(SZF_S2S_ADD_WATCHED); }
    static Calls Sync() { return harness::FakeCalls(SZF_S2S_SYNC_REALTIME); }
    static bool NothingRan() { return Rm().empty() && Add().empty() && Sync().empty(); }
};

// ERR_BAD_PARAMETERS for a missing record, whatever the gates say.
TEST_F(S2S, NullRecordsAreRefused)
{
    Record r({"a", "/volume1/a", 0});
    struct Case {
        const char *what;
        // Lambdas without captures convert to this pointer type, so calls with the null in
        // different places fit one table. The record handed in is valid, which leaves the null as
        // the only reason to fail.
        int (*call)(const KESTSHARE *);
    } cases[] = {
        {"update old NULL", [](const KESTSHARE *p) { return KESTBackupS2SWatchedShareUpdate(nullptr, p); }},
        {"update new NULL", [](const KESTSHARE *p) { return KESTBackupS2SWatchedShareUpdate(p, nullptr); }},
        {"differ old NULL", [](const KESTSHARE *p) { return KESTBackupS2SWatchedSharePathDiffer(nullptr, p); }},
        {"differ new NULL", [](const KESTSHARE *p) { return KESTBackupS2SWatchedSharePathDiffer(p, nullptr); }},
        {"delete NULL", [](const KESTSHARE *) { return KESTBackupS2SWatchedShareDelete(nullptr); }},
    };
    for (const Case &c : cases) {
        sharetest::ResetErr();
        EXPECT_EQ(-1, c.call(r.p)) << c.what;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << c.what;
    }
    EXPECT_TRUE(NothingRan());
}

// The effective path is the lower folder for an encrypted share and the record's own path
// otherwise: "/volume1/s" with 0x2 counts as "/volume1/@s@". That is why a plain share stored at
// "/volume1/@s@" compares equal to it.
TEST_F(S2S, PathDifferComparesEffectivePaths)
{
    struct Case {
        Rec a, b;
        int want;  // 0 equal, 1 differ, -1 failure
        const char *why;
    } cases[] = {
        {{"a", "/volume1/a", 0}, {"b", "/volume1/a", 0x44}, 0, "names and other bits do not count"},
        {{"a", "/volume1/a", 0}, {"a", "/volume2/a", 0}, 1, "moved to another volume"},
        {{"s", "/volume1/s", 0x2}, {"s", "/volume1/s", 0x7}, 0, "both encrypted: same lower folder"},
        {{"s", "/volume1/s", 0}, {"s", "/volume1/s", 0x2}, 1, "encryption switched on: folder vs lower folder"},
        {{"s", "/volume1/s", 0x2}, {"s", "/volume1/@s@", 0}, 0, "a plain share at another's lower folder"},
        {{"s", "/volume1/s/", 0x2}, {"s", "/volume1/s", 0x2}, -1, "no lower folder for a path ending in '/'"},
    };
    for (const Case &c : cases) {
        Record a(c.a), b(c.b);
        int got = KESTBackupS2SWatchedSharePathDiffer(a.p, b.p);
        // Any nonzero result passes as "differ", while 0 and -1 are checked exactly.
        if (c.want == 1)
            EXPECT_NE(0, got) << c.why;
        else
            EXPECT_EQ(c.want, got) << c.why;
    }
    // Comes from the last row, whose path ends in '/' and so has no lower folder.
    EXPECT_TRUE(harness::SyslogContains("get encpath [s] failed."));
    EXPECT_TRUE(NothingRan());
}

// What the update runs for each kind of change; every call's exit status is 0.
TEST_F(S2S, UpdateRunsTheToolsForTheChange)
{
    struct Case {
        Rec before, after;
        // Expected arguments. Remove gets the old name, old effective path, encrypted flag and
        // "0"; add gets the old name, new name, new effective path and encrypted flag; sync gets
        // the new name alone. An empty list means that the tool must not run.
        Calls rm, add, sync;
        const char *why;
    } cases[] = {
        {{"a", "/volume1/a", 0}, {"a", "/volume2/a", 0},
         {{"a", "/volume1/a", "0", "0"}}, {{"a", "a", "/volume2/a", "0"}}, {},
         "changed path: remove and add, no sync"},
        {{"a", "/volume1/a", 0}, {"b", "/volume1/b", 0x4},
         {{"a", "/volume1/a", "0", "0"}}, {{"a", "b", "/volume1/b", "0"}}, {},
         "renamed: the add gets old and new name; the bit change is no sync"},
        {{"s", "/volume1/s", 0x2}, {"s", "/volume1/s", 0x6}, {}, {}, {{"s"}},
         "only the automatic-mount bit: sync only"},
        {{"s", "/volume1/s", 0x7}, {"t", "/volume1/s", 0x3}, {}, {}, {{"t"}},
         "the sync gets the new name"},
        {{"a", "/volume1/a", 0x20}, {"a", "/volume1/a", 0x40}, {}, {}, {}, "nothing the tools watch changed"},
        {{"s", "/volume1/s", 0x2}, {"s", "/volume2/s", 0x2},
         {{"s", "/volume1/@s@", "1", "0"}}, {{"s", "s", "/volume2/@s@", "1"}}, {},
         "encrypted: lower folders and flag 1"},
        {{"x", "/volume1/x", 0}, {"x", "/volume1/x", 0x2},
         {{"x", "/volume1/x", "0", "0"}}, {{"x", "x", "/volume1/@x@", "1"}}, {},
         "encryption switched on: the lower folder is added"},
        {{"s", "/volume1/s/", 0x2}, {"s", "/volume1/s", 0x2},
         {{"s", "/volume1/s/", "1", "0"}}, {{"s", "s", "/volume1/@s@", "1"}}, {},
         "no lower folder: counts as changed, the record's path is passed"},
    };
    for (const Case &c : cases) {
        SetUp();
        Record before(c.before), after(c.after);
        // The path decides before the bit does. From 0x2 to 0x6 on the same path only 0x4 differs,
        // so sync runs; the row from "a" to "b" also gains 0x4, but its path changed, so remove
        // and add run instead. A new name on an unchanged path causes no remove or add: from "s"
        // 0x7 to "t" 0x3 there is one sync, with "t".
        EXPECT_EQ(0, KESTBackupS2SWatchedShareUpdate(before.p, after.p)) << c.why;
        EXPECT_EQ(c.rm, Rm()) << c.why;
        EXPECT_EQ(c.add, Add()) << c.why;
        EXPECT_EQ(c.sync, Sync()) << c.why;
    }
}

// The last argument is "1" here, where an update passes "0" to the same tool. Status 0x3 includes
// 0x2, so the second row expects the lower folder and the encrypted flag "1"; 0x4 alone leaves the
// plain path.
TEST_F(S2S, DeleteRemovesTheWatchedShare)
{
    struct Case {
        Rec share;
        Strings want;
    } cases[] = {
        {{"a", "/volume1/a", 0x4}, {"a", "/volume1/a", "0", "1"}},
        {{"s", "/volume1/s", 0x3}, {"s", "/volume1/@s@", "1", "1"}},
    };
    for (const Case &c : cases) {
        SetUp();
        Record r(c.share);
        EXPECT_EQ(0, KESTBackupS2SWatchedShareDelete(r.p)) << c.share.name;
        EXPECT_EQ(Calls{c.want}, Rm()) << c.share.name;
        EXPECT_TRUE(Add().empty() && Sync().empty());
    }
}

// Without S2S on the model, or without its tools, nothing runs and the result is 0.
TEST_F(S2S, GatesMakeEveryFunctionANoOp)
{
    struct Case {
        const char *defaults;  // nullptr: no defaults file
        const char *missing;   // a tool removed, or nullptr
        // Covers a path that exists but is not a file, which must count as a missing tool.
        bool dirInstead;       // the tool's path is a folder
        // The delete needs the support key and the remove tool only, so it still runs when the add
        // or sync tool is missing. The update needs all three.
        bool deleteRuns;       // the delete still has what it needs
        const char *why;
    } cases[] = {
        {"", nullptr, false, false, "no support_s2s key"},
        {"support_s2s=\"no\"\n", nullptr, false, false, "support_s2s no"},
        {nullptr, nullptr, false, false, "no defaults file"},
        {"support_s2s=\"yes\"\n", SZF_S2S_RM_WATCHED, false, false, "remove tool missing"},
        {"support_s2s=\"yes\"\n", SZF_S2S_ADD_WATCHED, false, true, "add tool missing"},
        {"support_s2s=\"yes\"\n", SZF_S2S_SYNC_REALTIME, false, true, "sync tool missing"},
        {"support_s2s=\"yes\"\n", SZF_S2S_RM_WATCHED, true, false, "remove tool a folder"},
    };
    for (const Case &c : cases) {
        SetUp();
        if (c.defaults)
            harness::WriteFile(kDefaults, c.defaults);
        else
            unlink(kDefaults);
        if (c.missing) {
            // The fake has to go first, since a folder cannot be made where a file stands.
            unlink(c.missing);
            if (c.dirInstead) sharetest::MakeDir(c.missing);
        }
        // The volume differs, so with the gates open this update would run remove and add; silence
        // proves that the gate closed.
        Record a({"a", "/volume1/a", 0}), b({"a", "/volume2/a", 0x4});
        EXPECT_EQ(0, KESTBackupS2SWatchedShareUpdate(a.p, b.p)) << c.why;
        EXPECT_TRUE(NothingRan()) << c.why;
        EXPECT_EQ(0, KESTBackupS2SWatchedShareDelete(a.p)) << c.why;
        // The update above ran nothing, so a recorded call can only be the delete's.
        EXPECT_EQ(c.deleteRuns ? 1u : 0u, Rm().size()) << c.why;
        // Clears the path so that the next SetUp() can install a file there again.
        if (c.dirInstead) rmdir(c.missing);
    }
    // A record without a name changes nothing the tools know.
    SetUp();
    // Built by hand because only the name and path matter. The path differs from b's, so the empty
    // name is the only thing that keeps the tools from running.
    KESTSHARE unnamed{};
    unnamed.szName = const_cast<char *>("");
    unnamed.szPath = const_cast<char *>("/volume1/a");
    Record b({"a", "/volume2/a", 0});
    EXPECT_EQ(0, KESTBackupS2SWatchedShareUpdate(&unnamed, b.p));
    EXPECT_TRUE(NothingRan());
}

// A tool's exit status is no failure; a tool that cannot be run is, with its log line.
TEST_F(S2S, ToolsThatCannotRunFail)
{
    // Against `a`, `moved` has another path and leads to remove and add, while `automount` differs
    // only in 0x4 and leads to sync. Between them they reach all three tools.
    Record a({"a", "/volume1/a", 0x2}), moved({"b", "/volume2/b", 0x2}), automount({"a", "/volume1/a", 0x6});

    harness::InstallFake(SZF_S2S_RM_WATCHED, {7, "", "", ""});
    harness::InstallFake(SZF_S2S_SYNC_REALTIME, {1, "", "", ""});
    EXPECT_EQ(0, KESTBackupS2SWatchedShareUpdate(a.p, moved.p));
    EXPECT_EQ(1u, Add().size()) << "the add runs after a remove that exited 7";
    EXPECT_EQ(0, KESTBackupS2SWatchedShareUpdate(a.p, automount.p));
    EXPECT_EQ(0, KESTBackupS2SWatchedShareDelete(a.p));

    struct Case {
        const char *tool;
        // One signature for all rows: the old record, the moved one and the one with the changed
        // bit. Each row uses those it needs.
        int (*call)(const KESTSHARE *, const KESTSHARE *, const KESTSHARE *);
        const char *log;
        // 1 only for the add tool: the remove has already run by the time the add fails. In the
        // other rows the remove tool is the one that fails, or a sync does not call for it.
        size_t rmCalls;  // remove calls recorded in the failing call
    } cases[] = {
        {SZF_S2S_RM_WATCHED, [](const KESTSHARE *o, const KESTSHARE *n, const KESTSHARE *) {
             return KESTBackupS2SWatchedShareUpdate(o, n); },
         "Failed to remove S2S fake shares. shareName:[a]  ret:[-1]", 0},
        {SZF_S2S_ADD_WATCHED, [](const KESTSHARE *o, const KESTSHARE *n, const KESTSHARE *) {
             return KESTBackupS2SWatchedShareUpdate(o, n); },
         "Failed to create S2S fake shares. shareName:[b]  ret:[-1]", 1},
        {SZF_S2S_SYNC_REALTIME, [](const KESTSHARE *o, const KESTSHARE *, const KESTSHARE *m) {
             return KESTBackupS2SWatchedShareUpdate(o, m); },
         "Sync AutoMount-changed share error. shareName:[a]  ret:[-1]", 0},
        {SZF_S2S_RM_WATCHED, [](const KESTSHARE *o, const KESTSHARE *, const KESTSHARE *) {
             return KESTBackupS2SWatchedShareDelete(o); },
         "Failed to remove S2S fake shares. shareName:[a]  ret:[-1]", 0},
    };
    for (const Case &c : cases) {
        SetUp();
        // The file still exists, so the gate lets the call through and the failure comes when the
        // tool is started. Without any execute bit, even root cannot run it. SetUp() must come
        // before this, as it installs a working tool.
        ASSERT_EQ(0, chmod(c.tool, 0644));  // there, but not executable
        sharetest::ResetErr();
        // Two rows expect the same message and the log is not emptied between them, so the check
        // is for one more line than before.
        size_t logged = sharetest::LogCount(c.log);
        EXPECT_EQ(-1, c.call(a.p, moved.p, automount.p)) << c.log;
        EXPECT_EQ(ERR_EXEC_FAILED, KLIBCErrGet()) << c.log;
        EXPECT_EQ(logged + 1, sharetest::LogCount(c.log)) << c.log;
        EXPECT_EQ(c.rmCalls, Rm().size()) << c.log;
    }
    EXPECT_TRUE(Sync().empty());
}

}  // namespace
