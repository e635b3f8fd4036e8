// The installer killed just before a flash operation (as by a power cut), then
// run again: the rerun ends with the new images and exit 0, and a rerun whose
// own writing fails ends on the original images; never damaged images
// reported good. KEST_KILL_POINTS sets how many kill points each sweep tries,
// spread over every flash operation of the run ("all": each one).
#include <csignal>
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
void Save(const std::string &dir)
{
    updtest::Run("rm -rf " + dir + " && mkdir -p " + dir + "/dev && cp -a /dev/mtd[0-9]* " + dir +
                 "/dev/ && cp -a '" + kUpd + "' " + dir + "/upd");
}

void Restore(const std::string &dir)
{
    updtest::Run("rm -rf /dev/mtd[0-9]* '" + kUpd + "' /volume1/" UPDT_STAGED_TAR " /volume1/" UPDT_STAGED_TGZ
                 " /volume1/" UPDT_STAGED_PACKAGES " " UPDT_MIGRATION_DIR " && cp -a " + dir + "/dev/. /dev/ && cp -a " +
                 dir + "/upd '" + kUpd + "'");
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
        EXPECT_FALSE(harness::Exists(kUpd + "/" UPDT_BACKUP_DIR ".unfinished"));
        // A rerun whose own writing fails puts the original flash back.
        Restore("/tmp/killed");
        const int failing = RunUpdater(kFailWrites);
        const bool failingGood = failing == 20 && mtdfix::Snapshot() == original;
        EXPECT_TRUE(failingGood) << "failing rerun: exit " << failing;
        EXPECT_FALSE(harness::Exists(kUpd + "/" UPDT_BACKUP_DIR));
        wrong += !plainGood + !failingGood;
        reruns += 2;
    }
    printf("%s: %d kill points of %d flash operations, %d of %d reruns ended wrong\n", sw.name, reruns / 2, calls,
           wrong, reruns);
}

INSTANTIATE_TEST_SUITE_P(Sweeps, FlashKill, testing::ValuesIn(kSweeps),
                         [](const testing::TestParamInfo<Sweep> &i) { return std::string(i.param.name); });
