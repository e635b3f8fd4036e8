// The installer killed just before a flash operation (as by a power cut), then
// run again: the rerun ends with the new images and exit 0, and a rerun whose
// own install fails after its writing ends on the original images; never
// damaged images reported good. KEST_KILL_POINTS sets how many kill points
// each sweep tries, spread over every flash operation of the run ("all": each
// one).
//
// ChangedUpdate: the update killed is then replaced by another build's, as the
// user interface does when it downloads the update again; the killed run's
// baseline lives outside the update folder and is put back first.
#include <csignal>
#include <ctime>
#include <random>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "appliance.h"
#include "kest/updt_main.h"

using appliance::Layout;
using appliance::kUpd;

namespace {

const char kFailWrites[] = "write 1\nwrite 2\nwrite 3\n";  // the first partition written fails all three attempts

struct Sweep {
    const char *name;
    Layout layout;
    bool moves;          // the kernel outgrows its partition, the ram disk and libraries move without images
    const char *faults;  // of the killed run: "" or kFailWrites, so that kills land in its rollback too
};

const Sweep kSweeps[] = {
    {"MovesKilledWhileWriting", Layout::kOther, true, ""},
    {"MovesKilledWhileRollingBack", Layout::kOther, true, kFailWrites},
    {"QuorinKilledWhileWriting", Layout::kQuorin, false, ""},
    {"QuorinKilledWhileRollingBack", Layout::kQuorin, false, kFailWrites},
};

void PrintTo(const Sweep &sw, std::ostream *os)
{
    *os << sw.name;
}

// The kill points of a run of `calls` flash operations, 1-based.
std::vector<int> KillPoints(int calls)
{
    const char *env = std::getenv("KEST_KILL_POINTS");
    int n = env == nullptr ? 4 : std::string(env) == "all" ? calls : std::atoi(env);
    n = std::max(1, std::min(n, calls));
    std::vector<int> points;
    for (int i = 0; i < n; ++i)
        points.push_back(1 + int(int64_t(i) * (calls - 1) / std::max(1, n - 1)));
    return points;
}

// The updater in a child process: its exit code, or minus the signal that ended it.
int RunUpdater(const std::string &faults)
{
    harness::WriteFile(KPLAT_DIR "/mtd_faults", faults);
    unlink(KPLAT_DIR "/mtd.calls");
    pid_t pid = fork();
    if (pid == 0) {
        std::string argv0 = kUpd + "/updater";
        char *argv[] = {argv0.data(), nullptr};
        _exit(UPDTMain(1, argv) & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

// The flash and the update directory saved under dir, and put back from it;
// what a run staged on the volume goes.
// The flash, the update directory and the saved partitions saved under dir,
// and put back from it; what a run staged on the volume goes.
void Save(const std::string &dir)
{
    updtest::Run("rm -rf " + dir + " && mkdir -p " + dir + "/dev && cp -a /dev/mtd[0-9]* " + dir +
                 "/dev/ && cp -a '" + kUpd + "' " + dir + "/upd && { [ ! -e " UPDT_SAVED_DIR " ] || cp -a " UPDT_SAVED_DIR
                 " " + dir + "/saved; }");
}

void Restore(const std::string &dir)
{
    updtest::Run("rm -rf /dev/mtd[0-9]* '" + kUpd + "' " UPDT_SAVED_DIR " /volume1/" UPDT_STAGED_TAR
                 " /volume1/" UPDT_STAGED_TGZ " /volume1/" UPDT_STAGED_PACKAGES " " UPDT_MIGRATION_DIR
                 " && cp -a " + dir + "/dev/. /dev/ && cp -a " + dir + "/upd '" + kUpd + "' && { [ ! -e " + dir +
                 "/saved ] || cp -a " + dir + "/saved " UPDT_SAVED_DIR "; }");
}

const std::string kSavedMark = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR ".unfinished";

// The rerun's archive is cut once the analysis has checked the update (the
// boot-loader script runs in between): its install fails after its writing,
// in the copy phase (26), and its rollback has to put the original flash back.
void FailOwnInstall()
{
    harness::WriteFile(kUpd + "/uboot_do_upd.sh", "truncate -s 100000 " UPDT_ARCHIVE_NAME "\n");
}

int CallCount()
{
    return int(flashtest::MtdCalls().size());
}

class FlashKill : public testing::TestWithParam<Sweep> {};

}  // namespace

TEST_P(FlashKill, RerunEndsNewOrOriginal)
{
    const Sweep &sw = GetParam();
    appliance::MakeUnit({sw.layout});
    appliance::UpdateOptions update;
    update.kernelTooBig = update.noRdNoLib = sw.moves;
    appliance::MakeUpdate(sw.layout, update);
    Save("/tmp/pristine");
    const auto original = mtdfix::Snapshot();

    // The new flash, and the operations of the run to be killed.
    ASSERT_EQ(RunUpdater(""), 0);
    const auto updated = mtdfix::Snapshot();
    ASSERT_NE(updated, original);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater(sw.faults), *sw.faults == '\0' ? 0 : 20);
    ASSERT_EQ(mtdfix::Snapshot(), *sw.faults == '\0' ? updated : original);
    const int calls = CallCount();
    ASSERT_GT(calls, 20);

    int wrong = 0, reruns = 0;
    for (int k : KillPoints(calls)) {
        SCOPED_TRACE("killed before flash operation " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n" + sw.faults), -SIGKILL);
        Save("/tmp/killed");
        // A plain rerun installs the update.
        const int plain = RunUpdater("");
        const bool plainGood = plain == 0 && mtdfix::Snapshot() == updated;
        EXPECT_TRUE(plainGood) << "plain rerun: exit " << plain;
        EXPECT_FALSE(harness::Exists(kSavedMark));
        // A rerun whose own install fails puts the original flash back.
        Restore("/tmp/killed");
        FailOwnInstall();
        const int failing = RunUpdater("");
        const bool failingGood = failing == 26 && mtdfix::Snapshot() == original;
        EXPECT_TRUE(failingGood) << "failing rerun: exit " << failing;
        EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR));
        wrong += !plainGood + !failingGood;
        reruns += 2;
    }
    printf("%s: %d kill points of %d flash operations, %d of %d reruns ended wrong\n", sw.name, reruns / 2, calls,
           wrong, reruns);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, FlashKill, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep> &i) { return std::string(i.param.name); });

namespace {

// The two ways the user interface brings another update after a killed run.
enum class Replace { kCopiedOver, kMadeAnew };

// A moving update killed before one of its flash requests, then another
// build's update brought: a plain rerun installs that update; a failing one
// (its archive cut, so that its copy phase fails: 26) puts the original flash
// back. Kill points: one drawn with a seed that changes from run to run
// (KEST_KILL_SEED repeats one), or KEST_KILL_POINTS spread evenly ("all":
// every request).
void ChangedUpdateSweep(Replace how, bool fFailing)
{
    appliance::MakeUnit({Layout::kOther});
    // Another build that writes the kernel and leaves the partitions that the
    // moving update shifts where its plan finds them.
    appliance::UpdateOptions other;
    other.noRdNoLib = true;
    other.version["buildnumber"] = "3000";
    appliance::MakeUpdate(Layout::kOther, other);
    updtest::Run("rm -rf /tmp/other && cp -a '" + kUpd + "' /tmp/other");
    if (fFailing)
        updtest::Run("truncate -s 100000 /tmp/other/" UPDT_ARCHIVE_NAME);
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
    const auto original = mtdfix::Snapshot();

    auto bring = [how] {
        if (how == Replace::kMadeAnew)
            updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/other '" + kUpd + "'");
        else
            updtest::Run("cp -a /tmp/other/. '" + kUpd + "/'");
    };
    // What the other update makes of the unit, and the requests of the moving one.
    auto expected = original;
    if (!fFailing) {
        bring();
        ASSERT_EQ(RunUpdater(""), 0);
        expected = mtdfix::Snapshot();
        ASSERT_NE(expected, original);
        Restore("/tmp/pristine");
    }
    ASSERT_EQ(RunUpdater(""), 0);
    const int calls = CallCount();
    ASSERT_GT(calls, 20);

    std::vector<int> points;
    if (std::getenv("KEST_KILL_POINTS") != nullptr) {
        points = KillPoints(calls);
    } else {
        const char *seedEnv = std::getenv("KEST_KILL_SEED");
        const unsigned seed = seedEnv != nullptr ? unsigned(std::atol(seedEnv)) : unsigned(time(nullptr));
        printf("kill point drawn with KEST_KILL_SEED=%u\n", seed);
        points.push_back(1 + int(std::mt19937(seed)() % unsigned(calls)));
    }
    int right = 0, wrongExit0 = 0;
    for (int k : points) {
        SCOPED_TRACE("killed before flash request " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        bring();
        const int code = RunUpdater("");
        const bool bytesRight = mtdfix::Snapshot() == expected;
        EXPECT_TRUE(code == (fFailing ? 26 : 0) && bytesRight) << "rerun: exit " << code;
        EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR));
        right += code == (fFailing ? 26 : 0) && bytesRight;
        wrongExit0 += code == 0 && !bytesRight;
    }
    printf("%s, %s reruns: %zu kill points of %d flash requests: %d right, %d exit 0 on wrong bytes\n",
           how == Replace::kMadeAnew ? "folder made anew" : "files copied over", fFailing ? "failing" : "plain",
           points.size(), calls, right, wrongExit0);
}

}  // namespace

TEST(ChangedUpdate, FilesCopiedOverThenPlainRerun)
{
    ChangedUpdateSweep(Replace::kCopiedOver, false);
}

TEST(ChangedUpdate, FilesCopiedOverThenFailingRerun)
{
    ChangedUpdateSweep(Replace::kCopiedOver, true);
}

TEST(ChangedUpdate, FolderMadeAnewThenPlainRerun)
{
    ChangedUpdateSweep(Replace::kMadeAnew, false);
}

TEST(ChangedUpdate, FolderMadeAnewThenFailingRerun)
{
    ChangedUpdateSweep(Replace::kMadeAnew, true);
}
