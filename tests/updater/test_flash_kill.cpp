// The installer killed just before a flash operation (as by a power cut), then
// run again: the rerun ends with the new images and exit 0, and a rerun whose
// own install fails after its writing ends on the original images; never
// damaged images reported good. KEST_KILL_POINTS sets how many kill points
// each sweep tries, spread over every flash operation of the run ("all": each
// one).
//
// ChangedUpdate: the update killed is then replaced by another build's, as the
// user interface does when it downloads the update again; the killed run's
// baseline lives outside the update folder, and its run is completed first.
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <cstdlib>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
std::vector<int> KillPoints(int calls, int byDefault = 4)
{
    const char *env = std::getenv("KEST_KILL_POINTS");
    int n = env == nullptr ? byDefault : std::string(env) == "all" ? calls : std::atoi(env);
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

// The flash (with the cells no partition covers), the update directory and
// the saved partitions saved under dir, and put back from it; what a run
// staged on the volume goes.
void Save(const std::string &dir)
{
    updtest::Run("rm -rf " + dir + " && mkdir -p " + dir + "/dev && cp -a /dev/mtd[0-9]* " + dir +
                 "/dev/ && { [ ! -e /dev/mtd.cells ] || cp -a /dev/mtd.cells " + dir +
                 "/dev/; } && cp -a '" + kUpd + "' " + dir + "/upd && { [ ! -e " UPDT_SAVED_DIR " ] || cp -a " UPDT_SAVED_DIR
                 " " + dir + "/saved; }");
}

void Restore(const std::string &dir)
{
    updtest::Run("rm -rf /dev/mtd[0-9]* /dev/mtd.cells '" + kUpd + "' " UPDT_SAVED_DIR " /volume1/" UPDT_STAGED_TAR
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

// The flash a rerun finds after recovering from the killed run saved under
// dir: that run completed (its baseline marked, its journal without a turn
// back), or the original flash (no baseline: nothing changed; or the rollback
// finished).
bool KilledRunCompletes(const std::string &dir)
{
    const std::string saved = dir + "/saved/" UPDT_BACKUP_DIR;
    return harness::Exists(saved + ".unfinished") &&
           harness::ReadFile(saved + "/journal").find("rollback\n") == std::string::npos;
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
        // A rerun whose own install fails puts back the flash it found once
        // the killed run was completed or rolled back.
        Restore("/tmp/killed");
        FailOwnInstall();
        const int failing = RunUpdater("");
        const bool failingGood =
            failing == 26 && mtdfix::Snapshot() == (KilledRunCompletes("/tmp/killed") ? updated : original);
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
// build's update brought: a plain rerun completes the killed run and installs
// that update over it; a failing one (its archive cut, so that its copy phase
// fails: 26) puts back the flash the completed run left (or the original one
// when the killed run changed nothing yet). Kill points: one drawn with a seed that changes from run to run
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
    // What the other update makes of the unit, before and after the moving
    // one (which completes a killed moving run first), and the requests of
    // the moving one.
    auto otherOnOriginal = original;
    if (!fFailing) {
        bring();
        ASSERT_EQ(RunUpdater(""), 0);
        otherOnOriginal = mtdfix::Snapshot();
        ASSERT_NE(otherOnOriginal, original);
        Restore("/tmp/pristine");
    }
    ASSERT_EQ(RunUpdater(""), 0);
    const int calls = CallCount();
    const auto moved = mtdfix::Snapshot();
    auto otherOnMoved = moved;
    if (!fFailing) {
        Save("/tmp/moved");
        bring();
        ASSERT_EQ(RunUpdater(""), 0);
        otherOnMoved = mtdfix::Snapshot();
        Restore("/tmp/moved");
    }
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
        const bool completes = harness::Exists(kSavedMark) &&
                               harness::ReadFile(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/journal").find("rollback\n") ==
                                   std::string::npos;
        const auto &expected = completes ? otherOnMoved : otherOnOriginal;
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
// update without rd.bin and AllLib.tgz: the flash holds neither what the
// killed run's record says nor its old content, so the run refuses with the
// recovery failure and writes nothing, the baseline set aside (never put
// back). The next run goes by the directory, which is consistent: a failing
// one rolls back to what the full update left, a plain one installs.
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
    // Killed before its first change: a run without the baseline can still
    // install over it (once a partition is resized or erased, the devices or
    // the directory refuse it).
    const int points[] = {RequestIndex("partsize /dev/mtd1")};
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

        use("/tmp/other");
        const int said = flashtest::LoggedCount(kRecovery);
        ASSERT_EQ(RunUpdater(""), UPDT_ERR_FLASH_RECOVERY);
        EXPECT_GT(flashtest::LoggedCount(kRecovery), said);
        EXPECT_EQ(Booted(Layout::kOther), afterFull);
        EXPECT_FALSE(harness::Exists(kSavedMark));

        ASSERT_EQ(RunUpdater(kFailWrites), 20);
        EXPECT_EQ(Booted(Layout::kOther), afterFull);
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

namespace {

// The run's record of a moving update killed at its erase of the ram disk's
// new place: the plan gives each partition it writes or moves its old and new
// place and the MD5 of its saved old content and of its new data; the journal
// holds one line per operation begun or ended, root's own, outside the mark.
std::string Md5Of(const std::string &path)
{
    const std::string data = harness::ReadFile(path);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
    char hex[33] = "";
    for (unsigned i = 0; i < n && i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

// An "other" unit and the moving update, saved as /tmp/pristine.
void MakeMoving()
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    Save("/tmp/pristine");
}

}  // namespace

TEST(FlashJournal, PlanAndRecordsOfAKilledRun)
{
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const int k = RequestIndex("erase /dev/mtd2");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);

    const std::string dir = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR;
    EXPECT_EQ(harness::ReadFile(dir + "/journal"), "begin write zImage\nend write zImage\nbegin write rd.gz\n");
    struct stat st;
    ASSERT_EQ(lstat((dir + "/journal").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0600);
    EXPECT_EQ(harness::ReadFile(kSavedMark).find("journal"), std::string::npos);

    // zImage grows by a block; the ram disk moves up by one and gives it; the
    // vendor data is written in place.
    const std::string plan = harness::ReadFile(dir + "/plan");
    const uint32_t E = appliance::kErase;
    struct Row {
        const char *name;
        uint32_t start, size, datalen;
    } rows[] = {{"zImage", 4 * E, 9 * E, 8 * E + 1}, {"rd.gz", 13 * E, 15 * E, 9 * E}, {"vendor", 36 * E, 2 * E, 2 * E}};
    std::string want = "plan 2\n";
    for (const Row &r : rows)
        want += std::to_string(r.start) + " " + std::to_string(r.size) + " " + std::to_string(r.datalen) + " " +
                Md5Of(dir + "/mtd_" + r.name) + " " + Md5Of(dir + "/new_" + r.name) + " " + r.name + "\n";
    EXPECT_EQ(plan, want);
    EXPECT_EQ(harness::ReadFile(dir + "/new_zImage"), harness::ReadFile(kUpd + "/zImage"));
    // The directory shows the partition being rewritten as inconsistent.
    int count = 0;
    const auto fis = flashtest::ReadFis("/dev/mtd7", &count);
    for (int i = 0; i < count; ++i) {
        const std::string name(reinterpret_cast<const char *>(fis.data()) + 256 * i);
        const uint32_t len = mtdfix::GetBe32(std::string(fis.begin(), fis.end()), size_t(256 * i + 32));
        EXPECT_EQ(len == 0xFFFFFFFFu, name == "rd.gz") << name;
    }
}

namespace {

// How a sweep kills the moving update and what the rerun finds.
struct JournalCase {
    const char *name;
    bool tear;    // a power cut in the middle of a write or an erase (only those requests are points)
    bool lose;    // the baseline (and its journal) lost before the rerun
    bool reboot;  // the devices laid out from the directory again before the rerun
};

void PrintTo(const JournalCase &c, std::ostream *os)
{
    *os << c.name;
}

class JournalSweep : public testing::TestWithParam<JournalCase> {};

// Of the requests of the last run, those a cut can tear (writes and erases),
// or all.
std::vector<int> Requests(bool fTearable)
{
    std::vector<int> out;
    const auto calls = flashtest::MtdCalls();
    for (size_t i = 0; i < calls.size(); ++i)
        if (!fTearable || calls[i].rfind("write ", 0) == 0 || calls[i].rfind("erase ", 0) == 0)
            out.push_back(int(i) + 1);
    return out;
}

}  // namespace

// The moving update cut at its flash requests (killed before one, or torn in
// the middle of a write or an erase), then run again, with its journal, with
// it lost, with the devices laid out from the directory by a reboot: the rerun
// ends exact (exit 0, every partition and entry as a run without the cut), or
// with the journal lost refuses with the recovery failure and its message;
// never 0 over wrong bytes. KEST_KILL_POINTS spreads the points ("all": each).
TEST_P(JournalSweep, RerunEndsExactOrNeedsRecovery)
{
    const JournalCase &c = GetParam();
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    const std::vector<int> requests = Requests(c.tear);
    const int calls = CallCount();
    ASSERT_GT(requests.size(), 5u);

    std::string outcomes;
    int exact = 0, recovery = 0, wrongExit0 = 0;
    for (int idx : KillPoints(int(requests.size()))) {
        const int k = requests[size_t(idx - 1)];
        SCOPED_TRACE("cut at flash request " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + (c.tear ? " tear\n" : " kill\n")), -SIGKILL);
        if (c.lose)
            updtest::Run("rm -rf " UPDT_SAVED_DIR);
        if (c.reboot)
            mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
        const int said = flashtest::LoggedCount(kRecovery);
        unlink(UPDT_MESSAGE_FILE);
        const int code = RunUpdater("");
        const bool right = Booted(Layout::kOther) == expected;
        const bool isExact = code == 0 && right;
        const bool isRecovery = code == UPDT_ERR_FLASH_RECOVERY && flashtest::LoggedCount(kRecovery) > said &&
                                harness::ReadFile(UPDT_MESSAGE_FILE).find("The flash needs recovery") !=
                                    std::string::npos;
        if (c.lose)
            EXPECT_TRUE(isExact || isRecovery) << "rerun: exit " << code;
        else
            EXPECT_TRUE(isExact) << "rerun: exit " << code;
        exact += isExact;
        recovery += isRecovery;
        wrongExit0 += code == 0 && !right;
        outcomes += isExact ? 'E' : isRecovery ? 'R' : code == 0 ? 'X' : '?';
    }
    printf("%s: %zu points of %d flash requests: %d exact, %d recovery (code 18), %d exit 0 on wrong bytes\n%s\n",
           c.name, outcomes.size(), calls, exact, recovery, wrongExit0, outcomes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sweeps, JournalSweep,
                         testing::Values(JournalCase{"JournalKept", false, false, false},
                                         JournalCase{"JournalKeptReboot", false, false, true},
                                         JournalCase{"JournalLostReboot", false, true, true},
                                         JournalCase{"HalfProgrammed", true, false, false},
                                         JournalCase{"HalfProgrammedReboot", true, false, true},
                                         JournalCase{"HalfProgrammedLostReboot", true, true, true}),
                         [](const testing::TestParamInfo<JournalCase> &i) { return std::string(i.param.name); });

namespace {

// An update of the given build made in the update folder and copied to copy.
void MakeUpdateAs(appliance::UpdateOptions o, const char *szBuild, const std::string &copy)
{
    o.version["buildnumber"] = szBuild;
    appliance::MakeUpdate(Layout::kOther, o);
    updtest::Run("rm -rf " + copy + " && cp -a '" + kUpd + "' " + copy);
}

// The update folder made the copy of an update again.
void Use(const std::string &update)
{
    updtest::Run("rm -rf '" + kUpd + "' && cp -a " + update + " '" + kUpd + "'");
}

}  // namespace

// A full update U3 killed, then the same U3 run by an install that does not
// see the killed run's baseline (a network install keeps its own), then an
// update U2 without rd.bin and AllLib.tgz: the ram disk and the libraries stay
// U3's, as after U3 and U2 without the kill; the baseline never puts older
// bytes over partitions that hold U3's data. KEST_KILL_POINTS spreads the points.
TEST(FlashJournal, CompletedElsewhereIsNeverPutBack)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions u2;
    u2.noRdNoLib = true;
    MakeUpdateAs(u2, "3000", "/tmp/u2");
    MakeUpdateAs({}, "2000", "/tmp/u3");
    Save("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const int calls = CallCount();
    Use("/tmp/u2");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);

    std::string outcomes;
    int exact = 0, wrongExit0 = 0;
    for (int k : KillPoints(calls, 3)) {
        SCOPED_TRACE("U3 killed before flash request " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        updtest::Run("rm -rf /tmp/hidden && { [ ! -e " UPDT_SAVED_DIR " ] || mv " UPDT_SAVED_DIR " /tmp/hidden; }");
        const int elsewhere = RunUpdater("");  // 0, or 18 once the killed run erased a partition
        EXPECT_TRUE(elsewhere == 0 || elsewhere == UPDT_ERR_FLASH_RECOVERY) << elsewhere;
        updtest::Run("rm -rf " UPDT_SAVED_DIR " && { [ ! -e /tmp/hidden ] || mv /tmp/hidden " UPDT_SAVED_DIR "; }");
        Use("/tmp/u2");
        const int code = RunUpdater("");
        const bool right = Booted(Layout::kOther) == expected;
        EXPECT_TRUE(code == 0 && right) << "U2: exit " << code;
        exact += code == 0 && right;
        wrongExit0 += code == 0 && !right;
        outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : '?';
        outcomes += elsewhere == 0 ? '0' : 'R';  // how the install elsewhere ended
    }
    printf("completed elsewhere: %zu points of %d flash requests: %d exact, %d exit 0 on wrong bytes\n%s\n",
           outcomes.size() / 2, calls, exact, wrongExit0, outcomes.c_str());
}

namespace {

// The baseline left as an older build leaves it: no journal, and no plan
// (fPlanKept false) or a plan without its form line and checksums; the mark
// lists what is left.
void MakeOlderBaseline(bool fPlanKept)
{
    const std::string dir = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR;
    updtest::Run("rm -f " + dir + "/journal");
    if (fPlanKept)
        updtest::Run("sed -i -e '1d' -e 's/ [0-9a-f]\\{32\\} [0-9a-f]\\{32\\} / /' " + dir + "/plan");
    else
        updtest::Run("rm -f " + dir + "/plan " + dir + "/new_*");
    std::string mark = "unfinished\n";
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const std::string data = harness::ReadFile(e.path().string());
        mark += Md5Of(e.path().string()) + " " + std::to_string(data.size()) + " " + name + "\n";
    }
    harness::WriteFile(kSavedMark, mark);
    chmod(kSavedMark.c_str(), 0600);
}

}  // namespace

// The previous build's baseline of a moving update killed mid-way (kill points
// 100 and 120, and a spread of others with KEST_KILL_POINTS): its saved
// partitions put the flash back and the rerun installs: exact, never the
// recovery failure while the saved partitions are there.
TEST(FlashJournal, OlderBuildsBaselineIsUsed)
{
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();
    std::vector<int> points = {std::min(100, calls), std::min(120, calls)};
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    for (bool planKept : {false, true}) {
        std::string outcomes;
        for (int k : points) {
            SCOPED_TRACE(std::string(planKept ? "plan without checksums" : "no plan") + ", killed before request " +
                         std::to_string(k) + " of " + std::to_string(calls));
            Restore("/tmp/pristine");
            ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
            if (!harness::Exists(kSavedMark))
                continue;  // killed before its backup was whole
            MakeOlderBaseline(planKept);
            const int code = RunUpdater("");
            const bool right = Booted(Layout::kOther) == expected;
            EXPECT_TRUE(code == 0 && right) << "rerun: exit " << code;
            EXPECT_FALSE(harness::Exists(kSavedMark));
            outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
        printf("older baseline (%s): %zu points: %s\n", planKept ? "plan without checksums" : "no plan",
               outcomes.size(), outcomes.c_str());
    }
}

namespace {

// The mark made again over what the baseline holds now, as a damage that
// the mark's checksums cover (an earlier build's bug, or a hand's edit).
void Remark()
{
    const std::string dir = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR;
    std::string mark = "unfinished\n";
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "journal")
            continue;
        const std::string data = harness::ReadFile(e.path().string());
        mark += Md5Of(e.path().string()) + " " + std::to_string(data.size()) + " " + name + "\n";
    }
    harness::WriteFile(kSavedMark, mark);
    chmod(kSavedMark.c_str(), 0600);
}

bool FlashMarked()
{
    int count = 0;
    const auto fis = flashtest::ReadFis("/dev/mtd7", &count);
    for (int i = 0; i < count; ++i)
        if (mtdfix::GetBe32(std::string(fis.begin(), fis.end()), size_t(256 * i + 32)) == 0xFFFFFFFFu)
            return true;
    return false;
}

// A damage of the baseline's journal or plan: its name and the shell command.
struct Damage {
    const char *name;
    const char *command;
};

void PrintTo(const Damage &d, std::ostream *os)
{
    *os << d.name;
}

class DamagedRecord : public testing::TestWithParam<Damage> {};

#define KEST_BASELINE UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR
const Damage kDamages[] = {
    {"UnknownPartition", "printf 'begin write bogus\\n' >> " KEST_BASELINE "/journal"},
    {"DuplicatedEnd", "printf 'end write zImage\\nend write zImage\\n' >> " KEST_BASELINE "/journal"},
    {"EndBeforeBegin", "sed -i '1i end write rd.gz' " KEST_BASELINE "/journal"},
    {"BinaryGarbage", "printf '\\001\\377garbage\\200\\n' > " KEST_BASELINE "/journal"},
    {"PlanWithoutItsFirstLine", "sed -i '1d' " KEST_BASELINE "/plan"},
    {"JournalRemoved", "rm -f " KEST_BASELINE "/journal"},
    // Zeros where every record was, as a file system may leave a file whose
    // size reached the disk and whose data did not.
    {"JournalAllZeros", "f=" KEST_BASELINE "/journal; head -c $(stat -c %s $f) /dev/zero > $f.z && mv $f.z $f"},
    // Whole records, but not the installer's own file.
    {"JournalALink", "mv " KEST_BASELINE "/journal /tmp/journal.real && ln -s /tmp/journal.real " KEST_BASELINE
                     "/journal"},
    {"JournalNotRoots", "chown 1000:1000 " KEST_BASELINE "/journal"},
    // The plan reads, its saved new data does not: never written as it is.
    {"NewDataDamaged", "printf X | dd of=" KEST_BASELINE "/new_zImage bs=1 seek=100 conv=notrunc 2>/dev/null"},
    {"NewDataMissing", "rm -f " KEST_BASELINE "/new_rd.gz"},
};
#undef KEST_BASELINE

}  // namespace

// The moving update killed while a directory entry stands marked, then its
// journal or plan damaged, under a mark whose checksums hold: the rerun
// completes the killed run from the saved new data (or, with a plan that does
// not read, puts the saved partitions back) and installs: exact, never
// blocked. Kill points: the erase of the ram disk's new place, or
// KEST_KILL_POINTS spread ("all": every request), those with a mark.
TEST_P(DamagedRecord, OverMarkedFlashEndsExact)
{
    const Damage &d = GetParam();
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();
    std::vector<int> points = {RequestIndex("erase /dev/mtd2")};
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    std::string outcomes;
    int exact = 0, blocked = 0, wrongExit0 = 0, tried = 0;
    for (int k : points) {
        ASSERT_GT(k, 0);
        SCOPED_TRACE("killed before request " + std::to_string(k) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        if (!FlashMarked() || !harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/journal"))
            continue;  // no mark stands here, or no record yet
        updtest::Run(d.command);
        Remark();
        const int code = RunUpdater("");
        const bool right = Booted(Layout::kOther) == expected;
        EXPECT_TRUE(code == 0 && right) << "rerun: exit " << code;
        ++tried;
        exact += code == 0 && right;
        blocked += code == UPDT_ERR_FLASH_RECOVERY || code == UPDT_ERR_BACKUP;
        wrongExit0 += code == 0 && !right;
        outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
    }
    ASSERT_GT(tried, 0);
    printf("%s over a marked flash: %d runs of %d flash requests: %d exact, %d blocked, %d exit 0 on wrong bytes\n%s\n",
           d.name, tried, calls, exact, blocked, wrongExit0, outcomes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Forms, DamagedRecord, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// The moving update killed, then its rerun killed too while it completes the
// killed run (or later, in its own writing), then run once more: exact. The
// journal records the rerun's own writing after the killed run's records.
// KEST_KILL_POINTS spreads both the first and the second kill.
TEST(FlashJournal, RecoveryKilledTooEndsExact)
{
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();

    std::string outcomes;
    for (int k : KillPoints(calls, 3)) {
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        Save("/tmp/killed");
        ASSERT_EQ(RunUpdater(""), 0);
        const int rerunCalls = CallCount();
        for (int j : KillPoints(rerunCalls, 2)) {
            SCOPED_TRACE("killed before request " + std::to_string(k) + ", its rerun before request " +
                         std::to_string(j) + " of " + std::to_string(rerunCalls));
            Restore("/tmp/killed");
            ASSERT_EQ(RunUpdater("any " + std::to_string(j) + " kill\n"), -SIGKILL);
            const int code = RunUpdater("");
            const bool right = code == 0 && Booted(Layout::kOther) == expected;
            EXPECT_TRUE(right) << "third run: exit " << code;
            outcomes += right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    printf("killed twice: %zu runs of %d flash requests: %s\n", outcomes.size(), calls, outcomes.c_str());
}

// The moving update killed, its journal's last record torn by the power cut
// (cut short, or zeros where its bytes never reached the disk), then a rerun
// that fails as it completes the killed run (its flash writes fail, or a
// second power cut), then run once more: exact, never blocked. Kill points:
// the erases of the kernel and of the ram disk's new place, each with two of
// the four rows, or KEST_KILL_POINTS spread ("all": every request), each with
// all four.
TEST(FlashJournal, TornRecordThenFailedRecoveryEndsExact)
{
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();
    std::vector<int> points = {RequestIndex("erase /dev/mtd1"), RequestIndex("erase /dev/mtd2")};
    const bool every = std::getenv("KEST_KILL_POINTS") != nullptr;
    if (every)
        points = KillPoints(calls);
    const std::string journal = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/journal";
    const std::pair<const char *, std::string> torn[] = {{"cut short", "begin wri"},
                                                         {"zeros", std::string(12, '\0')}};
    const std::pair<const char *, const char *> failures[] = {{"its writes fail", kFailWrites},
                                                              {"killed", "write 1 kill\n"}};
    std::string outcomes;
    int exact = 0, blocked = 0, wrongExit0 = 0;
    for (int k : points) {
        ASSERT_GT(k, 0);
        for (size_t t = 0; t < 2; ++t) {
            for (size_t f = 0; f < 2; ++f) {
                if (!every && t != f)
                    continue;
                const auto &[tornName, tail] = torn[t];
                const auto &[failName, faults] = failures[f];
                SCOPED_TRACE("killed before request " + std::to_string(k) + " of " + std::to_string(calls) +
                             ", its record " + tornName + ", the recovery " + failName);
                Restore("/tmp/pristine");
                ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
                if (!harness::Exists(journal))
                    continue;  // no record yet
                {
                    std::ofstream out(journal, std::ios::app | std::ios::binary);
                    out << tail;
                }
                const int second = RunUpdater(faults);
                EXPECT_NE(second, 0) << "the recovery was to fail";
                const int code = RunUpdater("");
                const bool right = Booted(Layout::kOther) == expected;
                EXPECT_TRUE(code == 0 && right) << "third run: exit " << code << " (second: " << second << ")";
                exact += code == 0 && right;
                blocked += code == UPDT_ERR_FLASH_RECOVERY || code == UPDT_ERR_BACKUP;
                wrongExit0 += code == 0 && !right;
                outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
            }
        }
    }
    printf("torn record, failed recovery: %zu runs of %d flash requests: %d exact, %d blocked, %d exit 0 on wrong "
           "bytes\n%s\n",
           outcomes.size(), calls, exact, blocked, wrongExit0, outcomes.c_str());
}

namespace {

// A group update (-g) in a child process: its exit code, or minus the signal.
int RunGroupUpdate(const std::string &faults)
{
    harness::WriteFile(KPLAT_DIR "/mtd_faults", faults);
    unlink(KPLAT_DIR "/mtd.calls");
    pid_t pid = fork();
    if (pid == 0) {
        std::string argv0 = kUpd + "/updater", g = "-g";
        char *argv[] = {argv0.data(), g.data(), nullptr};
        _exit(UPDTMain(2, argv) & 0xFF);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

struct GroupCase {
    const char *name;
    bool grows;   // the kernel outgrows its partition (every image in the update)
    bool reboot;  // the devices laid out from the directory again before the rerun
};

void PrintTo(const GroupCase &c, std::ostream *os)
{
    *os << c.name;
}

class GroupMarks : public testing::TestWithParam<GroupCase> {};

}  // namespace

// A group update that carries every image fails while writing (the kernel's
// first write, every attempt) or is killed at a flash request, leaving
// directory entries marked and no baseline; the next group update, and a
// normal install after it, take the marked entries over: each ends 0 with the
// flash as a group update without the fault leaves it; never blocked. Kill
// points: the erases of the kernel and of the ram disk, or KEST_KILL_POINTS
// spread ("all": every request).
TEST_P(GroupMarks, TakenOverByTheNextInstall)
{
    const GroupCase &c = GetParam();
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions update;
    update.kernelTooBig = c.grows;
    appliance::MakeUpdate(Layout::kOther, update);
    Save("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();
    std::vector<std::string> cuts = {kFailWrites};
    if (std::getenv("KEST_KILL_POINTS") != nullptr) {
        for (int k : KillPoints(calls))
            cuts.push_back("any " + std::to_string(k) + " kill\n");
    } else {
        for (const char *req : {"erase /dev/mtd1", "erase /dev/mtd2"})
            cuts.push_back("any " + std::to_string(RequestIndex(req)) + " kill\n");
    }
    std::string outcomes;
    int exact = 0, blocked = 0, wrongExit0 = 0;
    for (const std::string &cut : cuts) {
        SCOPED_TRACE("the group update cut by: " + cut);
        Restore("/tmp/pristine");
        const int first = RunGroupUpdate(cut);
        EXPECT_NE(first, 0);
        if (c.reboot)
            mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
        for (bool group : {true, false}) {
            const int code = group ? RunGroupUpdate("") : RunUpdater("");
            const bool right = Booted(Layout::kOther) == expected;
            EXPECT_TRUE(code == 0 && right) << (group ? "group update" : "normal install") << ": exit " << code;
            exact += code == 0 && right;
            blocked += code == UPDT_ERR_FLASH_RECOVERY;
            wrongExit0 += code == 0 && !right;
            outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    printf("%s: %zu cuts of %d flash requests, 2 runs after each: %d exact, %d blocked, %d exit 0 on wrong bytes\n%s\n",
           c.name, cuts.size(), calls, exact, blocked, wrongExit0, outcomes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Group, GroupMarks,
                         testing::Values(GroupCase{"SameSizes", false, false},
                                         GroupCase{"KernelGrows", true, false},
                                         GroupCase{"KernelGrowsReboot", true, true}),
                         [](const testing::TestParamInfo<GroupCase> &i) { return std::string(i.param.name); });

namespace {

// Another build of the update: other bytes in every image, the kernel back
// to a size its partition holds.
void OtherBuild()
{
    harness::WriteFile(kUpd + "/zImage", mtdfix::Pattern(7 * appliance::kErase - 5, 201));
    harness::WriteFile(kUpd + "/rd.bin", mtdfix::Pattern(11 * appliance::kErase + 7, 202));
    harness::WriteFile(kUpd + "/AllLib.tgz", mtdfix::Pattern(6 * appliance::kErase, 204));
    harness::WriteFile(kUpd + "/vendor", mtdfix::Pattern(2 * appliance::kErase, 203));
    appliance::Relist();
}

}  // namespace

// A group update whose kernel grows, cut at a flash request (with a restart
// after it), then a normal install of another build whose images all differ:
// the marks are taken over with the new build's images, never the cut run's.
// Where the other build's ram disk image is cut or empty, that install ends
// with an error and writes nothing wrong; with the image whole again the next
// one is exact. Kill points: the erase of the ram disk, or
// KEST_KILL_POINTS spread ("all": every request).
TEST(GroupMarks, TakenOverByAnotherBuildOnlyWithItsImages)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions update;
    update.kernelTooBig = true;
    appliance::MakeUpdate(Layout::kOther, update);
    Save("/tmp/pristine");
    OtherBuild();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate(""), 0);
    ASSERT_NE(Booted(Layout::kOther), expected);
    const int calls = CallCount();
    std::vector<int> points;
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    else
        points = {RequestIndex("erase /dev/mtd2")};
    const std::string rd = kUpd + "/rd.bin";
    std::string outcomes;
    int exact = 0, wrongExit0 = 0;
    for (int k : points) {
        for (const char *image : {"cut", "empty"}) {
            SCOPED_TRACE("the group update killed before request " + std::to_string(k) + ", the other build's ram "
                         "disk image " + image);
            Restore("/tmp/pristine");
            ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
            mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
            OtherBuild();
            const std::string whole = harness::ReadFile(rd);
            harness::WriteFile(rd, std::string(image) == "cut" ? whole.substr(0, whole.size() / 2) : "");
            const int refused = RunUpdater("");
            EXPECT_NE(refused, 0) << "an install with a " << image << " ram disk image";
            wrongExit0 += refused == 0 && Booted(Layout::kOther) != expected;
            harness::WriteFile(rd, whole);
            const int code = RunUpdater("");
            const bool right = Booted(Layout::kOther) == expected;
            EXPECT_TRUE(code == 0 && right) << "the other build: exit " << code;
            exact += code == 0 && right;
            wrongExit0 += code == 0 && !right;
            outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    EXPECT_EQ(wrongExit0, 0);
    printf("kernel grows, cut, then another build: %zu runs of %d flash requests: %d exact, %d exit 0 on wrong "
           "bytes\n%s\n",
           outcomes.size(), calls, exact, wrongExit0, outcomes.c_str());
}

namespace {

// The updater in a child process that stops at a flash request (a "stop" in
// the faults): atStop runs while it stands, then it goes on. Its exit code,
// or minus the signal that ended it.
int RunUpdaterStopped(const std::string &faults, const std::function<void()> &atStop)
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
    while (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
        atStop();
        kill(pid, SIGCONT);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
}

struct UnwritableCase {
    const char *name;
    bool network;    // a network install: its baseline on the update's volume
    bool copyFails;  // the writing done, the copy phase fails (26); else the first flash write fails (20)
};

void PrintTo(const UnwritableCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnwritableRecord : public testing::TestWithParam<UnwritableCase> {};

}  // namespace

// The moving update whose first flash write fails (every attempt) or whose
// copy phase fails, its journal refused from its turn back on (as by a file
// system gone read-only): the rollback restores all the same, the flash ends
// as it was with no baseline left, and the next run installs.
TEST_P(UnwritableRecord, RollbackRestoresWithoutItsRecord)
{
    const UnwritableCase &c = GetParam();
    appliance::UnitOptions unit;
    unit.netInstall = c.network;
    appliance::MakeUnit(unit);
    if (c.network) {
        harness::FakeAnswer a;
        a.script = "exit 0";
        harness::InstallFake("/bin/mount", a);
        harness::InstallFake("/bin/umount", a);
    }
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    const std::string saved = c.network ? "/volume1/" UPDT_VOLUME_SAVED_DIR : UPDT_SAVED_DIR;
    const std::string journal = saved + "/" UPDT_BACKUP_DIR "/journal";
    Save("/tmp/pristine");
    const auto original = mtdfix::Snapshot();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto updated = mtdfix::Snapshot();
    Restore("/tmp/pristine");
    if (c.copyFails)
        FailOwnInstall();
    Save("/tmp/failing");
    const char *faults = c.copyFails ? "" : kFailWrites;

    // Stopped after its writing's last record, before the turn back: at its
    // first erase (the kernel's), or at the last read of its verification,
    // before its rollback's first request.
    ASSERT_EQ(RunUpdater(faults), c.copyFails ? 26 : 20);
    int stop = RequestIndex("erase /dev/mtd1");
    if (c.copyFails) {
        const auto calls = flashtest::MtdCalls();
        stop = RequestIndex("partsize /dev/mtd1", 2);
        while (stop > 1 && calls[size_t(stop - 1)].rfind("read ", 0) != 0)
            --stop;
    }
    ASSERT_GT(stop, 0);
    Restore("/tmp/failing");
    std::string found = "(no stop)";
    const int code = RunUpdaterStopped(std::string(faults) + "any " + std::to_string(stop) + " stop\n", [&] {
        found = harness::ReadFile(journal);
        chmod(journal.c_str(), 0644);  // refused by the journal's writer from here on
    });
    EXPECT_EQ(found, c.copyFails ? "begin write zImage\nend write zImage\nbegin write rd.gz\nend write rd.gz\n"
                                   "begin write vendor\nend write vendor\n"
                                 : "begin write zImage\n");
    EXPECT_EQ(code, c.copyFails ? 26 : 20);
    EXPECT_TRUE(mtdfix::Snapshot() == original) << "the rollback did not restore the flash";
    EXPECT_FALSE(harness::Exists(saved + "/" UPDT_BACKUP_DIR ".unfinished"));
    updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/pristine/upd '" + kUpd + "'");
    EXPECT_EQ(RunUpdater(""), 0);
    EXPECT_TRUE(mtdfix::Snapshot() == updated);
}

INSTANTIATE_TEST_SUITE_P(Rollback, UnwritableRecord,
                         testing::Values(UnwritableCase{"FirstWriteFails", false, false},
                                         UnwritableCase{"CopyFails", false, true},
                                         UnwritableCase{"NetworkFirstWriteFails", true, false},
                                         UnwritableCase{"NetworkCopyFails", true, true}),
                         [](const testing::TestParamInfo<UnwritableCase> &i) { return std::string(i.param.name); });

// The moving update whose copy phase fails: its rollback's journal refused
// from a request on (some restores recorded, the rest not), then the rollback
// killed a few requests later; the journal writable again after the restart.
// The next run, with a whole update, ends 0 with the update's flash. Stops:
// three of the rollback's requests (KEST_KILL_POINTS: every one), each
// killed 2 and 6 requests later.
TEST(FlashJournal, RollbackRecordFailsThenKilled)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions moving;
    moving.kernelTooBig = moving.noRdNoLib = true;
    appliance::MakeUpdate(Layout::kOther, moving);
    const std::string journal = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/journal";
    Save("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto updated = mtdfix::Snapshot();
    Restore("/tmp/pristine");
    FailOwnInstall();
    Save("/tmp/failing");
    ASSERT_EQ(RunUpdater(""), 26);
    const int calls = CallCount(), turn = RequestIndex("partsize /dev/mtd1", 2);
    ASSERT_GT(turn, 0);
    const int step = std::getenv("KEST_KILL_POINTS") != nullptr ? 1 : std::max(1, (calls - turn) / 3);
    std::string outcomes;
    int exact = 0, wrongExit0 = 0;
    for (int stop = turn; stop <= calls; stop += step) {
        for (int later : {2, 6}) {
            if (stop + later > calls)
                continue;
            SCOPED_TRACE("journal refused from request " + std::to_string(stop) + ", killed at " +
                         std::to_string(stop + later) + " of " + std::to_string(calls));
            Restore("/tmp/failing");
            const int first = RunUpdaterStopped("any " + std::to_string(stop) + " stop\nany " +
                                                    std::to_string(stop + later) + " kill\n",
                                                [&] { chmod(journal.c_str(), 0644); });
            chmod(journal.c_str(), 0600);
            updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/pristine/upd '" + kUpd + "'");
            const int code = RunUpdater("");
            const bool right = mtdfix::Snapshot() == updated;
            EXPECT_TRUE(code == 0 && right) << "rerun: exit " << code << " (first: " << first << ")";
            exact += code == 0 && right;
            wrongExit0 += code == 0 && !right;
            outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    EXPECT_EQ(wrongExit0, 0);
    printf("rollback without its record, killed: %zu runs: %d exact, %d exit 0 on wrong bytes\n%s\n",
           outcomes.size(), exact, wrongExit0, outcomes.c_str());
}

// A full update U3 whose install fails after its writing, killed as its
// rollback begins (its journal turned back, nothing restored yet), then a
// moving update U4 completed by an install that does not see the baseline,
// then an update U2 without rd.bin and AllLib.tgz: the record no longer fits
// the partitions U4 rewrote, so the baseline never puts the bytes from before
// U3 over them; U2 ends as after U4 and U2, or with the recovery failure.
TEST(FlashJournal, RollbackNeverPutsBackOverAnotherInstall)
{
    appliance::MakeUnit({Layout::kOther});
    appliance::UpdateOptions u2, u4;
    u2.noRdNoLib = true;
    MakeUpdateAs(u2, "3000", "/tmp/u2");
    u4.kernelTooBig = u4.noRdNoLib = true;
    MakeUpdateAs(u4, "2500", "/tmp/u4");
    MakeUpdateAs({}, "2000", "/tmp/u3");
    FailOwnInstall();
    Save("/tmp/pristine");
    ASSERT_EQ(RunUpdater(""), 26);
    // The first restore's requests before its first change to the flash: its
    // device placed, and its directory mark (by default).
    const int turn = RequestIndex("partsize /dev/mtd1", 2);
    ASSERT_GT(turn, 0);
    int mark = turn;
    const auto calls = flashtest::MtdCalls();
    while (mark < int(calls.size()) && calls[size_t(mark - 1)] != "fisentry /dev/mtd7")
        ++mark;

    std::vector<int> points = {mark};
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = {turn, mark};
    std::string outcomes;
    for (int k : points) {
        SCOPED_TRACE("U3 killed before flash request " + std::to_string(k));
        // What the installs that ended leave, nothing put back.
        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        ASSERT_NE(harness::ReadFile(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/journal").find("rollback\nbegin restore "),
                  std::string::npos);
        updtest::Run("rm -rf " UPDT_SAVED_DIR);
        Use("/tmp/u4");
        ASSERT_EQ(RunUpdater(""), 0);
        Use("/tmp/u2");
        ASSERT_EQ(RunUpdater(""), 0);
        const auto expected = Booted(Layout::kOther);

        Restore("/tmp/pristine");
        ASSERT_EQ(RunUpdater("any " + std::to_string(k) + " kill\n"), -SIGKILL);
        updtest::Run("rm -rf /tmp/hidden && mv " UPDT_SAVED_DIR " /tmp/hidden");
        Use("/tmp/u4");
        ASSERT_EQ(RunUpdater(""), 0);
        updtest::Run("rm -rf " UPDT_SAVED_DIR " && mv /tmp/hidden " UPDT_SAVED_DIR);
        Use("/tmp/u2");
        unlink(UPDT_MESSAGE_FILE);
        const int code = RunUpdater("");
        const bool right = Booted(Layout::kOther) == expected;
        const bool refused = code == UPDT_ERR_FLASH_RECOVERY &&
                             harness::ReadFile(UPDT_MESSAGE_FILE).find("The flash needs recovery") != std::string::npos;
        EXPECT_TRUE((code == 0 && right) || refused) << "U2: exit " << code;
        outcomes += code == 0 && right ? 'E' : refused ? 'R' : code == 0 ? 'X' : '?';
    }
    printf("rolled back over another install: %s\n", outcomes.c_str());
}

// The moving update whose install fails after its writing, killed (or torn)
// at requests of its rollback, then run again: exact, the record of a
// rollback that restored partitions over others' new places is no stranger's
// change. KEST_KILL_POINTS spreads the points ("all": each).
TEST(FlashJournal, KilledWhileRollingBackAfterItsWritingEndsExact)
{
    MakeMoving();
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    FailOwnInstall();
    Save("/tmp/failing");
    ASSERT_EQ(RunUpdater(""), 26);
    const auto calls = flashtest::MtdCalls();
    const int turn = RequestIndex("partsize /dev/mtd1", 2);
    ASSERT_GT(turn, 0);
    std::vector<int> rollback;
    for (int i = turn; i <= int(calls.size()); ++i)
        if (calls[size_t(i - 1)].rfind("write ", 0) == 0 || calls[size_t(i - 1)].rfind("erase ", 0) == 0 ||
            calls[size_t(i - 1)].rfind("fisentry ", 0) == 0)
            rollback.push_back(i);
    ASSERT_GT(rollback.size(), 3u);

    std::string outcomes;
    for (int idx : KillPoints(int(rollback.size()), 3)) {
        for (const char *how : {" kill\n", " tear\n"}) {
            const int k = rollback[size_t(idx - 1)];
            SCOPED_TRACE(std::string("cut at flash request ") + std::to_string(k) + how);
            Restore("/tmp/failing");
            ASSERT_EQ(RunUpdater("any " + std::to_string(k) + how), -SIGKILL);
            // The update as it was; the flash and the baseline as the cut left them.
            updtest::Run("rm -rf '" + kUpd + "' && cp -a /tmp/pristine/upd '" + kUpd + "'");
            const int code = RunUpdater("");
            const bool right = code == 0 && Booted(Layout::kOther) == expected;
            EXPECT_TRUE(right) << "rerun: exit " << code;
            outcomes += right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    printf("killed in the rollback after the writing: %zu points: %s\n", outcomes.size(), outcomes.c_str());
}

namespace {

class GroupHold : public testing::TestWithParam<bool> {};

}  // namespace

// A group update whose kernel grows and that carries no ram disk or library
// image moves those partitions with their old data. Killed at a flash
// request (with or without a restart after it), then run again as the same
// group update or as a normal install: the rerun ends 0 with the flash as
// the run without the kill leaves it, the moved partitions' bytes exact.
// Kill points: the erases of the kernel (which marks the ram disk it grows
// into) and of the ram disk's new place, and without a restart the request
// after the kernel's device is resized; or KEST_KILL_POINTS spread ("all":
// every request).
TEST_P(GroupHold, MovedPartitionKeptThroughKills)
{
    const bool reboot = GetParam();
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int calls = CallCount();
    std::vector<int> points;
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    else
        for (const char *req : {"erase /dev/mtd1", "erase /dev/mtd2"})
            points.push_back(RequestIndex(req));
    // Without a restart: the kernel's device resized, its entry not yet marked.
    if (!reboot && std::getenv("KEST_KILL_POINTS") == nullptr)
        points.push_back(RequestIndex("partsize /dev/mtd1") + 1);
    std::string outcomes;
    int exact = 0, movedWrong = 0, wrongExit0 = 0;
    for (int k : points) {
        ASSERT_GT(k, 0);
        for (bool group : {true, false}) {
            SCOPED_TRACE("killed before request " + std::to_string(k) + " of " + std::to_string(calls) +
                         (group ? ", then the group update" : ", then a normal install"));
            Restore("/tmp/pristine");
            ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
            if (reboot)
                mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
            const int code = group ? RunGroupUpdate("") : RunUpdater("");
            const auto now = Booted(Layout::kOther);
            const bool right = now == expected;
            EXPECT_TRUE(code == 0 && right) << "exit " << code;
            EXPECT_EQ(now.at("rd.gz"), expected.at("rd.gz"));
            exact += code == 0 && right;
            movedWrong += now.at("rd.gz") != expected.at("rd.gz");
            wrongExit0 += code == 0 && !right;
            outcomes += code == 0 && right ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
        }
    }
    EXPECT_EQ(wrongExit0, 0);
    printf("%s: %zu reruns after kills among %d flash requests: %d exact, %d with the ram disk wrong, %d exit 0 "
           "on wrong bytes\n%s\n",
           reboot ? "reboot" : "no reboot", outcomes.size(), calls, exact, movedWrong, wrongExit0,
           outcomes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Group, GroupHold, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Reboot" : "NoReboot");
                         });

// The same group update whose kernel write fails every attempt (after its
// erase marked the ram disk it grows into): the run ends 20 with the ram
// disk written back at its new place from its held data and no hold left;
// the next group update is exact.
TEST(GroupHold, FailedRunPutsTheHeldDataBack)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    EXPECT_EQ(RunGroupUpdate(kFailWrites), UPDT_ERR_INSTALL);
    EXPECT_EQ(Booted(Layout::kOther).at("rd.gz"), expected.at("rd.gz"));
    EXPECT_FALSE(harness::Exists(kSavedMark));
    EXPECT_EQ(RunGroupUpdate(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
}

// The hold of a group update killed at the kernel's erase, its held ram disk
// damaged: the next run sets it aside (15) and writes nothing; an install
// without a ram disk image then refuses (18), and one that carries every
// image is exact: the unit is never blocked for good.
TEST(GroupHold, DamagedHoldIsSetAsideAndNeverBlocks)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const int k = RequestIndex("erase /dev/mtd1");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    const std::string held = UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/held_rd.gz";
    ASSERT_TRUE(harness::Exists(held));
    std::string data = harness::ReadFile(held);
    data[data.size() / 2] ^= 0x5A;
    harness::WriteFile(held, data);
    EXPECT_EQ(RunGroupUpdate(""), UPDT_ERR_BACKUP);
    EXPECT_FALSE(harness::Exists(kSavedMark));
    EXPECT_TRUE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR ".untrusted/held_rd.gz"));
    EXPECT_EQ(RunUpdater(""), UPDT_ERR_FLASH_RECOVERY);
    appliance::MakeUpdate(Layout::kOther, appliance::UpdateOptions{});
    EXPECT_EQ(RunUpdater(""), 0);
}

// The saved folder's disk has no room for the held ram disk: the group update
// refuses before its first flash write (the flash as it was, no mark left),
// and the same update run with room is exact.
TEST(GroupHold, NoRoomForTheHoldRefusesBeforeWriting)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    const auto original = mtdfix::Snapshot();
    harness::MountTmpfs("savedfull", "/var/lib", 4);
    // Its stderr kept: the cause is the full disk, not a stale errno of a short write.
    const int saved = dup(2), err = open("/tmp/said", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_TRUE(saved >= 0 && err >= 0 && dup2(err, 2) == 2);
    const int code = RunGroupUpdate("");
    dup2(saved, 2);
    close(saved);
    close(err);
    EXPECT_EQ(code, UPDT_ERR_INSTALL);
    EXPECT_NE(harness::ReadFile("/tmp/said").find("cannot be held for its move: No space left on device"),
              std::string::npos) << harness::ReadFile("/tmp/said");
    EXPECT_EQ(mtdfix::Snapshot(), original);
    EXPECT_FALSE(harness::Exists(kSavedMark));
    ASSERT_EQ(umount2("/var/lib", MNT_DETACH), 0);
    EXPECT_EQ(RunGroupUpdate(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
}

// A group update killed at the kernel's erase, then its rerun killed in turn
// (a second power cut, with or without a restart) at a sample of its flash
// requests, the held ram disk's write-back among them: the third run, a
// group update or a normal install, ends 0 with the flash exact.
// KEST_KILL_POINTS spreads the second kill ("all": every request).
TEST(GroupHold, SecondPowerCutDuringTheWriteBack)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int k = RequestIndex("erase /dev/mtd1");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    Save("/tmp/killed");
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const int calls = CallCount();
    std::vector<int> points;
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    else
        points = {RequestIndex("erase /dev/mtd2"), RequestIndex("write /dev/mtd2")};
    std::string outcomes;
    int n = 0;
    for (int j : points) {
        ASSERT_GT(j, 0);
        const bool reboot = n % 2 == 1, group = n++ % 3 != 2;
        SCOPED_TRACE("second kill before request " + std::to_string(j) + " of " + std::to_string(calls) +
                     (reboot ? ", restarted" : "") + (group ? ", then a group update" : ", then a normal install"));
        Restore("/tmp/killed");
        ASSERT_EQ(RunGroupUpdate("any " + std::to_string(j) + " kill\n"), -SIGKILL);
        if (reboot)
            mtdfix::Relayout(appliance::UnitFlash(Layout::kOther));
        const int code = group ? RunGroupUpdate("") : RunUpdater("");
        const auto now = Booted(Layout::kOther);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(now.at("rd.gz"), expected.at("rd.gz"));
        EXPECT_TRUE(now == expected);
        outcomes += code == 0 && now == expected ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
    }
    printf("second power cut in the hold's rerun: %zu points of %d requests: %s\n", points.size(), calls,
           outcomes.c_str());
}

// A group update killed after its hold is synced and before its mark (the
// held file and plan whole, no mark; the flash untouched): the next group
// update and a normal install after it end 0, exact.
TEST(GroupHold, HoldWithoutItsMarkIsIgnored)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int k = RequestIndex("partsize /dev/mtd1");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    const auto original = mtdfix::Snapshot();
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    ASSERT_TRUE(harness::Exists(UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR "/held_rd.gz"));
    ASSERT_EQ(unlink(kSavedMark.c_str()), 0);
    if (mtdfix::Snapshot() == original) {
        EXPECT_EQ(RunUpdater(""), 0);
        EXPECT_EQ(Booted(Layout::kOther), expected);
    }
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    ASSERT_EQ(unlink(kSavedMark.c_str()), 0);
    EXPECT_EQ(RunGroupUpdate(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
}

// A group update killed at the kernel's erase (its hold in root's saved
// folder), then a network install, which has a root of its own and does not
// see the hold: with every image (the kernel growing) it takes the marks
// over and ends 0, exact; the normal install after it removes the stale hold
// (none of its entries marked) and ends 0.
TEST(GroupHold, NetworkInstallAfterAKilledGroupUpdate)
{
    MakeMoving();
    appliance::UpdateOptions full;
    full.kernelTooBig = true;
    appliance::MakeUpdate(Layout::kOther, full);
    updtest::Run("rm -rf /tmp/full && cp -a '" + kUpd + "' /tmp/full");
    auto use = [](const std::string &update) {
        updtest::Run("rm -rf '" + kUpd + "' && cp -a " + update + " '" + kUpd + "'");
    };
    use("/tmp/full");
    ASSERT_EQ(RunUpdater(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const int k = RequestIndex("erase /dev/mtd1");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    ASSERT_TRUE(harness::Exists(kSavedMark));
    harness::FakeAnswer a;
    a.script = "exit 0";
    harness::InstallFake("/bin/mount", a);
    harness::InstallFake("/bin/umount", a);
    unlink("/initrd");
    use("/tmp/full");
    EXPECT_EQ(RunUpdater(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
    harness::WriteFile("/initrd", "");
    EXPECT_EQ(RunUpdater(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
    EXPECT_FALSE(harness::Exists(kSavedMark));
}

// A copy set aside earlier (an untrusted hold, kept for a look) fills the
// saved folder's disk: the group update's hold takes its room back, as a
// normal install's baseline does, and the run ends 0, exact; it is never
// refused for the room of a copy that is never used.
TEST(GroupHold, CopySetAsideGivesItsRoomToTheHold)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    const int k = RequestIndex("partsize /dev/mtd1");
    ASSERT_GT(k, 0);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate("any " + std::to_string(k) + " kill\n"), -SIGKILL);
    updtest::Run("rm -rf /tmp/aside && cp -a " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR " /tmp/aside");
    uint64_t held = 0;
    for (const auto &e : std::filesystem::directory_iterator("/tmp/aside"))
        held += (e.file_size() + 4095) / 4096 * 4;
    Restore("/tmp/pristine");
    // Room for one hold and a few pages, not for two.
    harness::MountTmpfs("saved", "/var/lib", unsigned(held + 16));
    updtest::Run("mkdir -m 0700 " UPDT_SAVED_DIR " && cp -a /tmp/aside " UPDT_SAVED_DIR "/" UPDT_BACKUP_DIR
                 ".untrusted");
    EXPECT_EQ(RunGroupUpdate(""), 0);
    EXPECT_EQ(Booted(Layout::kOther), expected);
    EXPECT_FALSE(harness::Exists(kSavedMark));
}

// The group update whose kernel writes fail, killed while it puts the held
// ram disk back (its erase, its write at the new place and its entry's
// setting, or a point spread
// by KEST_KILL_POINTS over the failing run), then a group update: exact.
TEST(GroupHold, KilledWhilePuttingTheHeldDataBack)
{
    MakeMoving();
    ASSERT_EQ(RunGroupUpdate(""), 0);
    const auto expected = Booted(Layout::kOther);
    Restore("/tmp/pristine");
    ASSERT_EQ(RunGroupUpdate(kFailWrites), UPDT_ERR_INSTALL);
    const int calls = CallCount();
    std::vector<int> points;
    if (std::getenv("KEST_KILL_POINTS") != nullptr)
        points = KillPoints(calls);
    else
        points = {RequestIndex("erase /dev/mtd2"), RequestIndex("write /dev/mtd2"),
                  RequestIndex("fisentry /dev/mtd7", 3)};
    std::string outcomes;
    for (int j : points) {
        ASSERT_GT(j, 0);
        SCOPED_TRACE("killed before request " + std::to_string(j) + " of " + std::to_string(calls));
        Restore("/tmp/pristine");
        const int killed = RunGroupUpdate(std::string(kFailWrites) + "any " + std::to_string(j) + " kill\n");
        const int code = RunGroupUpdate("");
        const auto now = Booted(Layout::kOther);
        // At a failing write the fault, not the kill, ends the run.
        EXPECT_TRUE(killed == -SIGKILL || killed == UPDT_ERR_INSTALL) << killed;
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(now == expected);
        outcomes += code == 0 && now == expected ? 'E' : code == 0 ? 'X' : code == UPDT_ERR_FLASH_RECOVERY ? 'R' : '?';
    }
    printf("killed while putting the held data back: %zu points of %d requests: %s\n", points.size(), calls,
           outcomes.c_str());
}
