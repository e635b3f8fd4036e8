// Partition layouts: one partition's placement from sfdisk, and the known
// layout versions of a disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "kest/partition.h"
#include "keststorage/storage_text.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

const char *const kSfdisk = "/sbin/sfdisk";

// A fake sfdisk printing one old-format line per -N<n> (none for others).
void FakeSfdisk(const std::string &line1, const std::string &line2)
{
    // The script picks its answer by "$3", the third argument of the call: for -l -uS -N1 /dev/sda
    // that is -N1. An empty line2 still prints a newline, so partition 2 then yields a blank line
    // rather than no output.
    harness::FakeAnswer answer;
    answer.script = "case \"$3\" in\n"
                    "-N1) printf '%s\\n' '" + line1 + "' ;;\n"
                    "-N2) printf '%s\\n' '" + line2 + "' ;;\n"
                    "esac\n"
                    "exit 0";
    harness::InstallFake(kSfdisk, answer);
}

} // namespace

TEST(RCPartitionConfigs, FirstLineOfSfdisk)
{
    // The second line is separated by tabs, so both kinds of blank are covered. The columns agree
    // with each other: 256 + 4980480 - 1 = 4980735.
    FakeSfdisk("/dev/sda1 256 4980735 4980480 83 Linux", "/dev/sda2\t4980736\t9175039\t4194304\t82\tLinux swap");
    uint64_t start = 0;
    uint32_t type = 0;
    // The size, from the fourth column, is the return value, while start and type come back
    // through the pointers. The id is read as hex, so "83" becomes 0x83.
    EXPECT_EQ(RCPartitionConfigs(1, "sda", &start, &type), 4980480);
    EXPECT_EQ(start, 256u);
    EXPECT_EQ(type, 0x83u);
    // A bare name and a /dev/ path end up as the same device argument, which the recorded calls
    // below confirm.
    EXPECT_EQ(RCPartitionConfigs(2, "/dev/sda", &start, &type), 4194304);
    EXPECT_EQ(start, 4980736u);
    EXPECT_EQ(type, 0x82u);
    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(harness::FakeCalls(kSfdisk),
              (Calls{{"-l", "-uS", "-N1", "/dev/sda"}, {"-l", "-uS", "-N2", "/dev/sda"}}));

    // No line for partition 3.
    start = 9;
    // A failed lookup must leave the outputs alone; the preset 9 makes a stray write visible.
    EXPECT_EQ(RCPartitionConfigs(3, "sda", &start, &type), -1);
    EXPECT_EQ(start, 9u);

    // Names that are no plain disk name never reach the tool.
    harness::InstallFake(kSfdisk);
    // These two lengths sit on either side of the limit: 31 characters are accepted, 32 are
    // refused.
    std::string name31(31, 'a'), name32(32, 'a');
    for (const char *bad : {"sda; reboot", "-x", name32.c_str(), "", "/dev/", "sda/../sdb", "sd a"})
        EXPECT_EQ(RCPartitionConfigs(1, bad, &start, &type), -1) << bad;
    // Partition numbers start at 1, so 0 is refused before the tool runs, as is a null disk name.
    EXPECT_EQ(RCPartitionConfigs(0, "sda", &start, &type), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, &start, &type), -1);
    EXPECT_TRUE(harness::FakeCalls(kSfdisk).empty());
    EXPECT_EQ(RCPartitionConfigs(1, name31.c_str(), &start, &type), -1); // runs, prints nothing
    EXPECT_EQ(harness::FakeCalls(kSfdisk), (Calls{{"-l", "-uS", "-N1", "/dev/" + name31}}));
}

TEST(RCPartitionConfigs, LineTable)
{
    // The start, size and type are expectations for accepted lines. In the row with "- x" it is
    // the x in the size column that fails, since the sda4 row shows that a "-" as end is accepted.
    struct Case {
        const char *line;
        bool ok;
        uint64_t start;
        int64_t size;
        uint32_t type;
    } cases[] = {
        {"/dev/sda1 256 4980735 4980480 83 Linux", true, 256, 4980480, 0x83},
        {"  /dev/sda3   9175040   976768064   967593025   fd  Linux raid autodetect", true, 9175040, 967593025,
         0xFD},
        {"/dev/sda1 256 4980735 4980480 83 ", true, 256, 4980480, 0x83}, // a blank after the id
        {"/dev/sda1 256 4980735 4980480 83", false, 0, 0, 0},  // the id ends the line
        {"/dev/sda1 256 4980735 4980480 83\nLinux", false, 0, 0, 0},
        {"/dev/sda1 256 4980735 4980480", false, 0, 0, 0},
        {"/dev/sda1 * 4980735 4980480 83 Linux", false, 0, 0, 0}, // no start number
        {"/dev/sda1 256 - x 83 Linux", false, 0, 0, 0},
        {"/dev/sda1 256 4980735 4980480 zz Linux", false, 0, 0, 0},
        {"/dev/sda4 0 - 0 0 Empty", true, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint64_t start = 0;
        int64_t size = 0;
        uint32_t type = 0;
        EXPECT_EQ(kstor::SfdiskLineParse(c.line, &start, &size, &type), c.ok) << c.line;
        // A refused line is checked by its return value alone, so this table promises nothing
        // about the outputs in that case.
        if (c.ok) {
            EXPECT_EQ(start, c.start) << c.line;
            EXPECT_EQ(size, c.size) << c.line;
            EXPECT_EQ(type, c.type) << c.line;
        }
    }
    // Through the tool: a line whose id is its last text gives -1.
    FakeSfdisk("/dev/sda1 256 4980735 4980480 83", "");
    uint64_t start = 0;
    uint32_t type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "sda", &start, &type), -1);
}

TEST(PartitionCheckLayout, KnownLayouts)
{
    struct Case {
        const char *type; // both partitions
        const char *type2;
        int raid;
        int result;
        uint32_t version;
    } cases[] = {
        {"83", "82", 0, 1, 7},
        {"fd", "fd", 1, 1, 7},
        {"83", "82", 1, 0, 0}, // right sizes, but no RAID members
        {"fd", "fd", 0, 0, 0},
    };
    // The sizes stay the same in these rows and just the ids and the raid flag change, so a
    // mismatch between those two is what decides the result.
    for (const Case &c : cases) {
        FakeSfdisk(std::string("/dev/sdb1 256 4980735 4980480 ") + c.type + " Linux",
                   std::string("/dev/sdb2 4980736 9175039 4194304 ") + c.type2 + " Linux");
        // 99 is no expected version, so it shows that a disk without a known layout leaves the
        // output unwritten.
        uint32_t version = 99;
        EXPECT_EQ(KESTPartitionCheckLayout("sdb", c.raid, &version), c.result) << c.type << " " << c.raid;
        EXPECT_EQ(version, c.result ? c.version : 99u);
    }
    // The older placement starts at 63, and 63 + 4980087 = 4980150 is where partition 2 begins. It
    // is recognised as version 6.
    FakeSfdisk("/dev/sdb1 63 4980149 4980087 83 Linux", "/dev/sdb2 4980150 9173114 4192965 82 Linux swap");
    // The version pointer is optional.
    EXPECT_EQ(KESTPartitionCheckLayout("/dev/sdb", 0, nullptr), 1);
    uint32_t version = 0;
    EXPECT_EQ(KESTPartitionCheckLayout("/dev/sdb", 0, &version), 1);
    EXPECT_EQ(version, 6u);

    // Partition 2 missing.
    FakeSfdisk("/dev/sdb1 256 4980735 4980480 83 Linux", "");
    // A missing partition means "no known layout", hence 0 and a debug message instead of an
    // error.
    EXPECT_EQ(KESTPartitionCheckLayout("sdb", 0, &version), 0);
    EXPECT_EQ(SyslogPriorityOf("sdb: dont contain partition [2]"), LOG_DEBUG);
    EXPECT_EQ(KESTPartitionCheckLayout(nullptr, 0, &version), 0);
}

TEST(PartitionLayoutLookup, Rows)
{
    // Version 0 without RAID picks the same row as version 7. A version that has no row for the
    // given raid flag gives -1, as 4 does without RAID and 3 does with it.
    struct Case {
        uint32_t version;
        int raid;
        int row;
    } cases[] = {{0, 1, 9}, {0, 0, 5}, {7, 0, 5}, {4, 0, -1}, {1, 0, 0}, {1, 1, 6}, {3, 1, -1}, {6, 1, 8}};
    for (const Case &c : cases) EXPECT_EQ(PartitionLayoutLookup(c.version, c.raid), c.row) << c.version;
    // The third partition has no fixed start in the table.
    for (const PARTITION_LAYOUT &row : partitionLayoutTable) {
        EXPECT_EQ(row.part[2].start, PARTITION_REST_OF_DISK);
        EXPECT_EQ(row.part[1].start, row.part[0].start + row.part[0].size); // back to back
    }
}
