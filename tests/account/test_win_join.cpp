// The domain join's commands and files: [global] of smb.conf, smb.ads and the
// join commands, the realm and NetBIOS name queries, krb5.conf and kinit, the
// stored query account and the state file. The password never leaves the
// credentials file and kinit's stdin.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/win.h"
#include "win_fixture.h"

using namespace winfix;

namespace {

// The winfix:: qualifier is needed: a plain call would find this function without parameters
// first, stop the lookup there and not compile.
void ExpectSecretKept() { winfix::ExpectSecretKept(kSecret); }

// Puts the [global] lines of a test in place and installs the fake tools, the time sync among
// them. Table tests call it for each row, so that a row starts from these lines and not from what
// the row before it wrote.
void Unit(const std::vector<std::string> &global = {"security=user", "workgroup=WG"})
{
    SmbConf(global);
    SambaOn();
    harness::InstallSmbFakes();
    harness::InstallFake("/usr/kest/bin/kestsyncdctime");
}

} // namespace

// --- smb.conf's [global] ------------------------------------------------------------

TEST(WinSmbConfModify, Table)
{
    // mode goes into the join structure, with 1 for joining and 0 for leaving, while ads and sign
    // are the two flags handed to the modify call. The security value already in the file matters
    // as well: a leave takes a different course from ads than from domain.
    struct Row {
        const char *why;
        const char *security; // current
        int mode, ads, sign;
        std::map<std::string, std::string> want; // keys checked; "" means absent
    };
    // The realm tells the cases apart. An ADS join writes the given one, an NT4 join and a leave
    // from ads write "*", and a leave from domain or a plain change of workgroup keeps OLD.
    const Row rows[] = {
        {"join ads, signing", "user", 1, 1, 1,
         {{"security", "ads"}, {"realm", "EXAMPLE.COM"}, {"workgroup", "EX"}, {"client ldap sasl wrapping", "sign"},
          {"password server", "dc1"}}},
        {"join ads from domain", "domain", 1, 1, 0,
         {{"security", "ads"}, {"realm", "EXAMPLE.COM"}, {"client ldap sasl wrapping", ""}}},
        {"join nt4", "user", 1, 0, 0, {{"security", "domain"}, {"realm", "*"}, {"workgroup", "EX"}}},
        {"leave ads", "ads", 0, 0, 0,
         {{"security", "user"}, {"realm", "*"}, {"password server", "dc1"}, {"workgroup", "EX"}}},
        {"leave nt4", "domain", 0, 0, 0, {{"security", "user"}, {"realm", "OLD"}}},
        {"workgroup to workgroup", "user", 0, 0, 0, {{"security", "user"}, {"realm", "OLD"}, {"workgroup", "EX"}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // The starting lines hold what the call has to replace or drop. The wrapping=sign line is
        // there from the start, so a row with sign 0 that wants it absent shows a removal and not
        // just a missing write.
        Unit({std::string("security=") + r.security, "realm=OLD", "workgroup=WG", "password server=old",
               "#commented=1", ";also=2", "client ldap sasl wrapping=sign"});
        KESTWINJOIN j = Join(r.mode, "EXAMPLE", "EXAMPLE.COM", "EX", "dc1");
        ASSERT_EQ(ErrWINISmbConfModify1(&j, r.ads, r.sign), 0);
        ExpectGlobal(r.want);
        auto g = Global();
        // The sum is zero only when both commented entries, the one with "#" and the one with ";",
        // are gone from [global].
        EXPECT_EQ(g.count("#commented") + g.count(";also"), 0u);
        // The rewrite covers [global] alone, so the share section after it has to come through
        // unchanged.
        EXPECT_NE(harness::ReadFile("/usr/kest/etc/smb.conf").find("[public]\n\tpath=/volume1/public"),
                  std::string::npos);
    }
    // Leaving a domain drops the password server when none is given.
    Unit({"security=ads", "realm=R", "workgroup=WG", "password server=old"});
    // Only the domain name is given here, so the workgroup written has to come from it: WG becomes
    // WORKGROUP.
    KESTWINJOIN leave = Join(0, "WORKGROUP");
    ASSERT_EQ(ErrWINISmbConfModify1(&leave, 0, 0), 0);
    auto g = Global();
    EXPECT_EQ(g.count("password server"), 0u);
    EXPECT_EQ(g["workgroup"], "WORKGROUP");
}

// A [global] line that goes on in the next (a '\' at its end) is valid for
// the SMB server: the join reads it as the server does and writes its own
// values around it, leaving those lines as they stand. It once refused (-1,
// nothing written), so no join or leave could run while such a line was there.
TEST(WinSmbConfModify, ContinuedLineKeptAsItStands)
{
    // One value over two lines. The first ends in a backslash, so the second has no "=" of its own
    // and must not be taken for an entry.
    const std::string continued = "\thosts allow = 10.0.0.1 \\\n\t   10.0.0.2\n";
    for (const char *security : {"user", "ads"}) {
        SCOPED_TRACE(security);
        Unit({std::string("security=") + security, "workgroup=WG", "realm=R"});
        std::string text = harness::ReadFile("/usr/kest/etc/smb.conf");
        // The lines go in right before the workgroup entry, which the call rewrites, so the
        // continued value sits next to a line that changes.
        text.insert(text.find("\tworkgroup"), continued);
        harness::WriteFile("/usr/kest/etc/smb.conf", text);
        // The file that starts as user joins an ADS domain and the one that starts as ads leaves
        // for a workgroup, so both directions meet the continued line.
        KESTWINJOIN j = std::string(security) == "user" ? Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", "dc1")
                                                        : Join(0, "WORKGROUP");
        ASSERT_EQ(ErrWINISmbConfModify1(&j, std::string(security) == "user", 0), 0);
        const std::string after = harness::ReadFile("/usr/kest/etc/smb.conf");
        EXPECT_NE(after.find(continued), std::string::npos) << after;
        auto g = Global();
        EXPECT_EQ(g["security"], std::string(security) == "user" ? "ads" : "user");
        EXPECT_EQ(g["workgroup"], std::string(security) == "user" ? "EX" : "WORKGROUP");
        // The checks above need no host tool. Only the cross-check with Samba's own parser is left
        // out where testparm is not installed, and the loop goes on to the other direction.
        if (access("/usr/bin/testparm", X_OK) != 0) continue;
        FILE *f = popen("testparm -s --parameter-name='hosts allow' /usr/kest/etc/smb.conf 2>/dev/null", "r");
        ASSERT_NE(f, nullptr);
        char buf[256] = "";
        // With no output the buffer is set to the empty string, so the comparison below fails in a
        // defined way.
        if (fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
        pclose(f);
        // testparm joins the two lines and folds the blanks between them, so the value comes back
        // as one line with both addresses.
        EXPECT_STREQ(buf, "10.0.0.1 10.0.0.2\n");
    }
}

TEST(WinSmbConfModify, FailuresWriteNothing)
{
    // ADS without a workgroup and no readable workgroup file, then a missing [global].
    Unit({"security=user", "workgroup=WG"});
    // Kept to compare byte for byte: a refused call may not leave even a partly changed file.
    const std::string before = harness::ReadFile("/usr/kest/etc/smb.conf");
    KESTWINJOIN ads = Join(1, "EXAMPLE", "EXAMPLE.COM");
    EXPECT_EQ(ErrWINISmbConfModify1(&ads, 1, 0), -1);
    EXPECT_EQ(harness::ReadFile("/usr/kest/etc/smb.conf"), before);
    // The same structure that just failed now succeeds, because the private workgroup file is the
    // fallback when an ADS join names no workgroup.
    harness::WriteFile(kPrivate + "workgroup", "Workgroup: EXW\n");
    EXPECT_EQ(ErrWINISmbConfModify1(&ads, 1, 0), 0);
    EXPECT_EQ(Global()["workgroup"], "EXW");

    // The security line stands before any section, so there is no [global] to edit. The call fails
    // and does not add the section itself.
    harness::WriteFile("/usr/kest/etc/smb.conf", "security=user\n[public]\n\tpath=/x\n");
    KESTWINJOIN wg = Join(0, "WG");
    EXPECT_EQ(ErrWINISmbConfModify1(&wg, 0, 0), -1);
    EXPECT_EQ(harness::ReadFile("/usr/kest/etc/smb.conf"), "security=user\n[public]\n\tpath=/x\n");

    // A value that would add a line, or join the next one to its own, is
    // refused; the workgroup is a NetBIOS name whichever source gives it.
    Unit();
    const std::string unit = harness::ReadFile("/usr/kest/etc/smb.conf");
    // Each row has one bad value and is otherwise a usable join. SIXTEENCHARSLONG has 16
    // characters, one more than the 15 a NetBIOS name may have, and it is checked because an NT4
    // join without a workgroup uses the domain name as one.
    struct Bad {
        const char *why;
        KESTWINJOIN join;
        int ads;
        // Text for the private workgroup file, or nullptr when the bad value is in the structure
        // itself.
        const char *workgroupFile;
    } bads[] = {
        {"password server with a line feed", Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", "dc1\n[x]"), 1, nullptr},
        {"workgroup ending in a backslash", Join(1, "EXAMPLE", "EXAMPLE.COM", "EX\\"), 1, nullptr},
        {"leaving for a workgroup ending in a backslash", Join(0, "WG\\"), 0, nullptr},
        {"nt4 domain as a too long workgroup", Join(1, "SIXTEENCHARSLONG"), 0, nullptr},
        {"workgroup file naming no NetBIOS name", Join(1, "EXAMPLE", "EXAMPLE.COM"), 1, "Workgroup: EX\\\n"},
        // Values smb.conf's readers would give back changed (testparm keeps
        // the quotes the library's reader takes off).
        {"workgroup with a blank at its end", Join(0, "WG "), 0, nullptr},
        {"password server with blanks around it", Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", " dc1 "), 1, nullptr},
        {"quoted password server", Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", "\"dc1\""), 1, nullptr},
        {"realm with a blank at its end", Join(1, "EXAMPLE", "EXAMPLE.COM ", "EX"), 1, nullptr},
    };
    for (Bad &b : bads) {
        SCOPED_TRACE(b.why);
        if (b.workgroupFile != nullptr) harness::WriteFile(kPrivate + "workgroup", b.workgroupFile);
        EXPECT_EQ(ErrWINISmbConfModify1(&b.join, b.ads, 0), -1);
        // The error code separates a refused value from other failures that also return -1, such
        // as the lock that can't be taken further down.
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(harness::ReadFile("/usr/kest/etc/smb.conf"), unit);
        // The file is removed after each row, or a later row could take its workgroup from it.
        unlink((kPrivate + "workgroup").c_str());
    }
    // Every section writer refuses such a value.
    EXPECT_EQ(KLIBCFileSetSectionValue("/usr/kest/etc/smb.conf", "global", "comment", "x\\", "\t%s=%s\n"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(harness::ReadFile("/usr/kest/etc/smb.conf"), unit);

    // The smb lock held elsewhere.
    Unit();
    lock_child::Holder smb(70);
    // Without the lock really held, the failure expected below would prove nothing. The holder
    // lives until the end of the test, so the lock covers the call.
    ASSERT_TRUE(smb.ok());
    KESTWINJOIN j = Join(0, "WG2");
    EXPECT_EQ(ErrWINISmbConfModify1(&j, 0, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("lock file failed"));
}

TEST(WinSmbConfModify, TestparmReadsTheResult)
{
    if (access("/usr/bin/testparm", X_OK) != 0) GTEST_SKIP() << "no testparm";
    Unit({"security=user", "workgroup=WG", "#old=1"});
    // Two password servers in one value and a commented line in the old file, so the parser sees a
    // list and the result of a cleanup, not just the simplest join.
    KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", "dc1,dc2");
    ASSERT_EQ(ErrWINISmbConfModify1(&j, 1, 1), 0);
    // testparm ends with a status other than 0 when it can't load the file, so 0 means that
    // Samba's parser accepts what was written.
    EXPECT_EQ(system("/usr/bin/testparm -s /usr/kest/etc/smb.conf >/dev/null 2>&1"), 0);
}

TEST(WinReadADSWorkgroup, Table)
{
    // The prefix has to be "Workgroup: " with its blank: "Workgroup:DOM" fails, and so does a
    // prefix with no name after it. The newline at the end is optional.
    struct Row {
        const char *text; // nullptr: no file
        int result;
        const char *name;
    } rows[] = {
        {"Workgroup: DOM\n", 0, "DOM"},
        {"Workgroup: DOM", 0, "DOM"}, // the last character of a name without newline stays
        {"Workgroup:DOM\n", -1, ""},
        {"Workgroup: \n", -1, ""},
        {"", -1, ""},
        {nullptr, -1, ""},
    };
    // This test doesn't call Unit(), so it makes the directory for the workgroup file itself.
    std::filesystem::create_directories(kPrivate);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "no file");
        if (r.text)
            harness::WriteFile(kPrivate + "workgroup", r.text);
        else
            unlink((kPrivate + "workgroup").c_str());
        // Filled beforehand, so a call that returned 0 without writing a name would leave "x" and
        // fail the comparison.
        char buf[64] = "x";
        EXPECT_EQ(WINIReadADSWorkgroup(buf, sizeof buf), r.result);
        if (r.result == 0) {
            EXPECT_STREQ(buf, r.name);
        }
    }
}

// --- NetBIOS name -------------------------------------------------------------------

TEST(WinWorkgroup, CandidatesAndServers)
{
    Unit();
    // dc1's names are all in group entries of the right type but unusable: the second has a quote
    // and a semicolon, the third is 20 characters long where a NetBIOS name ends at 15. For dc2
    // the #00 line comes first and must be passed over, or the machine's name DC2 would be taken
    // for the domain.
    harness::SmbScenario("match nmblookup -A dc1\n"
                         "out \tINet~Services  #1c$ - #GROUP$ <ACTIVE>\n"
                         "out \tEV'IL;x        #1c$ - #GROUP$ <ACTIVE>\n"
                         "out \tABCDEFGHIJKLMNOPQRST #1c$ - #GROUP$ <ACTIVE>\n"
                         "match nmblookup -A dc2\n"
                         "out \tDC2            #00$ - B <ACTIVE>\n"
                         "out \tEXAMPLE        #1c$ - #GROUP$ <ACTIVE>\n");
    // Room for the 15 characters of a NetBIOS name and the terminating null.
    char buf[16] = "";
    // dc1 offers only names to pass over; "*" and "-x" never run; dc2 answers.
    ASSERT_EQ(WINIWorkgroup(buf, sizeof buf, "dc1:389,*,-x dc2"), 0);
    EXPECT_STREQ(buf, "EXAMPLE");
    // The answer is also stored, in the form that WINIReadADSWorkgroup reads back below and that
    // an ADS join without a workgroup falls back on.
    EXPECT_EQ(harness::ReadFile(kPrivate + "workgroup"), "Workgroup: EXAMPLE\n");
    auto calls = harness::SmbCalls("nmblookup");
    // The list splits at commas and blanks alike. Four entries give two commands, and "dc1:389" is
    // asked as dc1 because nmblookup gets the host without its port.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-A", "dc1"}));
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-A", "dc2"}));
    EXPECT_TRUE(harness::SyslogContains("didn't find workgroup name!! check target=dc1"));
    EXPECT_TRUE(harness::SyslogContains("skip bad server entry"));
    char wg[16];
    ASSERT_EQ(WINIReadADSWorkgroup(wg, sizeof wg), 0);
    EXPECT_STREQ(wg, "EXAMPLE");

    // No server gives a name: the state says so.
    ASSERT_EQ(WINIWorkgroup(buf, sizeof buf, "dc1"), -1);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "WINIWorkgroup=Can't get domain workgroup.\n");
    // A null buffer is refused with a state text of its own, so the state file tells a bad call
    // from servers that gave no name.
    EXPECT_EQ(WINIWorkgroup(nullptr, 16, "dc1"), -1);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "WINIWorkgroup=Error System.\n");
}

// --- join commands ------------------------------------------------------------------

TEST(WinJoinDomain, SmbAdsAndCommands)
{
    struct Row {
        const char *why;
        int ads, sign;
        const char *server;
        const char *scenario;
        int result;
        std::vector<std::vector<std::string>> argv; // "A" stands for the credentials file
        // The text smb.ads must hold while net runs. It can't be read afterwards, since the file
        // is gone once the call returns.
        const char *smbAds;
    };
    // A scenario line that has the fake net print smb.ads as part of its answer.
    const char *echoAds = "outfile " SZF_WIN_SMB_ADS "\n";
    // A failed ADS join is tried once more with -S and the password server value as it stands,
    // port and list included. A server of "*" names no host, so that row has one call. The first
    // match of the retry row ends at the smb.ads path and so doesn't catch the second call.
    const Row rows[] = {
        {"ads with signing", 1, 1, "", "match net ads join*\n", 0,
         {{"ads", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS}},
         "[global]\nsecurity=ads\nworkgroup=EX\nclient ldap sasl wrapping=sign\nrealm=EXAMPLE.COM\n"},
        {"ads retried on the password server", 1, 0, "dc1:389,dc2",
         "match net ads join -A * -s " SZF_WIN_SMB_ADS "\nexit 1\nmatch net ads join*-S*\n", 0,
         {{"ads", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS},
          {"ads", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS, "-S", "dc1:389,dc2"}},
         "[global]\nsecurity=ads\nworkgroup=EX\nrealm=EXAMPLE.COM\npassword server=dc1:389,dc2\n"},
        {"ads, a password server not retried", 1, 0, "*", "match net ads join*\nexit 1\n", -1,
         {{"ads", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS}},
         "[global]\nsecurity=ads\nworkgroup=EX\nrealm=EXAMPLE.COM\npassword server=*\n"},
        {"nt4", 0, 0, "", "match net rpc join*\n", 0, {{"rpc", "join", "-A", "A", "-s", SZF_WIN_SMB_ADS}},
         "[global]\nsecurity=domain\nworkgroup=EX\nrealm=*\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit();
        unlink(SZF_WIN_JOIN_STATE);
        // Each answer prints smb.ads as it stood at the call into last_join_info.
        std::string scenario;
        // Puts the outfile line right after each match line: "match net ads join*", "exit 1"
        // becomes match, outfile, exit 1, so the print belongs to that answer.
        for (std::string_view rest = r.scenario; !rest.empty();) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            // The min is for a last line without a newline: its length plus one would be more than
            // what is left, and remove_prefix may not go past the end.
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            scenario += std::string(line) + "\n";
            if (line.rfind("match", 0) == 0) scenario += echoAds;
        }
        harness::SmbScenario(scenario);
        // An old smb.ads is in place before the join. It must not get in the way, and it has to be
        // gone afterwards like the join's own.
        harness::WriteFile(SZF_WIN_SMB_ADS, "leftover\n");
        KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", r.server);
        EXPECT_EQ(WINICheckAndJoinDomain(&j, r.ads, r.sign), r.result);
        auto calls = harness::SmbCalls("net");
        ASSERT_EQ(calls.size(), r.argv.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            std::vector<std::string> want = r.argv[i];
            for (std::string &a : want)
                if (a == "A") a = calls[i].argv[3];
            EXPECT_EQ(calls[i].argv, want);
            EXPECT_TRUE(calls[i].auth);
            EXPECT_EQ(calls[i].auth_text, std::string("username = bob\npassword = ") + kSecret + "\n");
            // The fake kept the file's text at the time of the call. The file itself must be gone
            // by now, on the failing rows too.
            EXPECT_FALSE(harness::Exists(calls[i].argv[3]));
        }
        EXPECT_NE(harness::ReadFile(kPrivate + "last_join_info").find(r.smbAds), std::string::npos);
        EXPECT_FALSE(harness::Exists(SZF_WIN_SMB_ADS));
        if (r.result != 0) {
            EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "WINICheckAndJoinDomain=join domain fail\n");
        }
        ExpectSecretKept();
    }
    // A credential with a line break never reaches a command.
    Unit();
    KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX");
    // Written as it is, this would add a second username line to the credentials file and the join
    // would run as root.
    j.szPass = "a\nusername = root";
    EXPECT_EQ(WINICheckAndJoinDomain(&j, 1, 0), -1);
    EXPECT_TRUE(harness::SmbCalls("net").empty());
    EXPECT_FALSE(harness::Exists(SZF_WIN_SMB_ADS));
}

// The join's password as the real net reads it: a stand-in for the unit's
// net hands the very credentials of each call (the -A file, and stdin and
// PASSWD_FD when set) to the host's net, which stores them as the query
// account; its getauthuser shows what it read. Blanks or a tab at the start
// are kept; never on argv.
TEST(WinJoinDomain, PasswordReachesTheRealNetExactly)
{
    if (access("/usr/bin/net", X_OK) != 0) GTEST_SKIP() << "no net";
    Unit();
    const std::string dir = "/run/realnet";
    std::filesystem::create_directories(dir + "/private");
    // Every directory that net writes to lies under the test's own, so the host's Samba databases
    // stay untouched.
    harness::WriteFile(dir + "/smb.conf", "[global]\n\tworkgroup = EX\n\tprivate dir = " + dir +
                                              "/private\n\tstate directory = " + dir + "/private\n\tcache directory = " +
                                              dir + "/private\n\tlock directory = " + dir + "/private\n");
    // The script logs its arguments, drops the command words, picks the path after -A and passes
    // that file to the host's net. It appends one line to seen for each call that works, and any
    // other command fails.
    harness::WriteFile(harness::SmbToolPath("net"),
                       "#!/bin/sh\n"
                       "echo \"$*\" >> " + dir + "/argv\n"
                       "case \"$1 $2\" in \"ads join\"|\"rpc join\") shift 2 ;; \"setauthuser \"*) shift ;; *) exit 1 ;; esac\n"
                       "cred=\n"
                       "while [ $# -gt 0 ]; do [ \"$1\" = -A ] && cred=$2; shift; done\n"
                       "/usr/bin/net -s " + dir + "/smb.conf setauthuser -A \"$cred\" >/dev/null 2>&1 || exit 1\n"
                       "/usr/bin/net -s " + dir + "/smb.conf getauthuser >> " + dir + "/seen\n",
                       0755);
    // One blank and 126 letters make 127 characters, the longest password that still goes through.
    // The string has to outlive the table below, which holds only its pointer.
    const std::string long127 = " " + std::string(126, 'p');
    const char *const passwords[] = {" lead", "\ttab", " \t mixed end ", "plain", "trail ", long127.c_str()};
    for (const char *pass : passwords) {
        SCOPED_TRACE(std::string("[") + pass + "]");
        // The script appends, so lines of the password before would otherwise still be there.
        unlink((dir + "/seen").c_str());
        KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX");
        j.szPass = pass;
        EXPECT_EQ(WINICheckAndJoinDomain(&j, 1, 0), 0);
        WINISetAuthUser("EX", "bob", pass);
        // Two equal lines, one from the join and one from WINISetAuthUser: both ways of handing
        // over the credentials must keep each blank and tab.
        EXPECT_EQ(harness::ReadFile(dir + "/seen"), "EX\\bob%" + std::string(pass) + "\nEX\\bob%" + pass + "\n");
        EXPECT_EQ(harness::ReadFile(dir + "/argv").find(pass), std::string::npos);
    }
    // Longer than net reads from its stdin: refused, never cut.
    const std::string long128 = " " + std::string(127, 'p');
    KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX");
    j.szPass = long128.c_str();
    unlink((dir + "/seen").c_str());
    EXPECT_EQ(WINICheckAndJoinDomain(&j, 1, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(harness::Exists(dir + "/seen"));
}

TEST(WinJoinDomain, AdsJoinThenConfiguration)
{
    Unit({"security=user", "workgroup=WG"});
    harness::SmbScenario("match net ads join*\n");
    KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX");
    ASSERT_EQ(WINIAdsJoinSetConf(&j, 0), 0);
    // The file started as user, so ads here shows that the configuration step followed the join.
    EXPECT_EQ(Global()["security"], "ads");
    harness::SmbScenario("match net ads join*\nexit 1\n");
    EXPECT_EQ(WINIAdsJoinSetConf(&j, 1), -1);
    EXPECT_TRUE(harness::SyslogContains("check and join failed (-1) (1)"));
    ExpectSecretKept();
}

// --- realm, LDAP, query account -----------------------------------------------------

TEST(WinRealm, QueryOrderAndAnswer)
{
    Unit();
    // The password server's -w, -S, -I, then the workgroup's -w.
    harness::SmbScenario("match net ads info -w EX\nout Realm=EXAMPLE.COM\nout KDC server=1.2.3.4\n"
                         "match net ads info *\nexit 1\n");
    // The port is dropped from the password server in all three queries that use it. The realm is
    // in lower case to show that an answer of EXAMPLE.COM counts as the same.
    KESTWINJOIN j = Join(1, "EXAMPLE", "example.com", "EX", "dc1:389");
    ASSERT_EQ(WINIGetRealm(&j), 0);
    EXPECT_STREQ(j.szRealm, "example.com"); // equal but for case: kept
    std::vector<std::vector<std::string>> want = {
        {"ads", "info", "-w", "dc1"}, {"ads", "info", "-S", "dc1"}, {"ads", "info", "-I", "dc1"},
        {"ads", "info", "-w", "EX"}};
    auto calls = harness::SmbCalls("net");
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(calls[i].argv, want[i]);

    // A realm that differs in more than case replaces it.
    KESTWINJOIN other = Join(1, "EXAMPLE", "OTHER.ORG", "EX");
    ASSERT_EQ(WINIGetRealm(&other), 0);
    EXPECT_STREQ(other.szRealm, "EXAMPLE.COM");

    // A realm that is no host name counts as none.
    for (const char *bad : {"out Realm=EX\"AMPLE\n", "out Realm=EX AMPLE\n", "out Realm=\n"}) {
        SCOPED_TRACE(bad);
        harness::SmbScenario(std::string("match net ads info -w EX\n") + bad);
        KESTWINJOIN k = Join(1, "EXAMPLE", "", "EX");
        EXPECT_EQ(WINIGetRealm(&k), -1);
        EXPECT_STREQ(k.szRealm, "");
    }
    EXPECT_TRUE(harness::SyslogContains("get empty realm"));
    // With neither a password server nor a workgroup there is nobody to ask, which is logged
    // differently from an answer with no usable realm.
    KESTWINJOIN none = Join(1, "EXAMPLE");
    EXPECT_EQ(WINIGetRealm(&none), -1);
    EXPECT_TRUE(harness::SyslogContains("can't get ads realm"));
}

TEST(WinRealm, LdapLookupAndQueryAccount)
{
    Unit();
    // Only EXAMPLE.COM has an answer, so the lookup of OTHER.ORG runs and finds nothing.
    harness::SmbScenario("match net lookup ldap EXAMPLE.COM\nout 10.0.0.1:389\n"
                         "match net setauthuser *\n");
    EXPECT_EQ(KESTWinISearchLDAP("EXAMPLE.COM"), 1);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_KDC_IP), "10.0.0.1:389\n");
    // A name that net would read as an option is turned down before any command runs.
    EXPECT_EQ(KESTWinISearchLDAP("-x"), 0);
    EXPECT_EQ(KESTWinISearchLDAP("OTHER.ORG"), 0);
    WINISetAuthUser("EXAMPLE", "bob", kSecret);
    auto calls = harness::SmbCalls("net");
    // Two lookups and the setauthuser. A call for "-x" would make it four.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"lookup", "ldap", "EXAMPLE.COM"}));
    EXPECT_EQ(calls[2].argv[0], "setauthuser");
    EXPECT_EQ(calls[2].argv[1], "-A");
    EXPECT_EQ(calls[2].auth_text, std::string("username = bob\npassword = ") + kSecret + "\n");
    ExpectSecretKept();
}

// --- Kerberos -----------------------------------------------------------------------

TEST(WinKrb5, ConfFiles)
{
    Unit();
    // The KDC lines come from the password server list: "dc1:88,*,dc2" gives dc1 and dc2, without
    // the port and the "*". In the last row withAddr is 0, so no server is listed and
    // dns_lookup_kdc stays true although kdcLookup is 0, as otherwise Kerberos would have no way
    // to find a KDC.
    struct Row {
        const char *server;
        int withAddr, kdcLookup;
        const char *text;
    } rows[] = {
        {"dc1:88,*,dc2", 1, 1,
         "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = true\n\n"
         "[realms]\n\tEXAMPLE.COM = {\n\t\tkdc = dc1\n\t\tkdc = dc2\n\t}\n"},
        {"dc1:88,*,dc2", 1, 0,
         "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = false\n\n"
         "[realms]\n\tEXAMPLE.COM = {\n\t\tkdc = dc1\n\t\tkdc = dc2\n\t}\n"},
        {"*", 1, 0,
         "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = false\n\n"
         "[realms]\n\tEXAMPLE.COM = {\n\t}\n"},
        {"dc1", 0, 0,
         "[libdefaults]\n\tdefault_realm = EXAMPLE.COM\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = true\n\n"
         "[realms]\n\tEXAMPLE.COM = {\n\t}\n"},
    };
    // With no umask to take bits away, the 0644 checked below has to come from the code that
    // writes the file.
    umask(0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.server);
        unlink("/etc/krb5.conf");
        KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", r.server);
        ASSERT_EQ(KESTWinCreateKrb5Conf(&j, r.withAddr, r.kdcLookup), 1);
        EXPECT_EQ(harness::ReadFile("/etc/krb5.conf"), r.text);
        struct stat st;
        ASSERT_EQ(stat("/etc/krb5.conf", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
    }
    umask(022);
    // A link at the name is replaced; its target stays as it was.
    harness::WriteFile("/etc/victim", "keep");
    unlink("/etc/krb5.conf");
    ASSERT_EQ(symlink("/etc/victim", "/etc/krb5.conf"), 0);
    KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM");
    ASSERT_EQ(KESTWinCreateKrb5Conf(&j, 0, 1), 1);
    EXPECT_EQ(harness::ReadFile("/etc/victim"), "keep");
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there and report a
    // regular file.
    ASSERT_EQ(lstat("/etc/krb5.conf", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A realm that would add lines is refused.
    KESTWINJOIN bad = Join(1, "EXAMPLE", "EX\n[realms]");
    EXPECT_EQ(KESTWinCreateKrb5Conf(&bad, 0, 1), -1);
}

TEST(WinKrb5, Login)
{
    // With addresses a failed login gets a second attempt, without them there is only one. The
    // state keeps the first line of kinit's errors: "more" in the third row is left out. The last
    // two passwords would be changed by a shell's echo, which can take -n as an option and \b as a
    // backspace.
    struct Row {
        const char *why;
        const char *pass;
        int withAddr;
        const char *scenario;
        int result;
        size_t kinitCalls;
        const char *state; // nullptr: untouched
    } rows[] = {
        {"first attempt", kSecret, 1, "match kinit *\n", 0, 1, nullptr},
        {"second attempt without kdc lookup", kSecret, 1,
         "match kinit *\ntimes 1\nerr kinit: Cannot contact any KDC\nmatch kinit *\n", 0, 2, nullptr},
        {"both fail", kSecret, 1, "match kinit *\nerr kinit: Preauthentication failed\nerr more\n", -1, 2,
         "WINIDoKrb5Login=kinit: Preauthentication failed\n"},
        {"one attempt without addresses", kSecret, 0, "match kinit *\nerr kinit: nope\n", -1, 1,
         "WINIDoKrb5Login=kinit: nope\n"},
        {"a password like an echo option", "-n x", 0, "match kinit *\n", 0, 1, nullptr},
        {"a password with a backslash", "a\\b", 0, "match kinit *\n", 0, 1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Unit();
        unlink(SZF_WIN_JOIN_STATE);
        harness::SmbScenario(r.scenario);
        KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM", "EX", "dc1,*");
        j.szPass = r.pass;
        EXPECT_EQ(WINIDoKrb5Login(&j, r.withAddr), r.result);
        auto calls = harness::SmbCalls("kinit");
        ASSERT_EQ(calls.size(), r.kinitCalls);
        // The principal is the only argument. The password comes on stdin, exactly as given and
        // with one newline after it.
        for (const harness::SmbCall &c : calls) {
            EXPECT_EQ(c.argv, (std::vector<std::string>{"bob@EXAMPLE.COM"}));
            EXPECT_EQ(c.stdin_text, std::string(r.pass) + "\n");
        }
        // The clock is synchronized once for each attempt, since Kerberos refuses a login when the
        // clocks are too far apart.
        EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/kestsyncdctime").size(), r.kinitCalls);
        EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/kestsyncdctime")[0], (std::vector<std::string>{"EXAMPLE.COM"}));
        if (r.state) {
            EXPECT_EQ(ReadOr(SZF_WIN_JOIN_STATE), r.state);
        }
        // The file left behind is the second attempt's, which relies on the listed servers alone.
        if (r.kinitCalls == 2) {
            EXPECT_NE(harness::ReadFile("/etc/krb5.conf").find("dns_lookup_kdc = false"), std::string::npos);
        }
        // This compares pointers, which is enough: the rows with the secret hold kSecret itself.
        // The other passwords are not what the check searches for.
        if (r.pass == kSecret) ExpectSecretKept();
    }
}

// krb5.conf, the workgroup file and the state file end root's and 0644
// whatever owner and mode an old file had.
TEST(WinFiles, OldFilesEndRootsAnd0644)
{
    Unit();
    std::filesystem::create_directories("/var/log");
    harness::SmbScenario("match nmblookup -A dc2\nout \tEXAMPLE        #1c$ - #GROUP$ <ACTIVE>\n");
    // Each writer returns 0 when it worked. The krb5.conf call returns 1 for success, so its
    // lambda translates the result.
    const struct {
        const char *path;
        int (*write)();
    } files[] = {
        {"/etc/krb5.conf",
         [] {
             KESTWINJOIN j = Join(1, "EXAMPLE", "EXAMPLE.COM");
             return KESTWinCreateKrb5Conf(&j, 0, 1) == 1 ? 0 : -1;
         }},
        {"/usr/kest/etc/private/workgroup",
         [] {
             char buf[16];
             return WINIWorkgroup(buf, sizeof buf, "dc2");
         }},
        {SZF_WIN_JOIN_STATE, [] { return WINIState1Set("KESTWinJoin1", "start"); }},
    };
    for (const auto &f : files) {
        // One mode too strict, one too open and one with the setuid bit, none of which may carry
        // over to the new file.
        for (mode_t mode : {0600u, 0666u, 04755u}) {
            SCOPED_TRACE(std::string(f.path) + " " + std::to_string(mode));
            // Owner 5 and group 6 are not root's, so the checks for 0 below fail if the old file's
            // ownership is kept.
            harness::WriteFile(f.path, "old\n", mode, 5, 6);
            ASSERT_EQ(f.write(), 0);
            struct stat st{};
            ASSERT_EQ(lstat(f.path, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask takes in the setuid, setgid and sticky bits. With 0777 a leftover 04000
            // would go unseen.
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            EXPECT_NE(harness::ReadFile(f.path), "old\n");
        }
    }
}

TEST(WinState, OneLineRewrite)
{
    std::filesystem::create_directories("/var/log");
    ASSERT_EQ(WINIState1Set("KESTWinJoin1", "start"), 0);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "KESTWinJoin1=start\n");
    // The value is cut at the line feed, or "line=2" would read as an entry of its own. The state
    // before it is gone: the file holds only the latest step.
    ASSERT_EQ(WINIState1Set("WINIDoKrb5Login", "bad\nline=2"), 0);
    EXPECT_EQ(harness::ReadFile(SZF_WIN_JOIN_STATE), "WINIDoKrb5Login=bad\n");
    EXPECT_EQ(WINIState1Set(nullptr, "x"), -1);
}
