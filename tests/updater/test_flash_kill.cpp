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
#include <filesystem>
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

namespace {

// What the unit boots from, wherever each partition lies: per entry of the
// FIS directory, the data of its device (as long as the entry says), or a
// note where the device and its entry disagree or entries share flash. The
// directory's own bytes (which hold the places) are left out.
std::map<std::string, std::string> Booted(Layout l)
{
    const mtdfix::Flash f = appliance::UnitFlash(l);
    const std::string dir = harness::ReadFile(f.Path(f.parts.size() - 1));
    std::map<std::string, std::string> out;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t off = 0; off + 256 <= dir.size() && uint8_t(dir[off]) != 0xFF; off += 256) {
        const std::string name(dir.c_str() + off, strnlen(dir.c_str() + off, 16));
        const uint32_t base = mtdfix::GetBe32(dir, off + 16), size = mtdfix::GetBe32(dir, off + 24),
                       len = mtdfix::GetBe32(dir, off + 32);
        const size_t i = f.Index(name);
        if (i == size_t(-1)) {
            out[name] = "no device";
            continue;
        }
        const std::string bytes = harness::ReadFile(f.Path(i));
        const std::string state = harness::ReadFile(f.Path(i) + ".mtdsim");
        const unsigned long start = strtoul(state.c_str() + strlen("start="), nullptr, 0);
        for (const auto &[a, b] : ranges)
            if (base < b && a < uint64_t(base) + size)
                out["overlap"] = "entries share flash";
        ranges.push_back({base, uint64_t(base) + size});
        if (start != base || bytes.size() != size || len > size)
            out[name] = "device and entry disagree";
        else
            out[name] = i + 1 == f.parts.size() ? "directory" : appliance::Short(bytes.substr(0, len));
    }
    return out;
}

// The index (1-based) of the n-th flash request "<op> <device>" of the last run.
int RequestIndex(const std::string &request, int n = 1)
{
    const auto calls = flashtest::MtdCalls();
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i] == request && --n == 0)
            return int(i) + 1;
    return 0;
}

const char kRecovery[] = "the flash needs recovery";

// An "other" unit, another build's update (the kernel only) in /tmp/other,
// and the moving update in the update folder, all saved as /tmp/pristine.
void MovingThenOther()
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions other;
    other.noRdNoLib = true;
    other.version["buildnumber"] = "3000";
    appliance::MakeUpdate(Layout::kOther, other);
    updtest::Run("rm -rf /tmp/other && cp -a '" + kUpd + "' /tmp/other");
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
}

// How a rerun brings its update after the killed run's baseline was lost.
enum class Next { kSame, kMadeAnew, kCopiedOver };

struct LostCase {
    const char *name;
    Next next;
};

void PrintTo(const LostCase &c, std::ostream *os)
{
    *os << c.name;
}

class LostBaseline : public testing::TestWithParam<LostCase> {};

}  // namespace

// The moving update killed before one of its flash requests, its baseline
// then lost (a power cut where it lived in the ram disk, or removed by hand),
// and a rerun of the same update or of another build's (brought in a fresh
// folder or copied over the old one): the rerun ends on the right data with
// exit 0, or refuses with the recovery code before writing; never 0 over
// wrong data. KEST_KILL_POINTS spreads the kill points ("all": every request).
TEST_P(LostBaseline, RerunEndsRightOrNeedsRecovery)
{
    const LostCase &c = GetParam();
    MovingThenOther();

    auto bring = [&c] {
        if (c.next == Next::kMadeAnew)
            updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/other '" + kUpd + "'");
        else if (c.next == Next::kCopiedOver)
            updtest::Run("cp -a /tmp/other/. '" + kUpd + "/'");
    };
    bring();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    ASSERT_EQ(expected.count("overlap"), 0u);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const int calls = CallCount();
    ASSERT_GT(calls, 20);

    std::string outcomes;
    int right = 0, recovery = 0, wrongExit0 = 0;
    for (int k : KillPoints(calls)) {
        SCOPED_TRACE("killed before flash request " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        updtest::Run("rm -rf " UPDT_SAVED_DIR);
        bring();
        const int said = flashtest::LoggedCount(kRecovery);
        const int code = RunUpdater("");
        const bool dataRight = Booted(Layout::kOther) == expected;
        const bool isRight = code == 0 && dataRight;
        const bool isRecovery = code == UPDT_ERR_FLASH_RECOVERY && flashtest::LoggedCount(kRecovery) > said;
        EXPECT_TRUE(isRight || isRecovery) << "rerun: exit " << code;
        right += isRight;
        recovery += isRecovery;
        wrongExit0 += code == 0 && !dataRight;
        outcomes += isRight ? 'E' : isRecovery ? 'R' : code == 0 ? 'X' : '?';
    }
    printf("%s: %zu kill points of %d flash requests: %d right, %d recovery, %d exit 0 on wrong data\n%s\n", c.name,
           outcomes.size(), calls, right, recovery, wrongExit0, outcomes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweeps, LostBaseline,
                         testing::Values(LostCase{"SameUpdate", Next::kSame},
                                         LostCase{"ChangedUpdateInAFreshFolder", Next::kMadeAnew},
                                         LostCase{"ChangedUpdateCopiedOver", Next::kCopiedOver}),
                         [](const testing::TestParamInfo<LostCase> &i) { return std::string(i.param.name); });

// A network install keeps its baseline on the update's volume: its / is the
// ram disk, which a power cut takes with it.
TEST(SavedBaseline, NetworkInstallKeepsItOnTheUpdatesVolume)
{
    appliance::UnitOptions unit;
    unit.netInstall = true;
    appliance::MakeUnit(unit);
    harness::FakeAnswer a;
    a.script = "exit 0";
    harness::InstallFake("/bin/mount", a);
    harness::InstallFake("/bin/umount", a);
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto updated = mtdfix::Snapshot();
    const int erase = RequestIndex("erase /dev/mtd2");
    ASSERT_GT(erase, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater("any " + std::to_string(erase) + " kill\n"), -SIGKILL);
    const std::string saved = "/volume1/" UPDT_VOLUME_SAVED_DIR;
    struct stat st;
    ASSERT_EQ(lstat(saved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0700);
    EXPECT_TRUE(harness::Exists(saved + "/" UPDT_BACKUP_DIR ".unfinished"));
    EXPECT_FALSE(harness::Exists(UPDT_SAVED_DIR));
    // The power cut: the ram disk goes, the volume stays.
    updtest::Run("rm -rf /var/lib");
    EXPECT_EQ(RunUpdater(""), 0);
    EXPECT_EQ(mtdfix::Snapshot(), updated);
    EXPECT_FALSE(harness::Exists(saved + "/" UPDT_BACKUP_DIR));
}

namespace {

// The moving update killed at request k, then the unit's own configuration
// written to kestcfg, then another build's update in a fresh folder: the
// rerun puts back only what the killed run wrote, and kestcfg keeps the new
// bytes (as a run without the kill does).
void KestcfgAfterKill(int k, const std::map<std::string, std::string> &expected, const std::string &cfg)
{
    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    ASSERT_TRUE(harness::Exists(kSavedMark));
    harness::WriteFile("/dev/mtd5", cfg);
    updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/other '" + kUpd + "'");
    EXPECT_EQ(RunUpdater(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
    EXPECT_EQ(harness::ReadFile("/dev/mtd5"), cfg);
}

}  // namespace

TEST(SavedBaseline, PutsBackOnlyWhatItsRunWrote)
{
    MovingThenOther();
    const std::string cfg = mtdfix::Pattern(2 * appliance::kErase, 55);

    // Without a kill: the new kestcfg and the other update.
    harness::WriteFile("/dev/mtd5", cfg);
    updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/other '" + kUpd + "'");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    ASSERT_EQ(harness::ReadFile("/dev/mtd5"), cfg);

    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    // Killed as the kernel is erased, as the moved ram disk is written, and
    // as the vendor data is erased (the moves done).
    const int points[] = {RequestIndex("erase /dev/mtd1"), RequestIndex("write /dev/mtd2"),
                          RequestIndex("erase /dev/mtd4")};
    for (int k : points) {
        SCOPED_TRACE("killed before flash request " + std::to_string(k));
        ASSERT_GT(k, 0);
        KestcfgAfterKill(k, expected, cfg);
    }
}

// The moving update killed, then a full update installed by a run that did
// not see the baseline (a network install has a root of its own), then an
// update without rd.bin and AllLib.tgz: the baseline is stale, moved aside and
// never put back; the run ends as on a unit without one, the full update's
// ram disk, libraries and entries kept. A rerun whose writing fails rolls back
// to what the full update left, not to the older baseline.
TEST(SavedBaseline, StaleOneIsMovedAsideNotPutBack)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions full;
    full.version["buildnumber"] = "2000";
    appliance::MakeUpdate(Layout::kOther, full);
    updtest::Run("rm -rf /tmp/full && cp -a '" + kUpd + "' /tmp/full");
    appliance::UpdateOptions other;
    other.noRdNoLib = true;
    other.version["buildnumber"] = "3000";
    appliance::MakeUpdate(Layout::kOther, other);
    updtest::Run("rm -rf /tmp/other && cp -a '" + kUpd + "' /tmp/other");
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
    auto use = [](const std::string &update) {
        updtest::Run("rm -rf '" + kUpd + "' && cp -a " + update + " '" + kUpd + "'");
    };

    use("/tmp/full");
    ASSERT_EQ(RunUpdater(""), 0);
    use("/tmp/other");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);

    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const int points[] = {RequestIndex("partsize /dev/mtd1"), RequestIndex("erase /dev/mtd4")};
    for (int k : points) {
        SCOPED_TRACE("killed before flash request " + std::to_string(k));
        ASSERT_GT(k, 0);
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        ASSERT_TRUE(harness::Exists(kSavedMark));
        updtest::Run("mv " UPDT_SAVED_DIR " /tmp/hidden");
        use("/tmp/full");
        ASSERT_EQ(RunUpdater(""), 0);
        updtest::Run("rm -rf " UPDT_SAVED_DIR " && mv /tmp/hidden " UPDT_SAVED_DIR);
        const auto afterFull = Booted(Layout::kOther);
        Save("/tmp/afterfull");

        use("/tmp/other");
        const int stale = flashtest::LoggedCount("are stale");
        ASSERT_EQ(RunUpdater(kFailWrites), 20);
        EXPECT_GT(flashtest::LoggedCount("are stale"), stale);
        EXPECT_EQ(Booted(Layout::kOther), afterFull);

        Restore("/tmp/afterfull");
        use("/tmp/other");
        EXPECT_EQ(RunUpdater(""), 0);
        EXPECT_EQ(Booted(Layout::kOther), expected);
        EXPECT_FALSE(harness::Exists(kSavedMark));
    }
}

// The moving update killed while the old data of the partitions it moves is
// held in /tmp (before the first erase and before the last write): the rerun
// ends 0 and leaves none of it there, the killed run's copy included.
TEST(SavedBaseline, HeldDataOfAKilledMoveGoesWithTheRerun)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto calls = flashtest::MtdCalls();
    int firstErase = 0, lastWrite = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (firstErase == 0 && calls[i].rfind("erase ", 0) == 0)
            firstErase = int(i) + 1;
        if (calls[i].rfind("write ", 0) == 0)
            lastWrite = int(i) + 1;
    }
    auto held = [] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/tmp"))
            n += e.path().filename().string().rfind("kest-moved", 0) == 0;
        return n;
    };
    for (int k : {firstErase, lastWrite}) {
        SCOPED_TRACE("killed before flash request " + std::to_string(k));
        ASSERT_GT(k, 0);
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        EXPECT_GT(held(), 0);
        EXPECT_EQ(RunUpdater(""), 0);
        EXPECT_EQ(held(), 0);
    }
}
