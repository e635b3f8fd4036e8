// The firewall, auto-block, SNMP, FTP and telnet steps: each case runs its
// step twice on a small fixture and checks the files and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "full_fs.h"
#include "harness.h"
#include "kest/autoblock.h"
#include "kest/firewall.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "kest/updt_security.h"
#include "old_unit.h"
#include "step_kills.h"
#include "step_logged.h"
#include "step_twice.h"

namespace {

// Without from the whole log is searched, which suits messages that a single case of the test can
// produce. Texts that several cases share need the line count taken before the run.
bool Logged(const std::string &text, size_t from = 0) { return steptwice::StepLogged(text, from); }
using steptwice::Change;

const std::string kInfo = "/etc/kestinfo.conf";
// These are std::string and not char arrays because the tests build the names of companion files
// from them by adding ".wide" and ".updater".
const std::string kDeny = SZF_AUTOBLOCK_DENY;
const std::string kLoginFail = UPDT_LOGIN_FAIL_LIST;

// A record of the wide form: the time in this machine's order, the text zero-filled.
std::string Wide(uint32_t time, const std::string &ip)
{
    // The zero fill supplies both the end of the text and the unused bytes after it, so records
    // can be compared byte for byte with what a step writes.
    char b[KEST_AUTOBLOCK_REC_SIZE] = {};
    std::memcpy(b, &time, 4);
    // The text field starts at byte 4 and has room for 40 bytes. Nothing checks the length here,
    // so a caller must pass a text that fits.
    std::memcpy(b + 4, ip.data(), ip.size());
    // The size is passed because a string made from b alone would end at the first zero byte,
    // which for a small time value lies inside the first four bytes.
    return std::string(b, sizeof b);
}

// A record of the narrow form is 8 bytes: the time and then the four address bytes in the order
// they are written, so 0xC0, 0xA8, 0x01, 0x02 is 192.168.1.2.
std::string Old(uint32_t time, unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    return oldunit::OldDenyRecords({{time, {a, b, c, d}}});
}

// No deny list, no mark of a widening, no widened copy: as before any walk.
void NoDenyLists()
{
    // Clears the marks along with the lists, since a mark left by an earlier case would make a
    // step take a narrow list for a wide one. unlink removes a link itself and not its target, so
    // it also clears the links some tests put at these names.
    for (const std::string &p : {kDeny, kLoginFail})
        for (const char *suffix : {"", ".wide", ".updater"})
            unlink((p + suffix).c_str());
}

}  // namespace

// Runs the widening on one list at a time, with the other one missing, and checks content, mode,
// the mark and that no temporary copy remains.
TEST(SecuritySteps, DenyListsWidened)
{
    // Eleven narrow records are 88 bytes, exactly two wide ones, so the size cannot tell the forms
    // apart.
    std::string eleven, elevenWide;
    for (unsigned char i = 1; i <= 11; ++i) {
        eleven += Old(1000u + i, 10, 0, 0, i);
        elevenWide += Wide(1000u + i, "10.0.0." + std::to_string(i));
    }
    // An empty after means that the expected bytes are worked out in the loop below, by reading
    // before as narrow records.
    struct Case {
        const char *what;
        std::string before, after;
    } cases[] = {
        {"17 bytes: two records, the last byte dropped",
         Old(0x01020304, 0xC0, 0xA8, 0x01, 0x02) + Old(7, 0, 0, 0, 0) + "x",
         Wide(0x01020304, "192.168.1.2") + Wide(7, "0.0.0.0")},
        {"88 bytes of 8-byte records (a multiple of 44) are still old", eleven, elevenWide},
        {"wide already, with an IPv6 address and a free slot: kept byte for byte",
         Wide(5, "192.168.1.2") + Wide(0, "") + Wide(6, "2001:db8::1") + Wide(7, "255.255.255.255"),
         Wide(5, "192.168.1.2") + Wide(0, "") + Wide(6, "2001:db8::1") + Wide(7, "255.255.255.255")},
        {"a text field with bytes after its end is no wide record",
         Wide(5, "1.2.3.4") .replace(30, 1, "x"), ""},
        // Written by an adder that stored the FTP list's spelling: whatever the
        // spelling, the list reads as widened.
        {"wide already, in the spellings of the FTP list: kept byte for byte",
         Wide(5, "010.1.1.1") + Wide(6, "+10.1.1.1") + Wide(7, "0x0a.1.1.1") + Wide(8, "192.168.001.010"),
         Wide(5, "010.1.1.1") + Wide(6, "+10.1.1.1") + Wide(7, "0x0a.1.1.1") + Wide(8, "192.168.001.010")},
        {"one old record and ten free ones (88 bytes): the address bytes are no text", [] {
             // One used record and ten free ones are again 88 bytes. Read as wide, the address
             // bytes 192, 168, 1, 2 would stand where text belongs.
             std::string b = Old(9, 0xC0, 0xA8, 0x01, 0x02);
             for (int i = 0; i < 10; ++i)
                 b += Old(0, 0, 0, 0, 0);
             return b;
         }(), ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.after.empty()) {
            // Read as 8-byte records: five of them.
            std::string before = c.before;
            // Works out the widened list without using the step. A remainder shorter than 8 bytes
            // is dropped: 44 bytes give five records and lose the last four bytes, while 88 bytes
            // give eleven.
            for (size_t at = 0; at + 8 <= before.size(); at += 8) {
                // memcpy is used because the record may lie at an address that is not aligned for
                // a uint32_t.
                uint32_t t;
                std::memcpy(&t, before.data() + at, 4);
                const unsigned char *p = reinterpret_cast<const unsigned char *>(before.data()) + at + 4;
                char ip[16];
                std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
                c.after += Wide(t, ip);
            }
        }
        // Must come after the block that fills in after, or a case that left it empty would be
        // compared with nothing.
        bool same = c.before == c.after;
        for (const std::string &path : {kDeny, kLoginFail}) {
            SCOPED_TRACE(path);
            auto fixture = [&] {
                for (const std::string &p : {kDeny, kLoginFail}) {
                    // The marks go as well as the lists. StepTwice may build the fixture after an
                    // earlier case has marked both, and a narrow list beside a mark would then be
                    // left unconverted.
                    unlink(p.c_str());
                    unlink((p + ".wide").c_str());
                }
                // Mode 0640 is set so that the check below notices a converted list that does not
                // carry over the mode of the old one.
                harness::WriteFile(path, c.before, 0640);
                // A list kept as it is was widened before: its mark says so
                // (the missing one's too: it was marked with it).
                if (same)
                    for (const std::string &p : {kDeny, kLoginFail})
                        harness::WriteFile(p + ".wide", "");
            };
            // The second run finds the mark made by the first. Without it the wide records would
            // be read as narrow ones and widened again into nonsense addresses.
            steptwice::StepTwice(fixture, UpdateIPsdenyforIPv6, {0, 0},
                                 steptwice::Twice().Expect(same ? Change::kNoChange : Change::kChanges));
            EXPECT_EQ(harness::ReadFile(path), c.after);
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_FALSE(harness::Exists(path + ".updater"));
            // The mark has to be there afterwards in both kinds of case, whether this run made it
            // or the fixture did.
            EXPECT_TRUE(harness::Exists(path + ".wide"));
        }
    }
    EXPECT_TRUE(Logged("UpdateIPsdenyforIPv6, err = 0"));
    // In each round one of the two lists is missing. That is logged, yet the result stays 0.
    EXPECT_TRUE(Logged("file does not exists [/etc/kestIPs.deny], errno=[2/No such file or directory]"));
}

// One list lives in /tmp, where other users can create names, so the step must neither write nor
// read through what it finds there. Three situations are tried: a link at the temporary name, a
// link at the list and a list owned by someone else.
TEST(SecuritySteps, DenyListsNeverThroughLinks)
{
    const std::string old = Old(1, 10, 0, 0, 1) + Old(2, 10, 0, 0, 2);
    // A well-formed narrow record, so that a step which did follow the link would have something
    // to convert and the file would change.
    const std::string secret = Old(3, 172, 16, 0, 1);
    auto base = [&] {
        NoDenyLists();
        harness::WriteFile(kDeny + ".wide", "");  // only the list in /tmp is under test
        harness::WriteFile("/etc/victim", "victim\n");
        harness::WriteFile("/etc/secret", secret, 0600);
    };
    // A link at the temporary name: unlinked, never written through.
    steptwice::StepTwice(
        [&] {
            // base() comes first because it clears the list and the temporary name; after the link
            // was made it would remove the link again.
            base();
            harness::WriteFile(kLoginFail, old);
            ASSERT_EQ(symlink("/etc/victim", (kLoginFail + ".updater").c_str()), 0);
        },
        UpdateIPsdenyforIPv6, {0, 0});
    // The link has been replaced and not followed: the file it pointed to is unchanged while the
    // list itself is widened.
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "victim\n");
    EXPECT_EQ(harness::ReadFile(kLoginFail), Wide(1, "10.0.0.1") + Wide(2, "10.0.0.2"));

    // A link at the list itself, or a list of another user: left alone.
    steptwice::StepTwice(
        [&] {
            base();
            // The list is left unconverted and the step still returns 0, so a link in /tmp cannot
            // stop the walk.
            ASSERT_EQ(symlink("/etc/secret", kLoginFail.c_str()), 0);
        },
        UpdateIPsdenyforIPv6, {0, 0}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_EQ(harness::ReadFile("/etc/secret"), secret);
    // Error 40 is ELOOP on Linux, the answer to opening a link that must not be followed.
    EXPECT_TRUE(Logged("Fail to open [/tmp/login_fail.list], errno=[40/*"));
    steptwice::StepTwice(
        [&] {
            base();
            // User and group 1000 make the list someone else's although it is a plain file with
            // valid records. The refusal is logged with error 1, EPERM.
            harness::WriteFile(kLoginFail, old, 0644, 1000, 1000);
        },
        UpdateIPsdenyforIPv6, {0, 0}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_TRUE(Logged("Fail to open [/tmp/login_fail.list], errno=[1/*"));
}

// While another process holds the list lock the step returns 0 and touches nothing, and it must
// leave the list unmarked, or the run after the release would not widen it.
TEST(SecuritySteps, DenyListWaitsForTheListLock)
{
    const std::string old = Old(1, 10, 0, 0, 1);
    NoDenyLists();
    harness::WriteFile(kDeny, old);
    // Two pipes order the processes: ready tells the parent that the lock is held, release tells
    // the child to let go. Waiting by time would leave the result to chance.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports 'n' if it could not take the lock, which ends the test at once and not
    // with a misleading pass. It then blocks in read, still holding the lock.
    if (pid == 0) {
        int fd = KESTAutoBlockListLock();
        char c = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit leaves without running the test program's exit handlers in the copy, and the end
        // of the process closes the lock's descriptor.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has written, so the step below surely meets a held lock.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(UpdateIPsdenyforIPv6(), 0);
    EXPECT_EQ(harness::ReadFile(kDeny), old);
    EXPECT_TRUE(Logged("Fail to open [/etc/kestIPs.deny.lock], errno=*"));
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // Waits for the child's end, and with it for the release of the lock, before the step is run
    // again.
    waitpid(pid, &status, 0);
    // The same list is now converted, which shows that the first call left it in a state that can
    // still be widened.
    EXPECT_EQ(UpdateIPsdenyforIPv6(), 0);
    EXPECT_EQ(harness::ReadFile(kDeny), Wide(1, "10.0.0.1"));
}

// The two steps rename the same rule file in opposite directions. If both names exist, neither
// file may be overwritten, since each can hold rules of its own; the step then returns -1 with
// EEXIST.
TEST(SecuritySteps, FirewallFiles)
{
    const std::string kDir = SZD_FIREWALL "/";
    // after must be written in sorted order, because it is compared with the sorted names of the
    // folder. ppp0.conf comes before pppoe.conf, as '0' sorts before 'o'. before may stand in
    // another order.
    struct Case {
        const char *what;
        int (*step)(void);
        std::vector<std::string> before, after;
        int result;
        const char *log;
    } cases[] = {
        {"pppoe.conf becomes ppp0.conf; no bond: eth0.conf stays", UpdateFirewallConf, {"pppoe.conf", "eth0.conf"},
         {"eth0.conf", "ppp0.conf"}, 0, "UpdateFirewallConf, err: 0"},
        {"both names: both kept", UpdateFirewallConf, {"pppoe.conf", "ppp0.conf"}, {"ppp0.conf", "pppoe.conf"}, -1,
         "rename /etc/firewall/pppoe.conf file failed! errno=17/File exists"},
        {"ppp0.conf back to pppoe.conf", UpdateFirewallPPPoEConf, {"ppp0.conf"}, {"pppoe.conf"}, 0, nullptr},
        {"both names: both kept", UpdateFirewallPPPoEConf, {"pppoe.conf", "ppp0.conf"}, {"ppp0.conf", "pppoe.conf"},
         -1, "rename /etc/firewall/ppp0.conf file failed! errno=17/File exists"},
        {"nothing to rename", UpdateFirewallPPPoEConf, {"eth0.conf"}, {"eth0.conf"}, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            std::filesystem::remove_all(kDir);
            // Each file carries its own name in its rules, so contents that were swapped or
            // overwritten can be recognised afterwards.
            for (const auto &name : c.before)
                harness::WriteFile(kDir + name, "[RULE001]\nports=SYS:" + name + "\n");
        };
        std::vector<std::string> before = c.before;
        // A sorted copy makes the comparison with after one of content and not of order:
        // {pppoe.conf, ppp0.conf} becomes {ppp0.conf, pppoe.conf}, which equals after and means no
        // change.
        std::sort(before.begin(), before.end());
        steptwice::StepTwice(fixture, c.step, {c.result, c.result},
                             steptwice::Twice().Expect(before == c.after ? Change::kNoChange : Change::kChanges));
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(kDir))
            names.push_back(e.path().filename());
        // A directory iterator gives the names in no defined order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.after);
        // Each file still holds its own rules.
        if (c.before.size() == c.after.size() && c.result == -1) {
            // Done just for the refused renames. After a successful one the contents rightly
            // differ from the name: ppp0.conf then holds "SYS:pppoe.conf".
            for (const auto &name : c.after)
                EXPECT_EQ(harness::ReadFile(kDir + name), "[RULE001]\nports=SYS:" + name + "\n");
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
}

namespace {

// The rule file steps on the appliance's kernel (no renameat2): the rename
// falls back to a link and the old name's removal.
int FirewallConfOldKernel()
{
    // 99 is a value the step's cases do not give, so a filter that could not be set up is not
    // taken for a result of the step.
    return harness::FailNewSystemCalls() ? UpdateFirewallConf() : 99;
}
int FirewallPPPoEConfOldKernel()
{
    return harness::FailNewSystemCalls() ? UpdateFirewallPPPoEConf() : 99;
}

} // namespace

// Killed at any file change of that fallback (between link and unlink the
// file once stayed under both names, and every rerun failed with EEXIST),
// the step run again ends as one whole rename: one file, its own rules.
TEST(SecuritySteps, FirewallRenamesKilledOnOldKernel)
{
#if !defined(__x86_64__)
    // GTEST_SKIP returns from the test, so nothing below it runs on other machines.
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    const std::string kDir = SZD_FIREWALL "/";
    // Pairs each step with the name it renames away from. With the other name in the folder the
    // step would find nothing to do, and there would be no file change to be killed at.
    const struct {
        int (*step)(void);
        const char *from;
    } rows[] = {{FirewallConfOldKernel, "pppoe.conf"}, {FirewallPPPoEConfOldKernel, "ppp0.conf"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.from);
        auto fixture = [&] {
            std::filesystem::remove_all(kDir);
            harness::WriteFile(kDir + r.from, "[RULE001]\nports=SYS:ftp\n");
        };
        // The fixture is built by the helper, so each kill starts from one file under the old name
        // and not from what an earlier kill left.
        stepkills::KilledThenRerun(fixture, r.step, {0}, 50);
    }
}

// Moves the hosts of hosts.deny into the deny list and swaps the old FTP setting for the two
// auto-block settings. The second run finds hosts.deny empty and must not add the hosts again.
TEST(SecuritySteps, FtpBlockedHostsMoveToAutoBlock)
{
    auto fixture = [] {
        // A fixed clock gives the new records a known block time, so the whole list can be
        // compared byte for byte.
        harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
        harness::InstallFake("/usr/kest/bin/kestzemnotify");
        harness::InstallRcScript("/usr/bin/killall", 0);
        harness::WriteFile(kInfo, "ftpipautodeny=\"Yes\"\nhostname=\"nas\"\n");
        harness::WriteFile("/etc/hosts.deny", "ALL: 10.0.0.1\nALL: 10.0.0.2\n");
        // Without any deny list the step has to create it, and it does so in the wide form at
        // once.
        NoDenyLists();
    };
    steptwice::StepTwice(fixture, UpdateConvertFTPBlockIP, {0, 0});
    // The records follow the order of the lines in hosts.deny.
    EXPECT_EQ(harness::ReadFile(kDeny), Wide(1700000000, "10.0.0.1") + Wide(1700000000, "10.0.0.2"));
    EXPECT_EQ(harness::ReadFile("/etc/hosts.deny"), "");
    std::string info = harness::ReadFile(kInfo);
    // The old key has to go and not just change its value, and its place is taken by a limit of 5
    // attempts in 10 minutes.
    EXPECT_EQ(info.find("ftpipautodeny"), std::string::npos) << info;
    EXPECT_NE(info.find("autoblock_attempts=\"5\""), std::string::npos) << info;
    EXPECT_NE(info.find("autoblock_attempt_min=\"10\""), std::string::npos) << info;
    EXPECT_TRUE(Logged("AutoBlockConvertFTPBlockIP, err: 0"));
    EXPECT_TRUE(Logged("UpdateConvertFTPBlockIP, err: 0"));
}

// On a unit of build 886 or older the deny list still holds 8-byte records
// (widened by a later row): the blocked addresses already in it stay, in the
// wide form, beside the FTP hosts. 3 records (24 bytes) and 12 (96 bytes).
TEST(SecuritySteps, FtpBlockedHostsJoinAnOldDenyList)
{
    // Three records are shorter than a single wide one. Twelve are longer than two, with 8 bytes
    // left over, so a reader that took them for wide records would see two false entries.
    for (int n : {3, 12}) {
        SCOPED_TRACE(n);
        std::string old, wide;
        for (int i = 1; i <= n; ++i) {
            old += Old(1000u + unsigned(i), 192, 168, 7, (unsigned char)i);
            wide += Wide(1000u + unsigned(i), "192.168.7." + std::to_string(i));
        }
        auto fixture = [&] {
            harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
            harness::InstallFake("/usr/kest/bin/kestzemnotify");
            harness::InstallRcScript("/usr/bin/killall", 0);
            harness::WriteFile(kInfo, "hostname=\"nas\"\n");
            harness::WriteFile("/etc/hosts.deny", "ALL: 10.0.0.1\nALL: 10.0.0.2\n");
            NoDenyLists();
            // Written after NoDenyLists() and without a mark, which is what tells the step that
            // the records are narrow and must be widened before a host is added.
            harness::WriteFile(kDeny, old);
        };
        steptwice::StepTwice(fixture, UpdateConvertFTPBlockIP, {0, 0});
        // The old entries keep their places and their times, and the FTP hosts follow with the
        // time of the fixed clock.
        EXPECT_EQ(harness::ReadFile(kDeny), wide + Wide(1700000000, "10.0.0.1") + Wide(1700000000, "10.0.0.2"));
        EXPECT_EQ(harness::ReadFile("/etc/hosts.deny"), "");
        // The row that widens the list later finds it wide.
        EXPECT_EQ(UpdateIPsdenyforIPv6(), 0);
        EXPECT_EQ(harness::ReadFile(kDeny), wide + Wide(1700000000, "10.0.0.1") + Wide(1700000000, "10.0.0.2"));
    }
}

namespace {

// The address texts of a deny list read as 44-byte records, sorted; one
// "<not whole records>" entry when its size is no whole number of them.
std::vector<std::string> DenyAddresses(const std::string &bytes)
{
    // A list that mixes narrow and wide records usually has an odd size. The placeholder entry
    // equals no expected address, so the comparison fails and names the cause.
    if (bytes.size() % KEST_AUTOBLOCK_REC_SIZE != 0)
        return {"<not whole records>"};
    std::vector<std::string> out;
    // strnlen stops at 40 bytes, so a text that fills its field without a closing zero does not
    // run on into the next record. Free slots come out as empty texts and repeated addresses stay
    // repeated, so both show up in a comparison.
    for (size_t at = 0; at < bytes.size(); at += KEST_AUTOBLOCK_REC_SIZE)
        out.emplace_back(bytes.c_str() + at + 4, strnlen(bytes.c_str() + at + 4, 40));
    std::sort(out.begin(), out.end());
    return out;
}

// An FTP-blocked host and three blocked addresses in a list of 8-byte
// records, on a unit of build 800 (both auto-block rows due).
void FtpHostFixture(const std::string &host)
{
    // Writes all the state that a walk may have changed, because the test calls it again before
    // each kill. A file left out here would carry one attempt's result into the next.
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
    harness::InstallFake("/usr/kest/bin/kestzemnotify");
    harness::InstallRcScript("/usr/bin/killall", 0);
    harness::WriteFile(kInfo, "hostname=\"nas\"\n");
    harness::WriteFile("/etc/hosts.deny", "ftpd: " + host + "\n");
    // Removes the marks of the walk before. The two narrow lists written next would otherwise
    // count as widened already.
    NoDenyLists();
    harness::WriteFile(kDeny, Old(1001, 192, 168, 7, 1) + Old(1002, 192, 168, 7, 2) + Old(1003, 192, 168, 7, 3));
    harness::WriteFile(kLoginFail, Old(1000, 192, 168, 1, 2) + Old(2000, 10, 0, 0, 9));
    unlink(SZF_AUTOBLOCK_DENY_TMP);
    // The walk gets this file as its version file, so the build number comes from here and not
    // from the unit's own.
    harness::WriteFile("/run/ftphost.VERSION", "buildnumber=\"800\"\n");
}

}  // namespace

// The FTP list's host in each spelling the FTP daemon reads (strtol, base 0),
// moved into the auto-block list by a whole walk of both auto-block rows, by a
// walk killed at any file change of either row and then walked again: the
// list holds the old addresses and the host's address in the plain form, each
// once, and nothing else. The suite tries a few kill points in each row;
// KEST_STEP_KILLS=all tries every one.
TEST(SecuritySteps, FtpBlockedHostInAnySpellingSurvivesTheWalk)
{
    // The kills depend on tracing the process, which emulation does not allow.
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    // A number with a leading 0 is read in base 8 and one with 0x in base 16: 010 is 8, 001 is 1
    // and 0x0a is 10. A plus sign changes nothing. The stored address must be the one the FTP
    // daemon blocked, in plain decimal.
    struct Case {
        const char *host, *address;
    } cases[] = {
        {"192.168.001.010", "192.168.1.8"},  // a leading 0 makes a number octal
        {"010.1.1.1", "8.1.1.1"},
        {"+10.1.1.1", "10.1.1.1"},
        {"0x0a.1.1.1", "10.1.1.1"},
        {"10.1.1.1", "10.1.1.1"},
    };
    // The first row is also copied on its own, so that its file changes can be counted apart from
    // those of the pair.
    std::vector<UPDTSTEP> row37 = steptwice::detail::Copy(0, {"UpdateConvertFTPBlockIP"});
    std::vector<UPDTSTEP> both = steptwice::detail::Copy(0, {"UpdateConvertFTPBlockIP", "UpdateIPsdenyforIPv6"});
    std::vector<UPDTSTEP> none = steptwice::detail::Copy(1, {"UpdateConvertFTPBlockIP"});
    auto walk = [&](const std::vector<UPDTSTEP> &rows) {
        // Keeps the low byte of the result, which is as much as the exit status of a process can
        // carry.
        return DoConfigUpgradeIn("/run/ftphost.VERSION", "before_service_start", 1, rows.data(), none.data()) & 0xff;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // The time is 1 in each record because DenyAddresses reads the texts alone. Building the
        // expectation through the same reader gives it the same sorted order.
        const std::vector<std::string> want = DenyAddresses(Wide(1, "192.168.7.1") + Wide(1, "192.168.7.2") +
                                                            Wide(1, "192.168.7.3") + Wide(1, c.address));
        const std::string loginFail = Wide(1000, "192.168.1.2") + Wide(2000, "10.0.0.9");
        // The list has to hold these four addresses and no others. hosts.deny must be empty, so
        // the host is not in both places, and the list in /tmp, which the second row widens, must
        // be right byte for byte with its times.
        auto check = [&](const std::string &when) {
            const std::vector<std::string> got = DenyAddresses(harness::ReadFile(kDeny));
            const bool ok = got == want && harness::ReadFile("/etc/hosts.deny").empty() &&
                            harness::ReadFile(kLoginFail) == loginFail;
            EXPECT_TRUE(ok) << when << ": list " << testing::PrintToString(got) << ", hosts.deny ["
                            << harness::ReadFile("/etc/hosts.deny") << "]";
            return ok;
        };
        FtpHostFixture(c.host);
        walk(both);
        const bool oneWalk = check("one walk");
        bool finished = false;
        FtpHostFixture(c.host);
        // A kill point of 0 kills nowhere and gives the number of file changes, first for the
        // first row alone and then for both.
        const long in37 = harness::RunKilledAt([&] { return walk(row37); }, 0, &finished);
        FtpHostFixture(c.host);
        const long total = harness::RunKilledAt([&] { return walk(both); }, 0, &finished);
        ASSERT_GT(in37, 0);
        // If the pair made no more changes than the first row alone, there would be no kill points
        // for the second row and its half of the test would be empty.
        ASSERT_GT(total, in37) << "row 43 changed no file";
        // A few points of each row (KEST_STEP_KILLS=all: every point).
        long seed = 0;
        std::vector<long> points = stepkills::Points(in37, 3, &seed);
        // These points count from the start of the second row, so the first row's count is added.
        // If that row makes 20 changes, point 3 here is change 23 of the whole walk.
        for (long n : stepkills::Points(total - in37, 2, &seed))
            points.push_back(in37 + n);
        int bad37 = 0, bad43 = 0;
        for (long n : points) {
            FtpHostFixture(c.host);
            // The killed walk is followed by a full one without a fresh fixture, as after a power
            // cut: the second walk has to finish from whatever the first one left.
            harness::RunKilledAt([&] { return walk(both); }, n, &finished);
            walk(both);
            if (!check("killed at file change " + std::to_string(n) + " of " + std::to_string(total)))
                ++(n <= in37 ? bad37 : bad43);
        }
        // Counts the first row's points from the list itself, since how many there are depends on
        // KEST_STEP_KILLS.
        const long tried37 = std::count_if(points.begin(), points.end(), [&](long n) { return n <= in37; });
        printf("%-16s one walk %s; killed at %ld of row 37's %ld file changes (%d wrong), at %ld of row 43's %ld "
               "(%d wrong)\n",
               c.host, oneWalk ? "right" : "wrong", tried37, in37, bad37, long(points.size()) - tried37, total - in37, bad43);
    }
}

namespace {

// The live entries of a deny list read as 44-byte records (a block time and
// an address text, each record's text up to its first zero byte), sorted.
std::vector<std::string> LiveEntries(const std::string &bytes)
{
    std::vector<std::string> out;
    // Reads whole records and passes over a shorter rest, unlike DenyAddresses, because some lists
    // in the next test end in a stray byte on purpose.
    for (size_t at = 0; at + KEST_AUTOBLOCK_REC_SIZE <= bytes.size(); at += KEST_AUTOBLOCK_REC_SIZE) {
        uint32_t time;
        std::memcpy(&time, bytes.data() + at, 4);
        std::string text(bytes.c_str() + at + 4, strnlen(bytes.c_str() + at + 4, 40));
        // A record with time 0 or without text is a free slot. Padding from old lists is widened
        // too, so it has to be left out before the entries are compared.
        if (time != 0 && !text.empty())
            out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A list and an FTP-blocked host before a walk from `build`; `marked`: the
// list was widened by an earlier, killed walk (its mark beside it).
void FormFixture(unsigned build, const std::string &list, bool marked)
{
    // The build number decides which rows are due, and the mark decides how the list is read. The
    // two are set apart so that every list can be tried with both walks.
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
    harness::InstallFake("/usr/kest/bin/kestzemnotify");
    harness::InstallRcScript("/usr/bin/killall", 0);
    harness::WriteFile(kInfo, "hostname=\"nas\"\n");
    harness::WriteFile("/etc/hosts.deny", "ftpd: 10.9.9.9\n");
    NoDenyLists();
    unlink(SZF_AUTOBLOCK_DENY_TMP);
    harness::WriteFile(kDeny, list);
    // Has to follow NoDenyLists(), which would delete the mark again.
    if (marked)
        harness::WriteFile(kDeny + ".wide", "");
    harness::WriteFile("/run/denyform.VERSION", "buildnumber=\"" + std::to_string(build) + "\"\n");
}

}  // namespace

// Which form the deny list holds is recorded by the widening, never read from
// its bytes. Old lists whose bytes happen to look wide (freed slots zero, the
// live addresses' bytes printable) are widened; widened lists holding entries
// no reader parses (blanks, a tab, a byte above 127, a byte after the text's
// end, a stray byte at the end) are never widened again, and what is in them
// stays. Each through a walk from build 800 (both auto-block rows) and from
// build 1000 (the widening row only), whole and killed at a file change of
// either row and walked again (a few points; KEST_STEP_KILLS=all: every one).
TEST(SecuritySteps, DenyListFormIsRecordedNotGuessed)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    // Fills up with free records until the size fits the wide form too: 11 records are 88 bytes,
    // or two wide ones. Without the padding the size would give the narrow form away. live is
    // taken by value because it is extended here.
    auto oldList = [](std::vector<std::pair<uint32_t, std::array<unsigned char, 4>>> live, size_t records) {
        while (live.size() < records)
            live.push_back({0, {0, 0, 0, 0}});
        return oldunit::OldDenyRecords(live);
    };
    // A block time whose four bytes are printable. In a narrow record it stands right after the
    // address before it, so a reader of wide records would see it as more text.
    uint32_t printable;  // "~~Se" in this machine's order
    std::memcpy(&printable, "~~Se", 4);
    struct Case {
        const char *what;
        std::string list;
        bool marked;
        std::vector<std::string> kept;  // the live entries the walk must keep (the FTP host aside)
    } cases[] = {
        {"old, 11 records: 49.50.51.52 reads as \"1234\"", oldList({{9, {49, 50, 51, 52}}}, 11), false, {"49.50.51.52"}},
        {"old, 11 records: 100.64.33.99 reads as \"d@!c\"", oldList({{9, {100, 64, 33, 99}}}, 11), false,
         {"100.64.33.99"}},
        {"old, two adjacent records read as one entry",
         oldList({{9, {49, 50, 51, 52}}, {printable, {50, 60, 70, 80}}}, 11), false, {"49.50.51.52", "50.60.70.80"}},
        {"old, 22 records, two live", [&] {
             // 22 records are 176 bytes, or four wide ones. Record 11 starts at byte 88, exactly
             // where the third wide record would, so both used records look like a time followed
             // by a short text.
             std::vector<std::pair<uint32_t, std::array<unsigned char, 4>>> recs(22, {0, {0, 0, 0, 0}});
             recs[0] = {9, {49, 50, 51, 52}};
             recs[11] = {printable, {65, 66, 67, 68}};
             return oldunit::OldDenyRecords(recs);
         }(), false, {"49.50.51.52", "65.66.67.68"}},
        {"old, 22 records: a record with a printable time", [&] {
             std::vector<std::pair<uint32_t, std::array<unsigned char, 4>>> recs(22, {0, {0, 0, 0, 0}});
             recs[0] = {9, {49, 50, 51, 52}};
             recs[1] = {printable, {0, 0, 0, 0}};
             recs[11] = {7, {100, 64, 33, 99}};
             return oldunit::OldDenyRecords(recs);
         }(), false, {"0.0.0.0", "100.64.33.99", "49.50.51.52"}},
        {"widened, an entry with a trailing blank",
         Wide(5, "192.168.7.1") + Wide(6, "192.168.7.2 ") + Wide(7, "192.168.7.3"), true,
         {"192.168.7.1", "192.168.7.2 ", "192.168.7.3"}},
        {"widened, an entry with a tab", Wide(5, "192.168.7.1") + Wide(6, "192.168.7.2\t") + Wide(7, "192.168.7.3"),
         true, {"192.168.7.1", "192.168.7.2\t", "192.168.7.3"}},
        {"widened, an entry with a byte above 127",
         Wide(5, "192.168.7.1") + Wide(6, "192.168.7.\xb2") + Wide(7, "192.168.7.3"), true,
         {"192.168.7.1", "192.168.7.3", "192.168.7.\xb2"}},
        {"widened, a byte after an entry's end",
         Wide(5, "192.168.7.1") + Wide(6, "192.168.7.2").replace(30, 1, "x") + Wide(7, "192.168.7.3"), true,
         {"192.168.7.1", "192.168.7.2", "192.168.7.3"}},
        {"widened, one stray byte at the end", Wide(5, "192.168.7.1") + Wide(6, "192.168.7.2") + Wide(7, "192.168.7.3") + "z",
         true, {"192.168.7.1", "192.168.7.2", "192.168.7.3"}},
    };
    std::vector<UPDTSTEP> both = steptwice::detail::Copy(0, {"UpdateConvertFTPBlockIP", "UpdateIPsdenyforIPv6"});
    std::vector<UPDTSTEP> none = steptwice::detail::Copy(1, {"UpdateConvertFTPBlockIP"});
    auto walk = [&] {
        return DoConfigUpgradeIn("/run/denyform.VERSION", "before_service_start", 1, both.data(), none.data()) & 0xff;
    };
    printf("%-52s %5s %-9s %s\n", "list", "build", "one walk", "killed, then walked again: wrong of tried (of all)");
    int wrong = 0;
    for (const auto &c : cases) {
        // From 800 both rows run and the host joins the list; from 1000 just the widening runs, so
        // the host has to stay in hosts.deny.
        for (unsigned build : {800u, 1000u}) {
            SCOPED_TRACE(std::string(c.what) + ", from build " + std::to_string(build));
            std::vector<std::string> want = c.kept;
            if (build == 800)
                want.push_back("10.9.9.9");
            // Sorted after the host is added, because LiveEntries returns its texts sorted and two
            // of the tables' lists are not.
            std::sort(want.begin(), want.end());
            auto check = [&](const std::string &when) {
                const std::string list = harness::ReadFile(kDeny);
                bool ok = LiveEntries(list) == want && !harness::Exists(kDeny + ".updater") &&
                          harness::ReadFile("/etc/hosts.deny") == (build == 800 ? "" : "ftpd: 10.9.9.9\n");
                // Where no row adds, a widened list is kept byte for byte.
                if (c.marked && build == 1000)
                    ok = ok && list == c.list;
                EXPECT_TRUE(ok) << when << ": entries " << testing::PrintToString(LiveEntries(list)) << ", want "
                                << testing::PrintToString(want) << ", hosts.deny ["
                                << harness::ReadFile("/etc/hosts.deny") << "]";
                return ok;
            };
            FormFixture(build, c.list, c.marked);
            walk();
            const bool oneWalk = check("one walk");
            wrong += !oneWalk;
            bool finished = false;
            FormFixture(build, c.list, c.marked);
            // Counted anew for each list and build, since the number of file changes depends on
            // which rows run and whether the list must be widened.
            const long total = harness::RunKilledAt(walk, 0, &finished);
            ASSERT_GT(total, 0);
            long seed = 0;
            const std::vector<long> points = stepkills::Points(total, 4, &seed);
            int bad = 0;
            for (long n : points) {
                FormFixture(build, c.list, c.marked);
                // As in the test before, the second walk gets no fresh fixture and has to cope
                // with a list that may be widened but whose host is still to be added, or the
                // reverse.
                harness::RunKilledAt(walk, n, &finished);
                walk();
                bad += !check("killed at file change " + std::to_string(n) + " of " + std::to_string(total));
            }
            wrong += bad;
            printf("%-52s %5u %-9s %d of %zu (%ld)\n", c.what, build, oneWalk ? "right" : "wrong", bad, points.size(),
                   total);
        }
    }
    // Records are counted from 0. The unreadable entry is the second one in each of these lists,
    // so it is reported as record 1.
    EXPECT_TRUE(Logged("Record 1 of [/etc/kestIPs.deny] holds no address text, kept as it is"));
    // The stray "z" stays in the list and is reported, where a narrow list simply loses such a
    // rest when it is widened.
    EXPECT_TRUE(Logged("The last 1 bytes of [/etc/kestIPs.deny] are no whole record, kept as they are"));
    printf("%d wrong\n", wrong);
}

// Hosts that are no address stay in hosts.deny, each named in the log.
TEST(SecuritySteps, FtpBlockedHostsLeftAreSaid)
{
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
    harness::InstallFake("/usr/kest/bin/kestzemnotify");
    harness::InstallRcScript("/usr/bin/killall", 0);
    harness::WriteFile(kInfo, "hostname=\"nas\"\n");
    NoDenyLists();
    // A network, a host name and an IPv6 address in brackets cannot become an IPv4 entry. Dropping
    // them would lift a block the user relies on, so their lines have to stay, with their order
    // and service names unchanged.
    const std::string left = "ftpd: 192.168.0.0/24\nsshd: nas.example.org\nftpd: [2001:db8::1]\n";
    harness::WriteFile("/etc/hosts.deny", left + "ftpd: 10.1.1.1\n");
    // Limits the search to this call, so the messages are sure to come from the hosts written
    // above.
    size_t from = harness::SyslogLines().size();
    // Hosts left behind are no failure: the result is 0, and the address that can be moved is
    // moved.
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(harness::ReadFile("/etc/hosts.deny"), left);
    EXPECT_EQ(LiveEntries(harness::ReadFile(kDeny)), std::vector<std::string>{"10.1.1.1"});
    for (const char *host : {"192.168.0.0/24", "nas.example.org", "[2001:db8::1]"})
        EXPECT_TRUE(Logged(std::string("FTP blocked host [") + host + "] is no IPv4 address, left in /etc/hosts.deny",
                           from))
            << host;
}

// 2,000 addresses in 8-byte records (16,000 bytes) and an FTP-blocked host,
// with 48 KiB free on /etc (the wide list needs 88,000 bytes) or none at all:
// the list cannot be widened, so nothing changes (no host added, hosts.deny
// and the settings kept) and the row fails.
TEST(SecuritySteps, FtpBlockedHostsStayWhenTheListCannotWiden)
{
    std::string old;
    for (unsigned i = 0; i < 2000; ++i)
        old += Old(1000 + i, 10, 20, (unsigned char)(i / 256), (unsigned char)(i % 256));
    // With 48 KiB free the copy can be started and breaks off partway; with nothing free it fails
    // at the beginning. Both have to leave the same state.
    for (const unsigned long freeKiB : {48ul, 0ul}) {
        SCOPED_TRACE(std::to_string(freeKiB) + " KiB free");
        auto fixture = [&] {
            // Mounted first, since the mount hides the /etc below it and everything the fixture
            // writes afterwards has to land on the small file system.
            harness::MountTmpfs("smalletc", "/etc", 256);
            harness::WriteFile(KPLAT_DIR "/clock", "1700000000");
            harness::InstallFake("/usr/kest/bin/kestzemnotify");
            harness::InstallRcScript("/usr/bin/killall", 0);
            harness::WriteFile(kInfo, "ftpipautodeny=\"yes\"\nhostname=\"nas\"\n");
            harness::WriteFile("/etc/hosts.deny", "ftpd: 10.1.1.1\nALL: 172.16.0.1\n");
            NoDenyLists();
            harness::WriteFile(kDeny, old);
            if (freeKiB == 0) {
                // Filled after the other files are written, or they would not fit themselves.
                fullfs::FillUp("/etc");
                return;
            }
            struct statvfs vfs {};
            ASSERT_EQ(statvfs("/etc", &vfs), 0);
            // f_bavail counts blocks of f_frsize bytes, so the product is the free space in bytes.
            const unsigned long long room = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
            // The difference taken below is unsigned and would wrap to a huge length if there were
            // less room than is to stay free.
            ASSERT_GT(room, freeKiB * 1024);
            harness::WriteFile("/etc/.filler", std::string(room - freeKiB * 1024, 'f'));
        };
        size_t from = harness::SyslogLines().size();
        steptwice::StepTwice(fixture, UpdateConvertFTPBlockIP, {-1, -1}, steptwice::Twice().Expect(Change::kNoChange));
        // Compared inside EXPECT_TRUE so that a failure prints a short message and not 16,000
        // binary bytes twice.
        EXPECT_TRUE(harness::ReadFile(kDeny) == old) << "the list changed";
        EXPECT_EQ(harness::ReadFile("/etc/hosts.deny"), "ftpd: 10.1.1.1\nALL: 172.16.0.1\n");
        // The old setting has to stay as well. If it went while the hosts remained, a later run
        // with more room would find the conversion half done.
        EXPECT_EQ(harness::ReadFile(kInfo), "ftpipautodeny=\"yes\"\nhostname=\"nas\"\n");
        EXPECT_FALSE(harness::Exists(kDeny + ".updater"));
        EXPECT_TRUE(Logged("Failed to convert /etc/kestIPs.deny to the wide records, FTP blocked hosts left in "
                           "/etc/hosts.deny",
                           from));
        EXPECT_TRUE(Logged("UpdateConvertFTPBlockIP, err: -1", from));
    }
}

// Copies the first rocommunity line to a rocommunity6 line, source included, unless one is there
// already or the source is an IPv4 range.
TEST(SecuritySteps, SnmpIPv6Community)
{
    const std::string kConf = UPDT_SNMPD_CONF;
    struct Case {
        const char *what;
        const char *before;  // nullptr: no file
        const char *after;
        int result;
    } cases[] = {
        {"two rocommunity lines: one rocommunity6, for the first", "syslocation here\nrocommunity public\n"
         "rocommunity private default\n", "syslocation here\nrocommunity public\nrocommunity private default\n"
         "rocommunity6 public\n", 0},
        {"no final line feed: one added first", "rocommunity public default", "rocommunity public default\n"
         "rocommunity6 public default\n", 0},
        {"an IPv4 source: no rocommunity6 line", "rocommunity public 192.168.1.0/24\n",
         "rocommunity public 192.168.1.0/24\n", 0},
        {"a rocommunity6 line exists", "rocommunity public\nrocommunity6 other\n",
         "rocommunity public\nrocommunity6 other\n", 0},
        {"no rocommunity line", "rocommunityx public\n", "rocommunityx public\n", 0},
        {"no file", nullptr, nullptr, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            unlink(kConf.c_str());
            if (c.before != nullptr)
                harness::WriteFile(kConf, c.before, 0600);
        };
        // The test for nullptr has to come first, as a std::string cannot be made from it. A
        // missing file stays missing, so that case counts as no change.
        bool same = c.before == nullptr || std::string(c.before) == c.after;
        steptwice::StepTwice(fixture, UpdateSNMPConfigforIPv6, {c.result, c.result},
                             steptwice::Twice().Expect(same ? Change::kNoChange : Change::kChanges));
        // The missing file is compared as an empty text here; its failure shows in the result of
        // -1.
        EXPECT_EQ(harness::ReadFile(kConf), c.after ? c.after : "");
        if (c.after != nullptr) {
            struct stat st {};
            ASSERT_EQ(stat(kConf.c_str(), &st), 0);
            // The file holds community names, so a rewrite must not widen its mode of 0600.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    }
    EXPECT_TRUE(Logged("rocommunity source [192.168.1.0/24] is IPv4, no rocommunity6 line added"));
    EXPECT_TRUE(Logged("UpdateSNMPConfigforIPv6, err=-1"));
}

// With snmpd on, the user's configuration is kept and the local line is added after an empty one.
// With it off or not set, the file is replaced by that single line.
TEST(SecuritySteps, SnmpLocalCommunity)
{
    const std::string kConf = UPDT_SNMPD_CONF;
    struct Case {
        // before may be nullptr for no file. runsnmpd counts as on in either case of letters. The
        // community comes from the defaults file, and a value with a blank is refused in favour of
        // the built-in one, since the blank would split the line into more fields.
        const char *what, *info, *defaults, *before, *after;
    } cases[] = {
        {"snmpd on: added after a line feed", "runsnmpd=\"YES\"\n", "", "rocommunity public\n",
         "rocommunity public\n\nrocommunity wplx localhost\n"},
        {"snmpd on, the line there", "runsnmpd=\"yes\"\n", "", "rocommunity wplx localhost\n",
         "rocommunity wplx localhost\n"},
        {"snmpd off: the line alone", "runsnmpd=\"no\"\n", "", "rocommunity public\n",
         "rocommunity wplx localhost\n"},
        {"the community of the defaults", "", "snmp_local_community=\"qzvk\"\n", nullptr,
         "rocommunity qzvk localhost\n"},
        {"a community with a blank is no community", "", "snmp_local_community=\"a b\"\n", "x\n",
         "rocommunity wplx localhost\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            harness::WriteFile(kInfo, c.info);
            // Written even when empty, so that the community of one case does not reach the next.
            harness::WriteFile("/etc.defaults/kestinfo.conf", c.defaults);
            unlink(kConf.c_str());
            if (c.before != nullptr)
                harness::WriteFile(kConf, c.before);
        };
        // A file that did not exist counts as a change, since the step creates it.
        bool same = c.before != nullptr && std::string(c.before) == c.after;
        steptwice::StepTwice(fixture, UpdateSNMPLocalCommunity, {0, 0},
                             steptwice::Twice().Expect(same ? Change::kNoChange : Change::kChanges).Secrets({"qzvk"}));
        EXPECT_EQ(harness::ReadFile(kConf), c.after);
    }
}

// Derives runtelnet from inetd.conf and removes the old telnet key. The value follows the telnet
// line and not the old key, which says "yes" in every case here.
TEST(SecuritySteps, Telnet)
{
    const std::string kConf = UPDT_INETD_CONF;
    const std::string ftp = "ftp\tstream\ttcp\tnowait\troot\t/usr/sbin/ftpd\tftpd\n";
    // "-" stands for no inetd.conf. A disabled line is recognised as "#telnet" followed by a tab,
    // also after blanks, and is deleted; with a blank after it the line is left as a plain
    // comment. An enabled line may use either separator. telnetd is another word and counts as
    // neither.
    struct Case {
        const char *what;
        std::string before;
        std::string after;
        const char *runtelnet;
        int result;
    } cases[] = {
        {"a disabled telnet line goes: no", ftp + "#telnet\tstream\ttcp\n", ftp, "no", 0},
        {"an enabled one: yes", ftp + "telnet stream tcp\n", ftp + "telnet stream tcp\n", "yes", 0},
        {"after blanks, with a tab; the disabled one goes", "  #telnet\tx\n\ttelnet\tstream\n" + ftp,
         "\ttelnet\tstream\n" + ftp, "yes", 0},
        {"#telnet with a blank and telnetd are no telnet lines", "#telnet stream\ntelnetd stream\n",
         "#telnet stream\ntelnetd stream\n", "no", 0},
        {"no inetd.conf", "-", "-", "no", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            // runsnmpd stands after the telnet key so that the comparison shows the neighbouring
            // line untouched and the new key at the end.
            harness::WriteFile(kInfo, "telnet=\"yes\"\nrunsnmpd=\"no\"\n");
            unlink(kConf.c_str());
            if (c.before != "-")
                harness::WriteFile(kConf, c.before, 0640, 0, 5);
        };
        // Without inetd.conf the step returns -1 but still replaces the key, with runtelnet="no",
        // so even the failing case changes a file.
        steptwice::StepTwice(fixture, UpdateAddRunTelnetInKestinfo, {c.result, c.result});
        EXPECT_EQ(harness::ReadFile(kInfo), std::string("runsnmpd=\"no\"\nruntelnet=\"") + c.runtelnet + "\"\n");
        if (c.after != "-") {
            EXPECT_EQ(harness::ReadFile(kConf), c.after);
            struct stat st {};
            ASSERT_EQ(stat(kConf.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            // Group 5 and mode 0640 differ from the usual defaults, so a rewritten inetd.conf that
            // lost them would be noticed.
            EXPECT_EQ(st.st_gid, 5u);
        }
    }
    EXPECT_TRUE(Logged("UpdateAddRunTelnetInKestinfo, err: 1"));
}

// Limits the passive range to 128 ports by lowering the upper end to the lower one plus 127.
TEST(SecuritySteps, FtpPassivePorts)
{
    // A nullptr in after means that the file stays as it is. 100-300 becomes 100-227, and 100-227
    // lies exactly on the limit and is kept. Bounds outside the port range are left alone and not
    // corrected, also where the digits exceed what a long can hold.
    struct Case {
        const char *what, *info, *after;
    } cases[] = {
        {"100-300: 227", "ftplowport=\"100\"\nftphighport=\"300\"\n", "ftplowport=\"100\"\nftphighport=\"227\"\n"},
        {"100-227: kept", "ftplowport=\"100\"\nftphighport=\"227\"\n", nullptr},
        {"absent: kept", "hostname=\"nas\"\n", nullptr},
        {"high out of range: kept", "ftplowport=\"100\"\nftphighport=\"70000\"\n", nullptr},
        {"low out of range: kept", "ftplowport=\"-5\"\nftphighport=\"1000\"\n", nullptr},
        {"numbers past a long: kept", "ftplowport=\"-99999999999999999999\"\nftphighport=\"99999999999999999999\"\n",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        steptwice::StepTwice([&] { harness::WriteFile(kInfo, c.info); }, UpdateFTPPassivePortRange, {0, 0},
                             steptwice::Twice().Expect(c.after ? Change::kChanges : Change::kNoChange));
        EXPECT_EQ(harness::ReadFile(kInfo), c.after ? c.after : c.info);
    }
    EXPECT_TRUE(Logged("FTP passive ports [100]-[70000] out of range, left alone"));
    EXPECT_TRUE(Logged("UpdateFTPPassivePortRange, err=0"));
}

namespace {

// What testparm reads of smb.conf.
std::string Testparm()
{
    // If testparm cannot be started the text stays empty, and the searches in the calling test
    // then fail.
    std::string out;
    // -s keeps testparm from waiting for a key press, which would hang the test. Its remarks on
    // stderr are dropped so that they do not mix with the settings.
    FILE *f = popen("testparm -s " SZF_SMB_CONF " 2>/dev/null", "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads until fread returns 0, because a pipe may deliver the output in several pieces.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

// One share has the old key on and one has it off. The comment line after the key in [drop] shows
// whether the new lines take the place of the old one or go to the end of the section.
const char kSmb[] = "[global]\n\tworkgroup = WORKGROUP\n"
                    "[drop]\n\tpath = /volume1/drop\n\tftp write only = yes\n\tcomment = inbox\n"
                    "[open]\n\tpath = /volume1/open\n\tftp write only = no\n";

}  // namespace

// The key set to yes becomes three keys in the same place, and the key set to no is dropped
// without a replacement, since nothing was restricted there.
TEST(SecuritySteps, FtpWriteOnlyShares)
{
    const std::string kConf = SZF_SMB_CONF;
    auto fixture = [&] { harness::WriteFile(kConf, kSmb, 0644, 0, 0); };
    steptwice::StepTwice(fixture, UpdateConvertFTPWriteOnly, {0, 0});
    EXPECT_EQ(harness::ReadFile(kConf), "[global]\n\tworkgroup = WORKGROUP\n"
                                        "[drop]\n\tpath = /volume1/drop\n\tftp disable list=yes\n"
                                        "\tftp disable modify=yes\n\tftp disable download=yes\n\tcomment = inbox\n"
                                        "[open]\n\tpath = /volume1/open\n");
    EXPECT_FALSE(harness::Exists(UPDT_SMB_CONF_TMP));
    // Samba's own parser reads the result as well, which checks that the edited file still has its
    // sections and ordinary settings.
    std::string read = Testparm();
    EXPECT_NE(read.find("[drop]"), std::string::npos) << read;
    EXPECT_NE(read.find("comment = inbox"), std::string::npos) << read;
    EXPECT_NE(read.find("[open]"), std::string::npos) << read;
    EXPECT_TRUE(Logged("UpdateConvertFTPWriteOnly, err: 0"));
}

// The new smb.conf has no room for its copy. The step has to fail with the old file whole, since a
// cut-off smb.conf would lose shares.
TEST(SecuritySteps, FtpWriteOnlyOnAFullDisk)
{
    const std::string kConf = SZF_SMB_CONF;
    auto fixture = [&] {
        // The mount comes before the files, which would otherwise be hidden beneath it.
        harness::MountTmpfs("tmpfs", "/usr/kest/etc", 64);
        mkdir("/tmp/lock", 0755);  // the share lock's folder, made by its first use
        harness::WriteFile(kConf, kSmb);
        // Fill the rest.
        FILE *f = fopen("/usr/kest/etc/filler", "w");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'f');
        // fflush is called after each block because fwrite first fills a buffer and could report
        // success for bytes the disk no longer takes.
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    };
    steptwice::StepTwice(fixture, UpdateConvertFTPWriteOnly, {-1, -1}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_EQ(harness::ReadFile(kConf), kSmb);
    // A partial copy left behind would go on using space on a disk that has none.
    EXPECT_FALSE(harness::Exists(UPDT_SMB_CONF_TMP));
    EXPECT_TRUE(Logged("UpdateConvertFTPWriteOnly, err: -1"));
}

// The PHP rows and the rows of these steps walked twice over an old unit of
// build 659, as an installation does it: the second walk changes nothing.
TEST(SecuritySteps, WalkTwice)
{
    // Rows from both test files run together here because they share kestinfo.conf, and a row that
    // rewrites it must not lose what another has set.
    const std::set<std::string> rows = {
        "UpgradePHPUserSetting", "UpdatePHPUserSettingDisplayErrors", "UpdateAddNewPathToOpenBaseDir",
        "UpdateForceEnablePdoPgsql", "UpdatePHPUserSettingSafeModeExecDir", "UpdateAddEtcDefToOpenBaseDir",
        "UpdateForceEnableMbstring", "UpdateUsrKestEtcPreference", "UpdateUnlinkOldPHPConf", "UpdateForceEnableCurl",
        "UpdateDisableZendGuardLoader", "UpdateDisableIntl",
        // web server, ports, router
        "UpdateHttpsSetting", "UpdateCustomizedPortConf", "UpdateUPnPRouterConf", "UpdateMoveServerCACert",
        "UpdateApacheAltPortConf",
        // firewall, auto-block, SNMP, FTP, telnet
        "UpdateFTPPassivePortRange", "UpdateFirewallConf", "UpdateConvertFTPWriteOnly", "UpdateConvertFTPBlockIP",
        "UpdateAddRunTelnetInKestinfo", "UpdateIPsdenyforIPv6", "UpdateSNMPConfigforIPv6", "UpdateFirewallPPPoEConf",
        "UpdateSNMPLocalCommunity"};
    auto fixture = [] {
        harness::WriteFile(kInfo, "hostname=\"oldnas\"\n");
        oldunit::Php();
        oldunit::WebAndFirewall();
    };
    // 659 is the build the walk starts from. The passes are those of an installation followed by
    // the service start.
    steptwice::WalkRuns w = steptwice::WalkTwice(fixture, rows, 659, {{"all", 0}, {"before_service_start", 1}});
    EXPECT_FALSE(harness::Exists("/etc/firewall/ppp0.conf"));  // rows 23 and 52 undo each other
    EXPECT_EQ(harness::ReadFile("/etc/firewall/pppoe.conf"),
              "[GLOBAL]\nenable=yes\n[RULE001]\naction=allow\nports=SYS:KEST.KWD.App.Brovix3.Instance_http\n");
    EXPECT_EQ(harness::ReadFile("/etc/firewall/eth0.conf"), "[GLOBAL]\nenable=yes\n[RULE001]\nports=SYS:ftp\naction=allow\n");
    // The narrow records of the old unit are widened once; a second widening would have turned
    // them into other addresses.
    EXPECT_EQ(harness::ReadFile(kLoginFail), Wide(1000, "192.168.1.2") + Wide(2000, "10.0.0.9"));
    // Two rows write this file. The first adds rocommunity6 below the public line, the second adds
    // an empty line and the local community, and on the second walk both find their lines and add
    // nothing.
    EXPECT_EQ(harness::ReadFile(UPDT_SNMPD_CONF), "rocommunity public\nrocommunity6 public\n\nrocommunity wplx localhost\n");
    std::string script = harness::ReadFile("/usr/kest/etc/services.d/kest_apachesys.sc");
    EXPECT_NE(script.find("dst.ports=\"8080/tcp\""), std::string::npos) << script;
    EXPECT_EQ(script.find("KEST.KWD.Camwarden_http]"), std::string::npos) << script;
    // The telnet line is gone, which goes with runtelnet="no" checked below: had an enabled line
    // been there, it would have stayed and given "yes".
    EXPECT_EQ(harness::ReadFile("/etc/inetd.conf"), "ftp\tstream\ttcp\tnowait\troot\t/usr/sbin/ftpd\tftpd\n");
    std::string info = harness::ReadFile(kInfo);
    // Searched for one by one because many rows write to this file and the order of its lines is
    // no concern of this test.
    for (const char *line : {"ftphighport=\"55663\"", "runtelnet=\"no\"", "runWebHTTPS=\"yes\""})
        EXPECT_NE(info.find(line), std::string::npos) << line << " in\n" << info;
    EXPECT_EQ(info.find("cqb_httpport"), std::string::npos) << info;
    // Names the row in a failure, as the files alone would not tell which of them returned an
    // error.
    for (const auto &ran : w.first)
        EXPECT_EQ(ran.result, 0) << ran.name;
}
