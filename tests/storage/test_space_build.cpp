// Space build status files under /tmp/space: names read with this test's
// own pid (a running builder) and with a reaped child's pid (an ended one).
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Checks how KESTSpaceBuildFileGet turns build status files into a chain of SPACE_BUILD records,
// and which files it deletes or leaves in place. Each test writes files whose names carry a pid
// and a number, reads them in one call, and compares the chain and the folder afterwards. The pid
// in the name decides whether a file is kept or removed, while the pid= key inside it is only
// data. The list pointer must be null before each read, and a chain that comes back is freed by
// the test. The last test needs /tmp/space to be absent when it starts.
std::string Running(int n) { return "/tmp/space/space_building_" + std::to_string(getpid()) + "_" + std::to_string(n); }

pid_t DeadPid()
{
    // The child leaves by _exit so that it runs none of the test program's exit handlers and
    // flushes none of its copied output buffers.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Without this wait the child would stay a zombie, and its pid would still count as an
    // existing process.
    waitpid(pid, nullptr, 0);
    return pid;
}

std::string Items(const KLIBSZLIST *l)
{
    std::string s;
    // The separator goes before every item but the first, so an empty list gives "" and a blank
    // inside an item stays visible.
    for (int i = 0; i < l->nItem; ++i) s += std::string(i ? "|" : "") + KLIBCSzListGet(l, i);
    return s;
}

// The record as one line: every field, lists joined by '|'.
std::string Show(const SPACE_BUILD *b)
{
    return "pid=" + std::to_string(b->pid) + " type=" + std::to_string(b->space_type) +
           " dev=" + std::to_string(b->device_type) + " task=" + std::to_string(b->build_task) +
           " step=" + std::to_string(b->step) + " path=" + b->path + " pool=" + b->pool_path +
           " level=" + std::to_string(b->raid_level) + " spare=" + std::to_string(b->is_add_spare) +
           " busy=" + Items(b->building_devices) + " disks=" + Items(b->disks);
}

}  // namespace

TEST(SpaceBuildFile, TextsToRecords)
{
    // These are the longest texts accepted. Later rows add one character, making 257 and 128, and
    // expect no record, so each limit is pinned from both sides.
    const std::string longPath(256, 'p'), longPool(127, 'q');
    const struct {
        const char *what;
        std::string text;
        std::string record;  // "" when the file gives none
    } rows[] = {
        {"every key; empty pieces between commas skipped",
         "pid=77\npath=/volume1\nspace_type=1\ndevice_type=2\nstep=6\nbuild_task=1\nis_add_spare=1\n"
         "pool_path=/dev/md2\nbuilding_devices=/dev/md2\ndisks=,/dev/sda,,/dev/sdb\nraid_level=4\n",
         "pid=77 type=1 dev=2 task=1 step=6 path=/volume1 pool=/dev/md2 level=4 spare=1 busy=/dev/md2 "
         "disks=/dev/sda|/dev/sdb"},
        {"missing keys stay zero", "path=/volume2\n",
         "pid=0 type=0 dev=0 task=0 step=0 path=/volume2 pool= level=0 spare=0 busy= disks="},
        {"bad integers read 0; quotes, blanks and comments as in any key file",
         "# builder\n;x=1\n step = abc \npid=12x\nbuild_task=\"3\"\nspace_type=-4\npath = \"/volume 3\"\n"
         "building_devices=/dev/sda /dev/sdb,/dev/md3\n",
         "pid=0 type=-4 dev=0 task=3 step=0 path=/volume 3 pool= level=0 spare=0 "
         "busy=/dev/sda /dev/sdb|/dev/md3 disks="},
        {"longest texts that fit", "path=" + longPath + "\npool_path=" + longPool + "\n",
         "pid=0 type=0 dev=0 task=0 step=0 path=" + longPath + " pool=" + longPool +
             " level=0 spare=0 busy= disks="},
        {"path one too long: no record", "path=" + longPath + "x\nstep=2\n", ""},
        {"pool_path one too long: no record", "pool_path=" + longPool + "x\n", ""},
        {"empty file: no record (a builder that just made it)", "", ""},
        {"no wanted key: no record", "other=1\n", ""},
    };
    for (const auto &r : rows) {
        harness::WriteFile(Running(1), r.text);
        SPACE_BUILD *list = nullptr;
        // The call returns 0 even when the file gives no record, so only the null list tells the
        // two cases apart.
        ASSERT_EQ(KESTSpaceBuildFileGet(&list), 0) << r.what;
        if (r.record.empty()) {
            EXPECT_EQ(list, nullptr) << r.what;
        } else {
            ASSERT_NE(list, nullptr) << r.what;
            // The first row shows pid=77 although the file name holds this process's pid: the
            // field comes from the text.
            EXPECT_EQ(Show(list), r.record) << r.what;
            EXPECT_EQ(list->next, nullptr) << r.what;
        }
        KESTSpaceBuildFileObjectFree(list);
        EXPECT_TRUE(harness::Exists(Running(1))) << r.what;  // a running builder's file stays
    }
    // The text stops at "errno=", so the error number itself is not pinned.
    EXPECT_TRUE(harness::SyslogContains("Failed to alloc open " + Running(1) + ", errno="));
    EXPECT_EQ(SyslogPriorityOf("Failed to alloc open"), LOG_DEBUG);
}

TEST(SpaceBuildFile, ChainIsFirstThenTheOthersNewestFirst)
{
    // The step equals the number in the name, so each record tells which file it came from.
    for (int n = 1; n <= 3; ++n) harness::WriteFile(Running(n), "step=" + std::to_string(n) + "\n");
    // The order the directory gives, which the chain follows.
    std::vector<int> read;
    DIR *d = opendir("/tmp/space");
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Only the last character is read, so the file numbers must stay single digits.
        if (name.rfind("space_building_", 0) == 0) read.push_back(name.back() - '0');
    }
    closedir(d);
    // The expected chain below indexes read[0] to read[2], so a wrong count must stop the test
    // here.
    ASSERT_EQ(read.size(), 3u);
    SPACE_BUILD *list = nullptr;
    ASSERT_EQ(KESTSpaceBuildFileGet(&list), 0);
    std::vector<int> got;
    for (SPACE_BUILD *b = list; b != nullptr; b = b->next) got.push_back(b->step);
    // The first record stays at the head and each later one goes right behind it. Files read as 2,
    // 3, 1 chain as 2, then 2 3, then 2 1 3.
    EXPECT_EQ(got, (std::vector<int>{read[0], read[2], read[1]}));
    KESTSpaceBuildFileObjectFree(list);

    // A list handed in must be empty.
    ResetErr();
    SPACE_BUILD *held = KESTSpaceBuildFileObjectAlloc();
    ASSERT_NE(held, nullptr);
    // The refused record still belongs to the test, which frees it below.
    EXPECT_EQ(KESTSpaceBuildFileGet(&held), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTSpaceBuildFileGet(nullptr), -1);
    KESTSpaceBuildFileObjectFree(held);
    KESTSpaceBuildFileObjectFree(nullptr);
}

TEST(SpaceBuildFile, EndedBuildersFilesGoAndOddNamesStay)
{
    const std::string dead = std::to_string(DeadPid());
    const std::string stale = "/tmp/space/space_building_" + dead + "_4";
    // Text after the number does not protect a file: this name is still taken as a status file and
    // removed.
    const std::string staleSuffix = "/tmp/space/space_building_" + dead + "_4.tmp";
    harness::WriteFile(stale, "path=/volume9\n");
    harness::WriteFile(staleSuffix, "path=/volume9\n");
    // Not build status files, or too long to name whole: neither read nor deleted.
    const std::vector<std::string> odd = {
        "/tmp/space/space_building_x_1",          "/tmp/space/space_building_-" + dead + "_1",
        "/tmp/space/space_building_+" + dead + "_1", "/tmp/space/space_building_0_1",
        "/tmp/space/space_building_" + dead,       "/tmp/space/space_building_" + dead + "_",
        "/tmp/space/space_building_" + dead + "_-1", "/tmp/space/other_" + dead + "_1",
        "/tmp/space/space_building_" + dead + "_1" + std::string(40, 'z'),
    };
    // The content would make a valid record, so only the name can keep these files out. A plain
    // strtol would accept the signed pids.
    for (const auto &f : odd) harness::WriteFile(f, "path=/volume8\n");
    SPACE_BUILD *list = nullptr;
    ASSERT_EQ(KESTSpaceBuildFileGet(&list), 0);
    // The stale files hold a usable path, yet an ended builder gives no record.
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(harness::Exists(stale));
    EXPECT_FALSE(harness::Exists(staleSuffix));
    for (const auto &f : odd) EXPECT_TRUE(harness::Exists(f)) << f;
}

TEST(SpaceBuildFile, MissingOrForeignFolder)
{
    SPACE_BUILD *list = nullptr;
    ASSERT_FALSE(harness::Exists("/tmp/space"));
    // A missing folder counts as no builds, not as an error.
    EXPECT_EQ(KESTSpaceBuildFileGet(&list), 0);
    EXPECT_EQ(list, nullptr);

    // Another user's folder, or a link in its place: its files are not read,
    // and it goes aside (kept) so that the next build makes a fresh folder.
    harness::WriteFile(Running(1), "path=/volume1\n");
    // Giving the folder to another user needs root. The file inside has a live pid and a valid
    // path, so only the folder's owner can keep it from being read.
    ASSERT_EQ(chown("/tmp/space", 1000, 1000), 0);
    EXPECT_EQ(KESTSpaceBuildFileGet(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(harness::Exists("/tmp/space"));
    EXPECT_TRUE(harness::SyslogContains("/tmp/space was not a folder of root, moved aside to /tmp/space."));

    // sizeof counts the closing null, so 12 - 1 = 11 characters are cut, leaving the bare file
    // name.
    harness::WriteFile("/tmp/real/" + Running(1).substr(sizeof "/tmp/space/" - 1), "path=/volume1\n");
    // symlink fails if the name exists, so this relies on the foreign folder having been moved
    // aside above.
    ASSERT_EQ(symlink("/tmp/real", "/tmp/space"), 0);
    EXPECT_EQ(KESTSpaceBuildFileGet(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_FALSE(harness::Exists("/tmp/space"));
}
