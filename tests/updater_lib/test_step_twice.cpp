// The double-run harness itself: a sound step passes, and each kind of damage
// a rerun can do makes it fail.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "harness.h"
#include "kest/bdb.h"
#include "step_twice.h"

namespace {

// The steps below count on the fixture's text "a=1" in this file: the digit sits at offset 2.
const char kConf[] = "/usr/kest/etc/sample.conf";
const char kStore[] = "/tmp/.db.sample";

void Fixture() { harness::WriteFile(kConf, "a=1\n"); }

// Sets b=2 once: sound.
int SetOnce()
{
    // Looking for the line before adding it is what makes a rerun harmless: the second run finds
    // b=2 and writes nothing.
    std::string s = harness::ReadFile(kConf);
    if (s.find("b=2\n") == std::string::npos)
        harness::WriteFile(kConf, s + "b=2\n");
    return 0;
}
// Has no such check, so the second run leaves b=2 in the file twice.
int Append()
{
    harness::WriteFile(kConf, harness::ReadFile(kConf) + "b=2\n");
    return 0;
}
// Succeeds both times, so only the expectation that the first run changes something can catch it.
int Nothing() { return 0; }
// Goes from 0644 to 0600 and back while the content stays the same, so the damage shows in the
// mode alone.
int ToggleMode()
{
    struct stat st;
    stat(kConf, &st);
    return chmod(kConf, (st.st_mode & 0777) == 0644 ? 0600 : 0644);
}
// Stores "1" on the first run and "2" on the second. The key length 6 takes in the final NUL of
// "count", which is why the expected report shows count\x00.
int CountInStore()
{
    KLIBBDB *db = KLIBCBdbOpen(kStore, O_RDWR | O_CREAT, 0);
    if (db == nullptr)
        return -1;
    char *value = nullptr;
    size_t cb = 0;
    std::string n = "1";
    if (KLIBCBdbGet(db, "count", 6, &value, &cb) >= 0 && value != nullptr) {
        // The stored bytes include a final NUL, because the set below passes size() + 1; stoi
        // stops at it.
        n = std::to_string(std::stoi(std::string(value, cb)) + 1);
        KLIBCBdbFree(value);
    }
    int r = KLIBCBdbSet(db, "count", 6, n.c_str(), n.size() + 1);
    KLIBCBdbClose(db);
    return r < 0 ? -1 : 0;
}
// Rewrites the value in place, same size: a=1, a=2, a=1 ...
int FlipInPlace()
{
    // After two runs the file equals the fixture again, so the damage is seen only by comparing
    // the state after the second run with the state after the first.
    int fd = open(kConf, O_RDWR);
    char c = 0;
    if (fd < 0 || pread(fd, &c, 1, 2) != 1)
        return -1;
    c = c == '1' ? '2' : '1';
    bool ok = pwrite(fd, &c, 1, 2) == 1;
    close(fd);
    return ok ? 0 : -1;
}
// The config itself ends up right and the extra file is the same after both runs; the leftover is
// the whole fault.
int LeaveTemp()
{
    SetOnce();
    harness::WriteFile(std::string(kConf) + ".Ab12Cd", "a=1\nb=2\n");
    return 0;
}
// The files are sound here, and the fault is in the log alone. It is found through the list given
// to Secrets.
int LogSecret()
{
    SetOnce();
    syslog(LOG_ERR, "updater_lib.c:1 password=hunter2");
    return 0;
}
int SecondRunFails()
{
    // Static so that the count lasts from the first call to the second. It is never reset, so a
    // further double run in the same process would fail both times.
    static int runs = 0;
    SetOnce();
    return runs++ == 0 ? 0 : -1;
}

}  // namespace

TEST(StepTwice, SoundStepPasses)
{
    steptwice::StepTwice(Fixture, SetOnce, {0, 0}, steptwice::Twice().Secrets({"hunter2"}));
    EXPECT_EQ(harness::ReadFile(kConf), "a=1\nb=2\n");
    // A user's edit between the runs stays.
    steptwice::StepTwice(Fixture, SetOnce, {0, 0},
                         steptwice::Twice().Expect(steptwice::Change::kEither).Between([] {
                             // The user's text already holds b=2, so a sound rerun leaves c=3
                             // alone.
                             harness::WriteFile(kConf, "a=1\nb=2\nc=3\n");
                         }));
    // The counter differs after each run; naming its store in MayDiffer is what lets this pass.
    // Without that the same step fails below.
    steptwice::StepTwice(Fixture, CountInStore, {0, 0}, steptwice::Twice().MayDiffer({kStore}));
}

// A checkout or build under /tmp is bound into the sandbox at its own path,
// inside the /tmp that snapshots walk: it is left out, not read whole.
TEST(StepTwice, ProjectFoldersUnderTmpAreLeftOut)
{
    const std::pair<std::string, std::string> binds[] = {{harness::SourceDir(), "/tmp/checkout"},
                                                         {harness::BinaryDir(), "/tmp/build"}};
    for (const auto &[dir, at] : binds) {
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        ASSERT_EQ(mount(dir.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0) << at;
        // Linux ignores the read-only flag on the call that makes a bind mount, so a second call
        // has to remount it.
        ASSERT_EQ(mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << at;
    }
    steptwice::StepTwice(Fixture, SetOnce, {0, 0});
    EXPECT_EQ(harness::ReadFile(kConf), "a=1\nb=2\n");
    const steptwice::Snapshot snap = steptwice::Snap();
    for (const auto &[dir, at] : binds) {
        EXPECT_EQ(snap.count(at), 0u) << at;
        // '0' follows '/' in ASCII, so the two bounds enclose precisely the keys that begin with
        // the folder and a slash. "/tmp/build/x" would lie between "/tmp/build/" and
        // "/tmp/build0"; equal bounds mean there is no such key.
        EXPECT_EQ(snap.lower_bound(at + "/"), snap.lower_bound(at + "0")) << at;
    }
    // Shows that /tmp itself was walked, so the checks above do not pass on an empty snapshot.
    EXPECT_EQ(snap.count("/tmp"), 1u);
}

TEST(StepTwice, EachFaultFails)
{
    // The macro wants exactly one non-fatal failure holding the given text, so a fault that set
    // off two reports would fail here as well.
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, Append, {0, 0}), "+ b=2");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, Nothing, {0, 0}), "the first run changed nothing");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, ToggleMode, {0, 0}), "f 0600 0:0 -> f 0644 0:0");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, CountInStore, {0, 0}), "count\\x00 = ");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, FlipInPlace, {0, 0}), "+ a=1");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, LeaveTemp, {0, 0}), "sample.conf.Ab12Cd");
    EXPECT_NONFATAL_FAILURE(
        steptwice::StepTwice(Fixture, LogSecret, {0, 0}, steptwice::Twice().Secrets({"hunter2"})),
        "password=hunter2");
    EXPECT_NONFATAL_FAILURE(steptwice::StepTwice(Fixture, SecondRunFails, {0, 0}), "results (0, -1)");
    // Undoing a user's edit made between the runs.
    EXPECT_NONFATAL_FAILURE(
        steptwice::StepTwice(Fixture, SetOnce, {0, 0},
                             steptwice::Twice().Between([] { harness::WriteFile(kConf, "a=1\n"); })),
        "after the hook");
    // Acting where nothing was to do.
    EXPECT_NONFATAL_FAILURE(
        steptwice::StepTwice(Fixture, SetOnce, {0, 0}, steptwice::Twice().Expect(steptwice::Change::kNoChange)),
        "the first run changed:");
}
