/*
 * Checks how facts about a system are worked out: byte order, alignment, platform name, patch file
 * names and memory figures. The tests plant the files or the fake program that the library reads,
 * call the getter, then compare the result and often the log. Byte order and alignment come from
 * records under a root first, then from the machine name, and with neither given from the running
 * system. Since log checks look for texts with fixture paths in them, renaming a fixture means
 * changing those texts too.
 */
#include <cstring>
#include <string>
#include <gtest/gtest.h>

#include "harness.h"
#include "kest/system.h"

namespace {

// A system root with the given .system_info records (nullptr: no such file).
std::string MakeRoot(const char *name, const char *endian, const char *alignment)
{
    // The name becomes part of the path, so every case needs its own; otherwise records from one
    // case would show up in another.
    std::string root = std::string("/tmp/roots/") + name;
    // Gives the root some content even when neither record is written.
    harness::WriteFile(root + "/etc/keep", "");
    // Null leaves the record out, while "" creates an empty file. The library logs the two
    // differently, as "doesn't exist" and as a failed read.
    if (endian != nullptr) {
        harness::WriteFile(root + "/.system_info/endian", endian);
    }
    if (alignment != nullptr) {
        harness::WriteFile(root + "/.system_info/pgsql_alignment", alignment);
    }
    return root;
}

} // namespace

TEST(SystemFacts, EndianAndAlignmentFromRootOrMachine)
{
    // For endian, 1 means big, 2 little and -1 unknown; align is the alignment or -1. A record of
    // "0" is accepted and beats the machine name, but "-8" and "abc" are not. "Big" with a capital
    // is not recognised either: that row gets 2 from its machine name, where the record would have
    // given 1.
    struct Case {
        const char *name;
        bool withRoot;
        const char *endianFile;
        const char *alignFile;
        const char *machine;
        int endian;
        int align;
    } cases[] = {
        // The root's record wins over the machine name.
        {"little-on-ppc", true, "little\n", "8\n", "ppc", 2, 8},
        {"big-no-newline", true, "big", "4", nullptr, 1, 4},
        {"zero-alignment", true, "little\n", "0\n", "powerpc", 2, 0},
        // Without records the machine name tells.
        {"powerpc", true, nullptr, nullptr, "powerpc", 1, 8},
        {"ppc-prefix", true, nullptr, nullptr, "ppc_85xx", 1, 8},
        {"x86", true, nullptr, nullptr, "x86_64", 2, 4},
        {"marvell-6281", true, nullptr, nullptr, "88f6281", 2, 8},
        {"marvell-6282", true, nullptr, nullptr, "88f6282", 2, 8},
        {"marvell-6180", true, nullptr, nullptr, "88f6180", 2, 8},
        {"marvell-other", true, nullptr, nullptr, "88f5281", 2, 4},
        {"no-root-arm", false, nullptr, nullptr, "armada370", 2, 4},
        // Records that say nothing fall back to the machine name ...
        {"unknown-word", true, "middle\n", "abc\n", "ppc", 1, 8},
        {"empty-files", true, "", "", "x86_64", 2, 4},
        {"negative", true, "Big\n", "-8\n", "88f6180", 2, 8},
        // ... or, without one, tell nothing.
        {"nothing", true, nullptr, nullptr, nullptr, -1, -1},
        {"unknown-alone", true, "middle\n", "x\n", nullptr, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = MakeRoot(c.name, c.endianFile, c.alignFile);
        // The root is built in every case, but a null is passed when the case is about having no
        // root.
        const char *szRoot = c.withRoot ? root.c_str() : nullptr;
        EXPECT_EQ(KESTSystemEndianGet(szRoot, c.machine), c.endian);
        EXPECT_EQ(KESTSystemMaxAlignGet(szRoot, c.machine), c.align);
    }
    // The log is searched once after the loop; the paths in the texts name the case that caused
    // each line.
    EXPECT_TRUE(harness::SyslogContains("system_endian_get:"));
    EXPECT_TRUE(harness::SyslogContains(
        "[/tmp/roots/powerpc/.system_info/endian] doesn't exist, check model name for endian"));
    EXPECT_TRUE(harness::SyslogContains(
        "[/tmp/roots/powerpc/.system_info/pgsql_alignment] doesn't exist, check model name for alignment"));
    EXPECT_TRUE(harness::SyslogContains("unknown endian word [middle]"));
    // The text stops at "errno=" so that the number itself does not matter.
    EXPECT_TRUE(harness::SyslogContains("failed to fgets contents from [/tmp/roots/empty-files/.system_info/endian], errno="));
}

TEST(SystemFacts, RunningSystem)
{
    // Neither root nor machine: the running system is taken as big-endian, and
    // the alignment is asked of its database.
    EXPECT_EQ(KESTSystemEndianGet(nullptr, nullptr), 1);
    // The answer is taken from the first line of the program's output; the second line is there to
    // show that it does no harm.
    harness::InstallFake("/usr/kest/pgsql/bin/pg_controldata", {0, "8\nmore\n", "", ""});
    EXPECT_EQ(KESTSystemMaxAlignGet(nullptr, nullptr), 8);
    auto calls = harness::FakeCalls("/usr/kest/pgsql/bin/pg_controldata");
    // Exactly one run, with a single argument, is expected for one question.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{"--dump-alignment"});
    // A machine name is enough: the database is not asked.
    EXPECT_EQ(KESTSystemMaxAlignGet(nullptr, "ppc"), 8);
    // The count is still 1 from the earlier call, which proves that the program was not started
    // again.
    EXPECT_EQ(harness::FakeCalls("/usr/kest/pgsql/bin/pg_controldata").size(), 1u);

    // This fake prints nothing, so there is no line to read and the alignment is unknown.
    harness::InstallFake("/usr/kest/pgsql/bin/pg_controldata", {1, "", "", ""});
    EXPECT_EQ(KESTSystemMaxAlignGet(nullptr, nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains(
        "failed to fgets contents from [/usr/kest/pgsql/bin/pg_controldata --dump-alignment]"));
}

// The platform is the text between the first and second '_' of the unique id, with quotes around
// the value dropped. Nothing between them, as in "kest__DS", is a valid empty name, but a missing
// second '_' is an error.
TEST(SystemFacts, PlatformFromUniqueId)
{
    harness::WriteFile("/tmp/a.conf", "unique=\"kest_powerpc_DS109\"\n");
    harness::WriteFile("/tmp/b.conf", "unique=kest_x86_64_DS3612xs\n");
    harness::WriteFile("/tmp/c.conf", "unique=\"kest_powerpc\"\n");
    harness::WriteFile("/tmp/d.conf", "other=1\n");
    harness::WriteFile("/tmp/e.conf", "unique=kest__DS\n");
    // 5 + 80 + 3 = 88 characters, well past the 64-byte limit, so the id is refused rather than
    // cut.
    harness::WriteFile("/tmp/f.conf", "unique=kest_" + std::string(80, 'p') + "_DS\n");
    struct Case {
        const char *file;
        int size;
        int rc;
        const char *platform;
    } cases[] = {
        {"/tmp/a.conf", 32, 0, "powerpc"},
        {"/tmp/a.conf", 4, 0, "pow"},       // cut to the buffer
        {"/tmp/b.conf", 32, 0, "x86"},      // only up to the second '_'
        {"/tmp/e.conf", 32, 0, ""},
        {"/tmp/c.conf", 32, -1, nullptr},   // no second '_'
        {"/tmp/d.conf", 32, -1, nullptr},   // no unique id
        {"/tmp/f.conf", 32, -1, nullptr},   // longer than its 64-byte buffer
        {"/tmp/missing.conf", 32, -1, nullptr},
        {"/tmp/a.conf", 0, -1, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
        char out[32];
        // Filled with a nonzero byte so that a result without its NUL fails the comparison. With
        // size 4 the name is cut to "pow" to leave room for it.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(KESTSystemPlatformGet(c.file, out, c.size), c.rc);
        // What a failed call leaves in the buffer is not checked, so callers should not rely on
        // it.
        if (c.platform != nullptr) {
            EXPECT_STREQ(out, c.platform);
        }
    }
    EXPECT_EQ(KESTSystemPlatformGet(nullptr, nullptr, 32), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to parse platform from unique: [kest_powerpc]"));
    EXPECT_TRUE(harness::SyslogContains("failed to get unique from /tmp/d.conf errno=[0x2000 file_get_key_value:"));
}

TEST(SystemFacts, PatchFileNames)
{
    char table[9][KEST_PATCH_FILE_NAME_LEN];
    memset(table, 'Z', sizeof table);
    int count = 0;
    // The size is given in bytes, not rows. There is room for nine names, and the rows after the
    // fourth must stay as they were.
    ASSERT_EQ(KESTSystemPatchFileGet(table, sizeof table, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(table[0], "zImage");
    EXPECT_STREQ(table[1], "rd.bin");
    EXPECT_STREQ(table[2], "updater");
    EXPECT_STREQ(table[3], "VERSION");
    EXPECT_EQ(table[4][0], 'Z'); // 256 bytes and not one more

    char one[2][KEST_PATCH_FILE_NAME_LEN];
    memset(one, 'Z', sizeof one);
    count = 0;
    ASSERT_EQ(KESTSystemPatchFileGet(one, KEST_PATCH_FILE_NAME_LEN, &count), 0);
    // The count is the number of names that exist, not the number stored. With room for one row it
    // is still 4, so a caller must not read that many rows from a smaller table.
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(one[0], "zImage");
    EXPECT_EQ(one[1][0], 'Z');

    EXPECT_EQ(KESTSystemPatchFileGet(nullptr, 256, &count), -1);
    EXPECT_EQ(KESTSystemPatchFileGet(table, 256, nullptr), -1);
    EXPECT_EQ(KESTSystemPatchFileGet(table, 0, &count), -1);
    EXPECT_TRUE(harness::SyslogContains("system_patch_file_get:"));
    EXPECT_TRUE(harness::SyslogContains("parameter cannot be NULL"));
}

// Only four lines matter, and they are found by their full label in any order. "Cached" must not
// match "SwapCached", which is why one case puts the latter first with a different figure.
TEST(SystemFacts, MemoryOfOldAndCurrentKernels)
{
    struct Case {
        const char *kernel;
        const char *meminfo;
        KESTMEMINFO want;
    } cases[] = {
        {"2.6", "MemTotal:       255356 kB\n"
                "MemFree:         17044 kB\n"
                "Buffers:         38880 kB\n"
                "Cached:         105380 kB\n"
                "SwapCached:          0 kB\n",
         {255356, 17044, 38880, 105380}},
        {"5.x", "MemTotal:       16318976 kB\n"
                "MemFree:         1630264 kB\n"
                "MemAvailable:    9871112 kB\n"
                "Buffers:          620304 kB\n"
                "Cached:          7482764 kB\n"
                "SwapCached:        10736 kB\n"
                "Active:          8011960 kB\n",
         {16318976, 1630264, 620304, 7482764}},
        // A missing line leaves its figure at 0, not at what the record held.
        {"no buffers", "SwapCached: 5 kB\nCached: 7 kB\nMemTotal: 3 kB\nMemFree: 2 kB\n", {3, 2, 0, 7}},
        {"huge", "MemTotal: 8589934592 kB\n", {0xFFFFFFFFu, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kernel);
        std::string fixture = std::string("/tmp/meminfo-") + c.kernel;
        harness::WriteFile(fixture, c.meminfo);
        // The getter takes no path, so the fixture has to stand in for the real file.
        harness::MountOver(fixture, "/proc/meminfo");
        KESTMEMINFO info;
        // Starts the record with garbage, so a field the getter forgets to set cannot pass as 0.
        memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(KESTSystemMemInfoGet(&info), 0);
        // In the "huge" case 8589934592 is 2 to the power 33. Cut to 32 bits it would read 0, so
        // the figure is held at the largest 32-bit value instead.
        EXPECT_EQ(info.ulTotal, c.want.ulTotal);
        EXPECT_EQ(info.ulFree, c.want.ulFree);
        EXPECT_EQ(info.ulBuffers, c.want.ulBuffers);
        EXPECT_EQ(info.ulCached, c.want.ulCached);
    }
    EXPECT_EQ(KESTSystemMemInfoGet(nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("system_mem_info_get:"));
    EXPECT_TRUE(harness::SyslogContains("Bad parameters"));
}
