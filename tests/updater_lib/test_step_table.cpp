/*
 * Holds the step tables against the golden rows and drives the upgrade walk over them. Some tests
 * compare the real tables and their name arrays, index by index, with the golden names, builds and
 * events. Another builds tables with the same builds and events whose functions only record an
 * index, so the choice and order of rows show without running a real step. A third walks the real
 * tables over an old unit and compares the names that ran. The recording functions share globals,
 * which have to be reset before each walk.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "golden_rows.h"
#include "harness.h"
#include "kest/updater_lib.h"
#include "kest/updt.h"
#include "old_unit.h"
#include "step/step_names.h"
#include "step_twice.h"

namespace {

// Every row present stands on the golden list with its build and event, in
// golden order, once; each table ends with the end row.
void CheckRows(const char *what, const UPDTSTEP *table, const char *const *names, const golden::Row *gold,
               size_t goldCount)
{
    SCOPED_TRACE(what);
    std::set<std::string> seen;
    // The search for a row starts here and not at 0, so a row out of golden order is reported just
    // like an unknown one. Golden rows that are passed over are no failure in this check.
    size_t next = 0;  // golden rows before it are passed
    int i = 0;
    for (; table[i].fn != nullptr; ++i) {
        // Has to stop the function, because the next line builds a string from this pointer.
        ASSERT_NE(names[i], nullptr) << "row " << i << " has no name";
        std::string name = names[i];
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        size_t at = next;
        while (at < goldCount && name != gold[at].name)
            ++at;
        if (at == goldCount) {
            ADD_FAILURE() << "row " << i << " " << name << " is not on the golden list after "
                          << (next > 0 ? gold[next - 1].name : "the start");
            // next stays where it was, so one stray row does not make the rows after it fail too.
            continue;
        }
        EXPECT_EQ(table[i].build, gold[at].build) << name;
        EXPECT_EQ(table[i].event, gold[at].event) << name;
        next = at + 1;
    }
    // i is now the index of the end row, and the name array must end at that same index.
    EXPECT_EQ(names[i], nullptr) << "the names run past the table";
    EXPECT_EQ(table[i].build, 0u);
    EXPECT_EQ(table[i].event, unsigned(UPDT_EVENT_ALL));
}

}  // namespace

TEST(StepTable, RowsStandAtTheirPlaces)
{
    CheckRows("main", gStepTable, gStepNames, golden::kMain, std::size(golden::kMain));
    CheckRows("migration", gMigrateStepTable, gMigrateStepNames, golden::kMigrate, std::size(golden::kMigrate));
    // The counts are pinned because the walk test below spells out 78 and 5 as template arguments
    // and 0 to 77 as row indexes.
    EXPECT_EQ(std::size(golden::kMain), 78u);
    EXPECT_EQ(std::size(golden::kMigrate), 5u);
}

// The walk over a table shaped like the real one: each golden row records its
// index (main rows 0.., migration rows 100..) and returns what the case says.
namespace {

// These are globals because a step takes no arguments: a row's function can reach the case's
// settings and its log in no other way.
std::vector<int> gRan;
std::set<int> gFailing;
// -1 is no row index, so with it no row returns 1.
int gReturnsOne = -1;

// Each index gives a function of its own, so the pointer in a row is enough to tell which row ran.
// A listed failure wins over the result 1.
template <int I>
int Rec()
{
    gRan.push_back(I);
    return gFailing.count(I) ? -1 : I == gReturnsOne ? 1 : 0;
}

template <int Base, int... I>
std::vector<UPDTSTEP> Table(const golden::Row *gold, std::integer_sequence<int, I...>)
{
    std::vector<UPDTSTEP> t = {{gold[I].build, &Rec<Base + I>, gold[I].event}...};
    // The walk gets a bare pointer without a length, so it needs this row to find the end.
    t.push_back({0, nullptr, UPDT_EVENT_ALL});
    return t;
}

// Both ends are included: Range(0, 77) has 78 entries.
std::vector<int> Range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i <= to; ++i)
        r.push_back(i);
    return r;
}

}  // namespace

TEST(StepTable, WalkOverTheGoldenRows)
{
    const std::vector<UPDTSTEP> mainRows = Table<0>(golden::kMain, std::make_integer_sequence<int, 78>());
    const std::vector<UPDTSTEP> migrateRows = Table<100>(golden::kMigrate, std::make_integer_sequence<int, 5>());
    struct Case {
        const char *name;
        unsigned prev;
        const char *event;
        int withMigration;
        std::set<int> failing;
        int returnsOne;
        std::vector<int> ran;
        int result;
    };
    std::vector<int> all = Range(0, 77);
    std::vector<int> allAndMigration = all;
    for (int i = 100; i < 105; ++i)
        allAndMigration.push_back(i);
    // The lists rest on three rules: a build-0 row is due from any earlier build, a row whose
    // build equals the earlier one still runs, and "all" ignores a row's own event. A failing row
    // turns the result to -1 only after the remaining rows have run.
    const Case cases[] = {
        {"2636 at service start: build-0 rows and the two 2636 rows", 2636, "before_service_start", 0, {}, -1,
         {24, 25, 26, 27, 76, 77}, 0},
        {"build 1 with all: every row in table order, whatever its event", 1, "all", 0, {}, -1, all, 0},
        {"a result of 1 is no failure", 1, "all", 0, {}, 54, all, 0},
        {"failures do not stop the walk", 1, "all", 1, {3, 101}, -1, allAndMigration, -1},
        // Shared builds keep table order: 1806 (10, 11), 2205 (68, 69), 2615 (74, 75).
        {"1806 at service start", 1806, "before_service_start", 0, {}, -1,
         {10, 11, 24, 25, 26, 27, 32, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69,
          70, 71, 72, 73, 74, 75, 76, 77},
         0},
        {"2205 at service start", 2205, "before_service_start", 0, {}, -1,
         {24, 25, 26, 27, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77}, 0},
        {"2615 at network start with migration", 2615, "before_network_start", 1, {}, -1, {102, 104}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        harness::WriteFile("/etc.defaults/VERSION", "buildnumber=\"" + std::to_string(c.prev) + "\"\n");
        // The log only grows, so without this a case would also see the rows of the case before
        // it.
        gRan.clear();
        gFailing = c.failing;
        gReturnsOne = c.returnsOne;
        EXPECT_EQ(DoConfigUpgradeIn("/etc.defaults/VERSION", c.event, c.withMigration, mainRows.data(),
                                    migrateRows.data()),
                  c.result);
        EXPECT_EQ(gRan, c.ran);
    }
}

// The same edge cases over the real tables, walked twice over the old unit
// through the recording copy: the rows that run are the golden ones that
// stand in the tables, in golden order.
TEST(StepTable, RealTablesRunTheDueRows)
{
    // Golden rows whose names are not in the real table are dropped from the expected list, so
    // this test judges order and choice, not completeness.
    std::set<std::string> present;
    for (int i = 0; gStepNames[i] != nullptr; ++i)
        present.insert(gStepNames[i]);
    auto golden = [&](std::vector<int> rows) {
        std::vector<std::string> names;
        for (int i : rows)
            if (present.count(golden::kMain[i].name))
                names.push_back(golden::kMain[i].name);
        return names;
    };
    auto names = [](const std::vector<steptwice::Ran> &run) {
        std::vector<std::string> n;
        for (const auto &r : run)
            n.push_back(r.name);
        return n;
    };
    const auto twice = steptwice::Twice().Expect(steptwice::Change::kEither);
    // The empty name set filters nothing out: the second walk below passes the same set and
    // expects the full range of rows.
    steptwice::WalkRuns w = steptwice::WalkTwice(oldunit::MakeOldUnit, {}, 2636, {{"before_service_start", 0}}, twice);
    EXPECT_EQ(names(w.first), golden({24, 25, 26, 27, 76, 77}));
    w = steptwice::WalkTwice(oldunit::MakeOldUnit, {}, 1, {{"all", 0}}, twice);
    EXPECT_EQ(names(w.first), golden(Range(0, 77)));
}

// Both tables hold exactly the golden rows, row for row.
TEST(StepTable, TablesEqualTheGolden)
{
    auto check = [](const UPDTSTEP *table, const char *const *names, const golden::Row *gold, size_t n) {
        size_t i = 0;
        for (; table[i].fn != nullptr && i < n; ++i) {
            EXPECT_STREQ(names[i], gold[i].name) << "row " << i;
            EXPECT_EQ(table[i].build, gold[i].build) << "row " << i;
            EXPECT_EQ(table[i].event, gold[i].event) << "row " << i;
        }
        // Two checks are needed. A table that is too short stops with i below n, while one that is
        // too long stops at n with a function still there.
        EXPECT_EQ(i, n) << "rows in the table";
        EXPECT_EQ(table[i].fn, nullptr);
        EXPECT_EQ(table[i].build, 0u);
        EXPECT_EQ(table[i].event, unsigned(UPDT_EVENT_ALL));
    };
    check(gStepTable, gStepNames, golden::kMain, std::size(golden::kMain));
    check(gMigrateStepTable, gMigrateStepNames, golden::kMigrate, std::size(golden::kMigrate));
}
