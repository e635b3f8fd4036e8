// Resolver settings: /etc/resolv.conf replaced in one step from the source
// the mode chooses (staged static file, PPPoE link, DHCP client), the staging
// writer and the mode setter.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../share/proc_helpers.h"
#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/net.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

// The tests write these paths for real, so they need root and a filesystem they may change.
// kStatic is the staged file, used up by a call; kUpdate is a temporary that has to be gone after
// one. kInfo holds the keys dns_mode and pppoe_enable, on which the choice of source depends.
const std::string kResolv = "/etc/resolv.conf", kStatic = "/etc/resolv.conf.static",
                  kPppoe = "/etc/ppp/resolv.conf.pppoe", kDhcpc = "/etc/dhcpc/resolv.conf",
                  kUpdate = "/etc/resolv.conf.update", kInfo = "/etc/kestinfo.conf";
// Differs from the bytes of each source used below, so reading the target back tells an untouched
// file from a replaced one.
const std::string kOld = "nameserver 192.168.0.1\n";
// One entry of the call log: script name, then its argument. Entries are compared as whole
// strings, so a changed argument fails the test too.
const std::string kRelayReload = "S13kestrelayd.sh hup";
using Strings = std::vector<std::string>;

// Permission bits of the path itself (a link: 0777 of the link).
unsigned Mode(const std::string &path)
{
    // lstat looks at the link, not at what it points to. A missing path gives 0, which fails the
    // comparisons with 0644 and 0600 instead of passing by accident.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsLink(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each row compares the complete list of calls, so entries of the row before have to go first.
void ResetRcCalls() { unlink("/run/harness/rc_calls.log"); }

} // namespace

// Each row builds the files, keys and processes from nothing, makes one KESTNetDnsUpdate call and
// compares the target, the leftovers and the scripts called. The call returns 0 in every row, also
// when no source exists and nothing is replaced.
TEST(NetDns, SourcesTable)
{
    harness::InstallRcScript("S13kestrelayd.sh");
    harness::InstallRcScript("/usr/sbin/adsl-stop");
    enum Current { kMissing, kDifferent, kEqual, kLink };
    struct Row {
        const char *what;
        const char *mode;        // dns_mode, nullptr: absent
        const char *staged;      // .static, nullptr: none
        const char *pppoe;       // /etc/ppp/resolv.conf.pppoe, nullptr: none
        const char *enable;      // pppoe_enable, nullptr: absent
        bool adsl;               // an adsl-connect process runs
        const char *dhcpc;       // /etc/dhcpc/resolv.conf, nullptr: none
        bool dhcpcd;             // /sbin/dhcpcd runs
        Current current;         // /etc/resolv.conf: missing, "old" (0600), the source's bytes, a link to "old"
        const char *update;      // a ".update" an older run left, nullptr: none
        // For a target that exists, nullptr asks for more than equal bytes: the mode must still be
        // the 0600 of the setup, which shows that the file was not rewritten.
        const char *after;       // nullptr: unchanged as set up (missing stays missing)
        bool dhcpcLeft;
        Strings calls;
    } rows[] = {
        {"static replaces", "static", "nameserver\t1.1.1.1\n", nullptr, nullptr, false, nullptr, false, kDifferent,
         nullptr, "nameserver\t1.1.1.1\n", false, {kRelayReload}},
        {"static without a staged file; an older .update goes", "static", nullptr, nullptr, nullptr, false, nullptr,
         false, kDifferent, "prev\n", nullptr, false, {}},
        // Identical bytes leave the file (and its mode) alone and restart nothing.
        {"static, equal bytes", "static", "nameserver\t1.1.1.1\n", nullptr, nullptr, false, nullptr, false, kEqual,
         nullptr, nullptr, false, {}},
        {"static wins over a live PPPoE link", "static", "nameserver\t1.1.1.1\n", "nameserver 8.8.4.4\n", "yes", true,
         nullptr, false, kDifferent, nullptr, "nameserver\t1.1.1.1\n", false, {kRelayReload}},
        {"absent mode is auto: PPPoE up", nullptr, nullptr, "nameserver 8.8.4.4\n", "yes", true,
         "nameserver 9.9.9.9\n", true, kDifferent, nullptr, "nameserver 8.8.4.4\n", true, {kRelayReload}},
        {"PPPoE enabled, not connected: DHCP file", "auto", nullptr, "nameserver 8.8.4.4\n", "yes", false,
         "nameserver 9.9.9.9\n", true, kDifferent, nullptr, "nameserver 9.9.9.9\n", true, {kRelayReload}},
        {"PPPoE off, a stray connection stopped: DHCP file", "auto", nullptr, "nameserver 8.8.4.4\n", "no", true,
         "nameserver 9.9.9.9\n", true, kDifferent, nullptr, "nameserver 9.9.9.9\n", true,
         {"/usr/sbin/adsl-stop", kRelayReload}},
        {"PPPoE key absent: DHCP file", "auto", nullptr, "nameserver 8.8.4.4\n", nullptr, true, "nameserver 9.9.9.9\n",
         true, kDifferent, nullptr, "nameserver 9.9.9.9\n", true, {kRelayReload}},
        {"PPPoE up without its file: DHCP file", "auto", nullptr, nullptr, "yes", true, "nameserver 9.9.9.9\n", true,
         kDifferent, nullptr, "nameserver 9.9.9.9\n", true, {kRelayReload}},
        // A stale DHCP file without a client goes, the target stays.
        {"stale DHCP file deleted", "auto", nullptr, nullptr, nullptr, false, "nameserver 9.9.9.9\n", false,
         kDifferent, nullptr, nullptr, false, {}},
        {"no source at all; the staged file still goes", "auto", "nameserver\t1.1.1.1\n", nullptr, nullptr, false,
         nullptr, false, kDifferent, nullptr, nullptr, false, {}},
        {"missing target is created", "auto", nullptr, nullptr, nullptr, false, "nameserver 9.9.9.9\n", true, kMissing,
         nullptr, "nameserver 9.9.9.9\n", true, {kRelayReload}},
        {"a link is replaced, its target untouched", "auto", nullptr, nullptr, nullptr, false, "nameserver 9.9.9.9\n",
         true, kLink, nullptr, "nameserver 9.9.9.9\n", true, {kRelayReload}},
        // A run killed between its steps left only the .update: it comes back first.
        {"missing target, its .update put back", "static", nullptr, nullptr, nullptr, false, nullptr, false, kMissing,
         "prev\n", "prev\n", false, {}},
        {"missing target, .update put back, then replaced", "static", "nameserver\t1.1.1.1\n", nullptr, nullptr,
         false, nullptr, false, kMissing, "prev\n", "nameserver\t1.1.1.1\n", false, {kRelayReload}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Rows share one filesystem, so everything a former row could leave is removed. For a
        // target that is a link, unlink takes the link only; /tmp/old needs its own entry.
        for (const std::string &f : {kStatic, kPppoe, kDhcpc, kResolv, kUpdate, std::string("/tmp/old")})
            unlink(f.c_str());
        ResetRcCalls();
        // A key is written only if the row has a value, so nullptr tests an absent key and not an
        // empty one. The file is rewritten per row, which drops the keys of the row before.
        std::string info = "hostname=unit\n";
        if (r.mode) info += std::string("dns_mode=\"") + r.mode + "\"\n";
        if (r.enable) info += std::string("pppoe_enable=\"") + r.enable + "\"\n";
        harness::WriteFile(kInfo, info);
        if (r.staged) harness::WriteFile(kStatic, r.staged);
        if (r.pppoe) harness::WriteFile(kPppoe, r.pppoe);
        if (r.dhcpc) harness::WriteFile(kDhcpc, r.dhcpc);
        if (r.update) harness::WriteFile(kUpdate, r.update);
        // 0600 serves as a marker: a replaced target comes out as 0644, so the mode betrays a
        // rewrite even when the bytes are the same.
        if (r.current == kDifferent) harness::WriteFile(kResolv, kOld, 0600);
        // Takes its bytes from the staged file, so a kEqual row must have a non-null staged value.
        if (r.current == kEqual) harness::WriteFile(kResolv, r.staged, 0600);
        if (r.current == kLink) {
            harness::WriteFile("/tmp/old", kOld, 0600);
            ASSERT_EQ(symlink("/tmp/old", kResolv.c_str()), 0);
        }
        // Has to be read before the call, as the unchanged rows compare against it afterwards.
        const std::string before = harness::ReadFile(kResolv);
        // Both processes must be alive during the call, because the source depends on them. -1
        // stands for "not started" and keeps the cleanup below from stopping anything.
        pid_t adsl = r.adsl ? proctest::SpawnNamed("/tmp/bin/adsl-connect") : -1;
        pid_t dhcpcd = r.dhcpcd ? proctest::SpawnNamed("/sbin/dhcpcd") : -1;

        // EXPECT and not ASSERT: after a failure the test must still reach the Stop calls, or the
        // processes would live on.
        EXPECT_EQ(KESTNetDnsUpdate(), 0);

        // Stopped before the next row starts; a surviving adsl-connect or dhcpcd would change
        // which source that row gets.
        if (adsl > 0) proctest::Stop(adsl);
        if (dhcpcd > 0) proctest::Stop(dhcpcd);
        if (r.after != nullptr) {
            EXPECT_EQ(harness::ReadFile(kResolv), r.after);
            // Reading follows links, so equal bytes alone would not show that the link gave way to
            // a regular file.
            EXPECT_FALSE(IsLink(kResolv));
            EXPECT_EQ(Mode(kResolv), 0644u);
        } else if (r.current == kMissing) {
            EXPECT_FALSE(harness::Exists(kResolv));
        } else {
            EXPECT_EQ(harness::ReadFile(kResolv), before);
            EXPECT_EQ(IsLink(kResolv), r.current == kLink);
            if (r.current != kLink) {
                EXPECT_EQ(Mode(kResolv), 0600u);
            }
        }
        if (r.current == kLink) {
            // Writing through the link would have put the new nameserver into /tmp/old; replacing
            // the link itself leaves the old bytes there.
            EXPECT_EQ(harness::ReadFile("/tmp/old"), kOld);
        }
        // The staged file goes in every row, also when the mode is auto or its bytes equal the
        // target's. Left behind, it could be applied by a later call.
        EXPECT_FALSE(harness::Exists(kStatic));
        EXPECT_FALSE(harness::Exists(kUpdate));
        // The DHCP file stays just in the rows where dhcpcd runs, even if the PPPoE file was the
        // one chosen.
        EXPECT_EQ(harness::Exists(kDhcpc), r.dhcpcLeft);
        // Order counts: with PPPoE off, adsl-stop has to come before the relay reload. Rows that
        // change nothing expect an empty list, so an unneeded reload fails them.
        EXPECT_EQ(harness::RcCalls(), r.calls);
    }
}

// Goes from rejected input to accepted input to the mode setter. The later parts build on the
// state the earlier ones leave, so their order matters.
TEST(NetDns, SetAcceptsAddressesOnly)
{
    harness::InstallRcScript("S13kestrelayd.sh");
    harness::WriteFile(kResolv, kOld);
    harness::WriteFile(kInfo, "dns_mode=\"auto\"\n");
    // A word, a host name, and an address with a second line smuggled in.
    for (const char *bad : {"", "dns.example.com", "1.2.3.4\nnameserver 6.6.6.6"}) {
        SCOPED_TRACE(bad);
        // Clears the code of the pass before, which is the same one and would otherwise hide a
        // call that sets none.
        ResetErr();
        EXPECT_EQ(KESTNetDnsSet(bad), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        // Input is refused before anything is staged, and the info file keeps its exact bytes, so
        // a bad address does not switch the mode to static either.
        EXPECT_FALSE(harness::Exists(kStatic));
        EXPECT_EQ(harness::ReadFile(kInfo), "dns_mode=\"auto\"\n");
    }
    ResetErr();
    EXPECT_EQ(KESTNetDnsSet(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // Log texts are matched literally, spelling included; correcting a word in the message breaks
    // this check.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (FALSE != checkDNSIp(szDNS))=[0]"));
    // Checked once for all four refused calls: the target is as it was and no reload was asked
    // for.
    EXPECT_EQ(harness::ReadFile(kResolv), kOld);
    EXPECT_TRUE(harness::RcCalls().empty());

    // A leftover of the old fixed staging name goes.
    harness::WriteFile(kStatic + ".tmp", "junk\n");
    for (const char *good : {"2001:db8::53", "10.1.2.3"}) {
        SCOPED_TRACE(good);
        ASSERT_EQ(KESTNetDnsSet(good), 0);
        EXPECT_EQ(harness::ReadFile(kResolv), std::string("nameserver\t") + good + "\n");
        EXPECT_EQ(Mode(kResolv), 0644u);
        EXPECT_FALSE(harness::Exists(kStatic));
        EXPECT_FALSE(harness::Exists(kStatic + ".tmp"));
        // Setting an address also changes the mode from auto to static.
        EXPECT_NE(harness::ReadFile(kInfo).find("dns_mode=\"static\""), std::string::npos);
    }

    ResetErr();
    EXPECT_EQ(KESTNetDnsModeSet("other"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTNetDnsModeSet(nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szMode)=[0]"));
    EXPECT_EQ(KESTNetDnsModeSet("auto"), 0);
    EXPECT_NE(harness::ReadFile(kInfo).find("dns_mode=\"auto\""), std::string::npos);
    // Going back to auto does not empty the resolver file: no other source exists here, so the
    // last address set in the loop stays.
    EXPECT_EQ(harness::ReadFile(kResolv), "nameserver\t10.1.2.3\n");
}

// Two ways for the replacement to fail, each with its own error code. In both the staged file must
// be gone, or a later update in static mode could apply an address whose call had reported
// failure.
TEST(NetDns, ReplacementFailures)
{
    harness::InstallRcScript("S13kestrelayd.sh");
    // The target made a folder: the rename cannot replace it.
    unlink(kResolv.c_str());
    // Renaming a file onto a folder fails for root as well, which permission bits would not
    // ensure.
    ASSERT_EQ(mkdir(kResolv.c_str(), 0755), 0);
    ResetErr();
    EXPECT_EQ(KESTNetDnsSet("10.1.2.4"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
    EXPECT_TRUE(harness::SyslogContains("copy /etc/resolv.conf form /etc/resolv.conf.static failed"));
    EXPECT_FALSE(harness::Exists(kStatic));
    EXPECT_TRUE(harness::RcCalls().empty());
    // rmdir works on an empty folder only, so this also shows that nothing was put inside it. The
    // path must be free again for the second part.
    ASSERT_EQ(rmdir(kResolv.c_str()), 0);

    // The host lock held by another process: nothing replaced after 5 s.
    harness::WriteFile(kResolv, kOld);
    LockHolder host(262);
    // Without this check a lock that was never taken would let the call below succeed and blame
    // the wrong code.
    ASSERT_TRUE(host.held());
    ResetErr();
    EXPECT_EQ(KESTNetDnsSet("10.9.9.9"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(harness::SyslogContains("KLIBCFileLock failed."));
    EXPECT_EQ(harness::ReadFile(kResolv), kOld);
    EXPECT_FALSE(harness::Exists(kStatic));
    EXPECT_FALSE(harness::Exists(kUpdate));
    EXPECT_TRUE(harness::RcCalls().empty());
}

// A resolver change killed at each sampled file change, then the same call
// again: /etc/resolv.conf as after one whole call, root's 0644, no staged
// file nor temporary left in /etc.
TEST(NetDns, KilledChangeThenTheSameCallAgain)
{
    harness::InstallRcScript("S13kestrelayd.sh");
    // Removes just the two known leftovers. A stray file under another name stays for the
    // following rounds, so the first round that reports it is the one to look at.
    auto fixture = [] {
        harness::WriteFile(kResolv, kOld);
        unlink(kStatic.c_str());
        unlink(kUpdate.c_str());
    };
    auto run = [] { return KESTNetDnsSet("10.1.2.4") == 0 ? 0 : 1; };
    // Names of everything in /etc, sorted because readdir promises no order; two listings can then
    // be compared directly.
    auto etc = [] {
        Strings out;
        if (DIR *d = opendir("/etc")) {
            while (dirent *e = readdir(d)) out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // One undisturbed run supplies the expected bytes and the expected listing. The listing is
    // taken after the run, so files the call normally leaves do not count as leftovers.
    fixture();
    ASSERT_EQ(run(), 0);
    const std::string want = harness::ReadFile(kResolv);
    const Strings names = etc();
    fixture();
    bool finished = false;
    // Kill point 0 lets the call run to its end and yields the number of file changes, from which
    // the points below are sampled. A negative total means tracing does not work, so the skip must
    // come before the check of finished.
    const long total = harness::RunKilledAt(run, 0, &finished);
    if (total < 0) GTEST_SKIP() << "cannot be traced here";
    ASSERT_TRUE(finished);
    int wrong = 0, tried = 0;
    for (long n : harness::SampledKillPoints(total, 4)) {
        ++tried;
        fixture();
        harness::RunKilledAt(run, n, &finished);
        std::string why;
        const std::string now = harness::ReadFile(kResolv);
        // Looks at the state right after the kill, before any repair: the whole old text or the
        // whole new one, nothing between.
        if (now != kOld && now != want) why += " resolv.conf half: " + now + ";";
        // No fixture() before this second call: it has to cope with whatever the killed one left.
        if (run() != 0) why += " the call again failed;";
        if (harness::ReadFile(kResolv) != want) why += " resolv.conf " + harness::ReadFile(kResolv) + ";";
        if (Mode(kResolv) != 0644) why += " mode;";
        if (etc() != names) why += " left " + testing::PrintToString(etc()) + ";";
        // Adds one per kill point, however many reasons were collected for it.
        wrong += !why.empty();
        EXPECT_TRUE(why.empty()) << "killed at file change " << n << " of " << total << ":" << why;
    }
    std::printf("resolver change: %d of %d kill points (of %ld) wrong\n", wrong, tried, total);
}

// A child reads the file without pause while the parent replaces it 200 times. Any bad read ends
// the child, so a child still running at the end is the proof.
TEST(NetDns, ReadersNeverSeeAGap)
{
    harness::InstallRcScript("S13kestrelayd.sh");
    harness::WriteFile(kResolv, "nameserver\t10.0.0.1\n");
    pid_t reader = fork();
    if (reader == 0) {
        for (;;) {
            // Opens by path on each round; a descriptor kept open would go on showing the old file
            // after a rename and miss a gap. Exit code 1 means the file could not be opened, 2
            // that its content was neither of the two texts.
            int fd = open(kResolv.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) _exit(1);
            // Each valid text has 20 bytes, so it fits with room to spare and extra bytes would
            // show up as a mismatch.
            char buf[64] = {};
            ssize_t n = read(fd, buf, sizeof buf - 1);
            close(fd);
            std::string s(buf, n > 0 ? static_cast<size_t>(n) : 0);
            if (s != "nameserver\t10.0.0.1\n" && s != "nameserver\t10.0.0.2\n") _exit(2);
        }
    }
    for (int i = 0; i < 200; ++i) ASSERT_EQ(KESTNetDnsSet(i % 2 ? "10.0.0.1" : "10.0.0.2"), 0) << i;
    // Still reading: it never found the file missing, empty or mixed.
    int st = 0;
    // With WNOHANG, 0 means that the child has not ended; the exit code in the message is
    // meaningful only if it has.
    EXPECT_EQ(waitpid(reader, &st, WNOHANG), 0) << "reader ended with " << WEXITSTATUS(st);
    // The reader loops forever, so it has to be killed, and the second waitpid then collects it.
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
}
