// The web-server, application-port and router steps: each case runs its step
// twice on a small fixture and checks the files, the commands and the log.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/updt_web.h"
#include "old_unit.h"
#include "step_logged.h"
#include "step_kills.h"
#include "step_twice.h"

namespace {

// With from set to the number of syslog lines seen so far, a message that an earlier case logged
// cannot satisfy a later one. Left at 0, the search covers the whole log.
bool Logged(const std::string &text, size_t from = 0) { return steptwice::StepLogged(text, from); }
using steptwice::Change;
using Argv = std::vector<std::string>;

const std::string kInfo = "/etc/kestinfo.conf";
const std::string kProfile = "/etc/firewall/office";
const std::string kScript = UPDT_WEB_PORT_SCRIPT_INSTALLED;
// The ".alt_port" in this name matters: UpdateApacheAltPortConf picks its files with the pattern
// *.alt_port*, so a fixture under another name would not be edited.
const std::string kSite = "/usr/kest/etc/sites-enabled/web.alt_port.conf";

// A firewall profile naming the four old service ids.
const std::string kOldProfile = "[GLOBAL]\nenable=yes\n"
                                "[RULE001]\nports=SYS:bro_vix_extra,bro_vix_https_extra,cam_warden_extra,"
                                "cam_warden_https_extra\naction=allow\n"
                                "[RULE002]\nports=SYS:cam_warden_extra\n";

// Builds one section of the service script exactly as the step must write it. The tests compare
// whole files, so key order, quotes and the final newline all count. The port is plain text placed
// before "/tcp": "8000" becomes dst.ports="8000/tcp".
std::string Section(const std::string &name, const std::string &title, const std::string &titleKey,
                    const std::string &desc, const std::string &descKey, const std::string &port)
{
    return "[" + name + "]\ntitle=\"" + title + "\"\ntitle_key=\"firewall:" + titleKey + "\"\ndesc=\"" + desc +
           "\"\ndesc_key=\"firewall:" + descKey + "\"\nport_forward=\"yes\"\ndst.ports=\"" + port + "/tcp\"\n";
}
// The sections are joined in the order Bro Vix HTTP, Bro Vix HTTPS, Cam Warden HTTP, Cam Warden
// HTTPS to form an expected script. This one with port 8000 also serves as the script an earlier
// run installed.
std::string BroHttp(const std::string &port)
{
    return Section("KEST.KWD.App.Brovix3.Instance_http", "Bro Vix (Extra)", "firewall_service_opt_file_extra",
                   "Extra HTTP port", "firewall_service_desc_file_extra", port);
}
std::string BroHttps(const std::string &port)
{
    return Section("KEST.KWD.App.Brovix3.Instance_https", "Bro Vix (Extra)", "firewall_service_opt_file_extra",
                   "Additional HTTPS port", "firewall_service_desc_file_https_extra", port);
}
std::string CamHttp(const std::string &port)
{
    return Section("KEST.KWD.Camwarden_http", "Cam Warden", "firewall_service_opt_surveillance_extra",
                   "HTTP (Additional port)", "firewall_service_desc_surveillance_extra", port);
}
std::string CamHttps(const std::string &port)
{
    return Section("KEST.KWD.Camwarden_https", "Cam Warden", "firewall_service_opt_surveillance_extra",
                   "HTTPS (Additional port)", "firewall_service_desc_surveillance_https_extra", port);
}

// The argument list as busybox receives it, with no shell between, so "{}" and ";" stand as plain
// words. The old ids may be replaced one after the other because none is a part of another:
// "bro_vix_extra" does not occur in "bro_vix_https_extra".
Argv SedCall(const std::string &from, const std::string &to)
{
    return {"find", "/etc/firewall", "-type", "f", "-exec", "sed", "-i", "s/" + from + "/" + to + "/g", "{}", ";"};
}

// The routing table with a default route through the gateway ("" none).
void Route(const std::string &gateway)
{
    std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    if (!gateway.empty()) {
        // Eight hexadecimal digits and the closing zero byte.
        char gw[9];
        // The kernel prints the word as the host holds it; under a foreign
        // target's emulator the table is the little-endian host's.
        uint32_t a = inet_addr(gateway.c_str());
        if (harness::kEmulated)
            a = ntohl(a), a = (a >> 24) | ((a >> 8) & 0xff00) | ((a << 8) & 0xff0000) | (a << 24);
        std::snprintf(gw, sizeof gw, "%08X", unsigned(a));
        table += std::string("eth0\t00000000\t") + gw + "\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    // The counter gives each call a file of its own (/run/route0, /run/route1 and so on), so a
    // table already mounted over /proc/net/route is not rewritten in place.
    static int n = 0;
    std::string fixture = "/run/route" + std::to_string(n++);
    harness::WriteFile(fixture, table);
    harness::MountOver(fixture, "/proc/net/route");
}

}  // namespace

TEST(WebSteps, HttpsSetting)
{
    // "info" is the settings file before the step and "after" the same file once the step has run
    // twice. A replaced value keeps its line's place, while a missing key is added at the end.
    struct Case {
        const char *what, *info, *after;
        Change change;
    } cases[] = {
        {"copied", "runHTTPS=\"yes\"\n", "runHTTPS=\"yes\"\nrunWebHTTPS=\"yes\"\n", Change::kChanges},
        {"replaced", "runWebHTTPS=\"yes\"\nrunHTTPS=\"no\"\n", "runWebHTTPS=\"no\"\nrunHTTPS=\"no\"\n",
         Change::kChanges},
        {"missing: no", "a=\"1\"\n", "a=\"1\"\nrunWebHTTPS=\"no\"\n", Change::kChanges},
        {"already set", "runHTTPS=\"yes\"\nrunWebHTTPS=\"yes\"\n", "runHTTPS=\"yes\"\nrunWebHTTPS=\"yes\"\n",
         Change::kNoChange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        steptwice::StepTwice([&] { harness::WriteFile(kInfo, c.info); }, UpdateHttpsSetting, {0, 0},
                             steptwice::Twice().Expect(c.change));
        // Read after both runs, so a second run that appended runWebHTTPS again would show up here
        // as a duplicate line.
        EXPECT_EQ(harness::ReadFile(kInfo), c.after);
        EXPECT_TRUE(Logged("UpdateHttpsSetting, err: 0"));
    }
    // The message comes from the "missing: no" case, the one row whose settings lack runHTTPS.
    // There the step falls back to "no" and still returns 0.
    EXPECT_TRUE(Logged("Not found [runHTTPS] in [/etc/kestinfo.conf][0x2000 *"));
}

TEST(WebSteps, CustomizedPorts)
{
    // kOldProfile with the four ids replaced. The Cam Warden HTTP id stands in two rules, so the
    // rename has to reach the whole file and not stop at its first match.
    const std::string renamedAll = "[GLOBAL]\nenable=yes\n"
                                   "[RULE001]\nports=SYS:KEST.KWD.App.Brovix3.Instance_http,"
                                   "KEST.KWD.App.Brovix3.Instance_https,KEST.KWD.Camwarden_http,"
                                   "KEST.KWD.Camwarden_https\naction=allow\n"
                                   "[RULE002]\nports=SYS:KEST.KWD.Camwarden_http\n";
    // Expected in each case that builds the script, even with Bro Vix HTTPS switched off: its
    // section is then left out of the script, but its id in the profiles is still renamed. A
    // switched-off Cam Warden service has its id removed instead.
    const std::vector<Argv> broCalls = {SedCall("bro_vix_extra", "KEST.KWD.App.Brovix3.Instance_http"),
                                        SedCall("bro_vix_https_extra", "KEST.KWD.App.Brovix3.Instance_https")};
    struct Case {
        const char *what;
        std::string info;
        bool installed;  // the script of an earlier run is there
        int result;
        std::string script;  // installed afterwards ("" none)
        // With Cam Warden HTTP off, RULE001 loses that id and its ports line is written anew after
        // action. RULE002 named nothing else, so the whole rule goes; left with an empty port list
        // it would no longer say what it applied to.
        std::string profile;
        // The commands of both runs together, in order. One set of renames therefore means that
        // the second run started no tool.
        std::vector<Argv> calls;
        // The step uses up the port and switch keys, so just unrelated settings such as hostname
        // remain. In the case with invalid ports nothing else was there, and the file ends up
        // empty.
        std::string infoAfter;
        // Messages that must appear among those of this case. An invalid port is logged with its
        // key and the default used: 70000 is above 65535, 0 is no usable port, and "0x50" is not
        // read as hexadecimal.
        std::vector<std::string> logs;
    } cases[] = {
        {"no keys: four sections, default ports, every id renamed", "hostname=\"nas\"\n", false, 0,
         BroHttp("7000") + BroHttps("7001") + CamHttp("9900") + CamHttps("9901"), renamedAll,
         {broCalls[0], broCalls[1], SedCall("cam_warden_extra", "KEST.KWD.Camwarden_http"),
          SedCall("cam_warden_https_extra", "KEST.KWD.Camwarden_https")},
         "hostname=\"nas\"\n", {}},
        {"the user's ports; Bro Vix HTTPS and Cam Warden HTTP off: its record removed",
         "customizedbrovix=\"Yes\"\ncqb_httpport=\"8000\"\ncqb_httpsenable=\"no\"\ncqb_httpsport=\"8001\"\n"
         "cqw_enable=\"no\"\nSurveillancePort=\"9000\"\ncqw_httpsenable=\"yes\"\nsecure_SurveillancePort=\"9443\"\n"
         "hostname=\"nas\"\n",
         false, 0, BroHttp("8000") + CamHttps("9443"),
         "[GLOBAL]\nenable=yes\n[RULE001]\naction=allow\nports=SYS:KEST.KWD.App.Brovix3.Instance_http,"
         "KEST.KWD.App.Brovix3.Instance_https,KEST.KWD.Camwarden_https\n",
         {broCalls[0], broCalls[1], SedCall("cam_warden_https_extra", "KEST.KWD.Camwarden_https")},
         "hostname=\"nas\"\n", {}},
        {"ports that are no port: the defaults", "cqb_httpport=\"70000\"\ncqb_httpsport=\"80\\n[x]\"\n"
         "SurveillancePort=\"0x50\"\nsecure_SurveillancePort=\"0\"\n", false, 0,
         BroHttp("7000") + BroHttps("7001") + CamHttp("9900") + CamHttps("9901"), renamedAll,
         {broCalls[0], broCalls[1], SedCall("cam_warden_extra", "KEST.KWD.Camwarden_http"),
          SedCall("cam_warden_https_extra", "KEST.KWD.Camwarden_https")},
         "", {"Invalid port [70000] of cqb_httpport, 7000 used", "Invalid port [80\\n[x]] of cqb_httpsport, 7001 used",
              "Invalid port [0x50] of SurveillancePort, 9900 used",
              "Invalid port [0] of secure_SurveillancePort, 9901 used"}},
        {"ran before (no keys, script installed): the user's ports and switches stay", "hostname=\"nas\"\n", true, 0,
         BroHttp("8000"), kOldProfile, {}, "hostname=\"nas\"\n", {}},
        // Killed after installing, before the keys went: rebuilding from what is
        // left would take the absent switches as on and the ports as defaults.
        {"killed after the install (script installed, keys left): the keys go, nothing else",
         "customizedbrovix=\"yes\"\ncqb_httpsenable=\"no\"\ncqw_enable=\"no\"\nhostname=\"nas\"\n"
         "cqw_httpsenable=\"no\"\ncqb_httpport=\"8000\"\n",
         true, 0, BroHttp("8000"), kOldProfile, {}, "hostname=\"nas\"\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a unit without an installed script unless the case asks for one. The folders
        // are removed first because a script left by the previous case would make the step take
        // this one as already done.
        auto fixture = [&] {
            oldunit::BusyboxShim();
            std::filesystem::remove_all("/etc/firewall");
            std::filesystem::remove_all("/usr/kest/etc/services.d");
            harness::WriteFile(kInfo, c.info);
            harness::WriteFile(kProfile, kOldProfile);
            if (c.installed)
                harness::WriteFile(kScript, BroHttp("8000"));
            // A link planted at the script's old fixed name.
            harness::WriteFile("/etc/victim", "victim\n");
            // symlink fails when the name exists, so the link of the previous case has to go
            // first.
            unlink("/tmp/kest_apachesys.sc");
            ASSERT_EQ(symlink("/etc/victim", "/tmp/kest_apachesys.sc"), 0);
        };
        // Taken before the step runs, so the log checks below look at this case's lines and no
        // earlier ones.
        size_t from = harness::SyslogLines().size();
        // A script already there is not enough for "no change": in the killed case the script is
        // installed but the leftover keys are still to be removed, so infoAfter differs from info
        // and a change is expected.
        steptwice::StepTwice(fixture, UpdateCustomizedPortConf, {c.result, c.result},
                             steptwice::Twice().Expect(c.installed && c.info == c.infoAfter ? Change::kNoChange
                                                                                           : Change::kChanges));
        // Where a script was installed before, port 8000 must survive. Rebuilding from settings
        // that no longer hold the key would give the default 7000.
        EXPECT_EQ(harness::ReadFile(kScript), c.script);
        EXPECT_EQ(harness::ReadFile(kProfile), c.profile);
        EXPECT_EQ(harness::FakeCalls("/bin/busybox"), c.calls);  // the rerun ran nothing
        EXPECT_EQ(harness::ReadFile(kInfo), c.infoAfter);
        // Unchanged contents show that the step did not write its script through the link at the
        // old fixed name.
        EXPECT_EQ(harness::ReadFile("/etc/victim"), "victim\n");
        for (const auto &text : c.logs)
            EXPECT_TRUE(Logged(text, from)) << "not logged: " << text;
    }
}

// Killed anywhere, then run again: the script and the settings are those of
// one run; no switched-off service comes back on.
TEST(WebSteps, CustomizedPortsKilledThenRerun)
{
    stepkills::KilledThenRerun(
        [] {
            oldunit::BusyboxShim();
            std::filesystem::remove_all("/etc/firewall");
            std::filesystem::remove_all("/usr/kest/etc/services.d");
            // Three switches are off and the ports are not the defaults, so lost keys become
            // visible. If a run removed cqw_enable before the script was in place, the rerun would
            // take the absent key as on and add a Cam Warden section.
            harness::WriteFile(kInfo, "customizedbrovix=\"yes\"\ncqb_httpport=\"8000\"\ncqb_httpsenable=\"no\"\n"
                                      "cqb_httpsport=\"8001\"\ncqw_enable=\"no\"\nSurveillancePort=\"9000\"\n"
                                      "hostname=\"nas\"\ncqw_httpsenable=\"no\"\nsecure_SurveillancePort=\"9443\"\n");
            harness::WriteFile(kProfile, kOldProfile);
        },
        UpdateCustomizedPortConf, {0}, 6);
}

namespace {

// The entries of /tmp whose name begins "kest_apachesys.", sorted.
std::vector<std::string> ScriptFolders()
{
    std::vector<std::string> names;
    // rfind limited to position 0 can match only at the start of the name, which makes it a prefix
    // test. Links and plain files count as well as folders.
    for (const auto &e : std::filesystem::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind("kest_apachesys.", 0) == 0)
            names.push_back(e.path().filename());
    // Directory order is not defined, and the result is compared as a list with the decoys.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Killed at each of its file changes, then run again: the rerun removes the
// script folder the killed run left in /tmp (a power cut is not needed for it
// to go), and nothing of that name that is not such a folder of root's: a
// user's folder, a link to a folder of root's, a file, a longer name.
TEST(WebSteps, CustomizedPortsRerunRemovesTheKilledRunsFolder)
{
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user cannot be traced";
    // Kept in the order std::sort gives, capitals before small letters, because the list is
    // compared directly with ScriptFolders(). The first three have a six-character ending like the
    // step's own folders, the last has seven.
    const std::vector<std::string> decoys = {"kest_apachesys.Link01", "kest_apachesys.User01",
                                             "kest_apachesys.file01", "kest_apachesys.long012"};
    auto fixture = [] {
        oldunit::BusyboxShim();
        std::filesystem::remove_all("/etc/firewall");
        std::filesystem::remove_all("/usr/kest/etc/services.d");
        harness::WriteFile(kInfo, "customizedbrovix=\"yes\"\ncqb_httpport=\"8000\"\nhostname=\"nas\"\n");
        harness::WriteFile(kProfile, kOldProfile);
        // Clears what the previous kill point left, decoys included, since the symlink below would
        // fail on an existing name. remove_all deletes a link itself and leaves its target alone.
        for (const std::string &name : ScriptFolders())
            std::filesystem::remove_all("/tmp/" + name);
        harness::WriteFile("/tmp/kest_apachesys.User01/kest_apachesys.sc", "user's\n", 0644, 1000, 1000);
        // The folder's own owner is what sets it apart from a folder of root's, so it is changed
        // here besides the owner of the file inside.
        ASSERT_EQ(chown("/tmp/kest_apachesys.User01", 1000, 1000), 0);
        // The link's target belongs to root, so a check that followed the link would take it for a
        // leftover folder.
        harness::WriteFile("/etc/rootdir/keep", "keep\n");
        ASSERT_EQ(symlink("/etc/rootdir", "/tmp/kest_apachesys.Link01"), 0);
        harness::WriteFile("/tmp/kest_apachesys.file01", "file\n");
        harness::WriteFile("/tmp/kest_apachesys.long012/keep", "keep\n");
    };
    fixture();
    bool finished = false;
    // Kill point 0 lets the step run to its end and yields the number of file changes, from which
    // the kill points are chosen. The mask keeps the result within the eight bits of an exit
    // status, so -1 becomes 255.
    const long total = harness::RunKilledAt([] { return UpdateCustomizedPortConf() & 0xff; }, 0, &finished);
    ASSERT_GT(total, 0);
    // A few points (KEST_STEP_KILLS=all: every point).
    long seed = 0;
    const std::vector<long> points = stepkills::Points(total, 4, &seed);
    int left = 0, killedLeft = 0;
    for (long n : points) {
        fixture();
        harness::RunKilledAt([] { return UpdateCustomizedPortConf() & 0xff; }, n, &finished);
        // The decoys are there in any case, so more than four names mean that the killed run left
        // a folder of its own.
        killedLeft += ScriptFolders().size() > decoys.size();
        EXPECT_EQ(UpdateCustomizedPortConf(), 0);
        // Comparing the full lists catches both mistakes: a leftover folder that stayed and a
        // decoy that was removed.
        if (ScriptFolders() != decoys) {
            ++left;
            ADD_FAILURE() << "killed at file change " << n << " of " << total << ", the rerun left "
                          << testing::PrintToString(ScriptFolders());
        }
        // The names alone would not show a folder emptied through the link or a user's file
        // overwritten, so the contents are checked too.
        EXPECT_EQ(harness::ReadFile("/etc/rootdir/keep"), "keep\n");
        EXPECT_EQ(harness::ReadFile("/tmp/kest_apachesys.User01/kest_apachesys.sc"), "user's\n");
    }
    EXPECT_EQ(left, 0);
    printf("%d of %zu kill points (of %ld) left a folder, %d still there after the rerun\n", killedLeft,
           points.size(), total, left);
}

namespace {

// Busybox's own sed -i beside the host's: the find of the shim starts it in
// place of "sed". Its temporary is the edited file's name and six characters.
void BusyboxSedShim()
{
    // Called as -i, expression, file; other forms go to the host's sed. The new text is written to
    // a temporary beside the file, for example "office" plus six characters, and then moved over
    // it. A kill between mktemp and mv leaves that temporary behind.
    harness::WriteFile("/usr/local/libexec/busybox-sed",
                       "#!/bin/sh\n"
                       "[ \"$1\" = -i ] || exec sed \"$@\"\n"
                       "t=$(mktemp \"${3}XXXXXX\") || exit 1\n"
                       "chmod --reference=\"$3\" \"$t\" && sed -e \"$2\" \"$3\" > \"$t\" && mv -f \"$t\" \"$3\"\n",
                       0755);
    harness::FakeAnswer a;
    // The loop appends each argument to the end of the list, changing "sed" to the script's path
    // when it follows -exec, and the final shift drops the originals. For a find with nine
    // arguments, nine are appended and the first nine removed. This keeps arguments with spaces or
    // backslashes whole.
    a.script = "a=$1; shift\n"
               "n=$#; prev=; for x in \"$@\"; do\n"
               "  [ \"$prev\" = -exec ] && [ \"$x\" = sed ] && x=/usr/local/libexec/busybox-sed\n"
               "  set -- \"$@\" \"$x\"; prev=$x\n"
               "done; shift $n\n"
               "case $a in find|sed) \"$a\" \"$@\" || exit 1;; *) exit 1;; esac";
    harness::InstallFake("/bin/busybox", a);
}

// The regular files below the folders the steps edit, with their bytes, and
// the records of what they edit.
std::map<std::string, std::string> EditedTrees()
{
    std::map<std::string, std::string> out;
    for (const char *root : {"/etc/firewall", "/usr/kest/etc/sites-available", "/usr/kest/etc/sites-enabled"}) {
        std::error_code ec;
        // With an error code, a root that does not exist gives the end iterator at once instead of
        // throwing, so a missing folder counts as empty.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                out[it->path()] = harness::ReadFile(it->path());
    }
    // Just the presence of a record is noted, under a fixed text, so that callers can tell records
    // from edited files and do not depend on what is written in them.
    for (const char *record : {UPDT_WEB_FIREWALL_SED_RECORD, UPDT_WEB_SITES_SED_RECORD})
        if (harness::Exists(record))
            out[record] = "<record>";
    return out;
}

// The step's sed -i killed at its file changes, in busybox's form and in
// GNU's, then the step run again: the files are those of one run, with no
// temporary of either form left (below the folder too), and an
// administrator's files named like one, there before the run, stay. A few
// points of each (KEST_STEP_KILLS=all: every point); with fReach the sample
// is dense enough to reach each sed's temporary.
struct SedForm {
    const char *what;
    bool busybox;
    std::vector<std::string> decoys;  // an administrator's, kept as they are
};
void SedKillTable(int (*step)(void), long sample, bool fReach, const std::vector<SedForm> &forms)
{
    // Skipping, like a failed ASSERT below, returns from this helper alone. The tests that use it
    // therefore do nothing after the call.
    if (!harness::TracerKnowsCalls())
        GTEST_SKIP() << "the steps cannot be traced here";
    for (const SedForm &c : forms) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            if (c.busybox)
                BusyboxSedShim();
            else
                oldunit::BusyboxShim();
            std::filesystem::remove_all("/etc/firewall");
            std::filesystem::remove_all("/usr/kest/etc/sites-enabled");
            std::filesystem::remove_all("/usr/kest/etc/services.d");
            // A record left by the previous kill point would make the next run begin with a
            // clean-up, and its file changes would no longer match the counted ones.
            unlink(UPDT_WEB_FIREWALL_SED_RECORD);
            unlink(UPDT_WEB_SITES_SED_RECORD);
            harness::WriteFile(kInfo, "customizedbrovix=\"yes\"\ncqb_httpport=\"8000\"\nhostname=\"nas\"\n");
            harness::WriteFile(kProfile, kOldProfile);
            // A profile one folder down, so that temporaries are also made, and must also be
            // found, below the top folder.
            harness::WriteFile("/etc/firewall/zones/eth1.conf", "[RULE001]\nports=SYS:cam_warden_extra\n");
            harness::WriteFile(kSite, "<VirtualHost *:8080>\nRewriteEngine on\n</VirtualHost>\n");
            for (const std::string &d : c.decoys)
                harness::WriteFile(d, "the administrator's\n");
        };
        fixture();
        bool finished = false;
        const long total = harness::RunKilledAt([&] { return step() & 0xff; }, 0, &finished);
        ASSERT_TRUE(finished);
        // The trees after one undisturbed run are the reference for each kill point. This is taken
        // before the first kill, and the decoys must already have survived it.
        const std::map<std::string, std::string> good = EditedTrees();
        for (const std::string &d : c.decoys) {
            EXPECT_EQ(good.count(d), 1u) << d;
        }
        long seed = 0;
        const std::vector<long> points = stepkills::Points(total, sample, &seed);
        int left = 0;
        for (long n : points) {
            fixture();
            harness::RunKilledAt([&] { return step() & 0xff; }, n, &finished);
            const std::map<std::string, std::string> killed = EditedTrees();
            // Counts the points where the killed run left a file that a full run does not. Records
            // are excepted because a run stopped halfway may rightly leave one.
            left += std::any_of(killed.begin(), killed.end(), [&](const auto &f) {
                return good.count(f.first) == 0 && f.second != "<record>";
            });
            EXPECT_EQ(step(), 0);
            // Equal maps mean the same names, bytes and records: edits completed, temporaries gone
            // and the administrator's files kept.
            EXPECT_EQ(EditedTrees(), good) << "killed at file change " << n << " of " << total << " (seed " << seed << ")";
        }
        // Without a point that hits a temporary, the comparisons above would pass without testing
        // the clean-up. The sparse sample for the firewall rules cannot promise such a hit, so it
        // passes false.
        if (fReach) {
            EXPECT_GT(left, 0) << "no point reached sed's temporary";
        }
        printf("%s: %d of %zu kill points (of %ld) left a temporary\n", c.what, left, points.size(), total);
    }
}

}  // namespace

TEST(WebSteps, SedLeftoversOfTheFirewallRules)
{
    // GNU sed names its temporary "sed" and six characters, and "sedconfig" has just that form;
    // "sedrules" is one character short. Names alone therefore cannot decide what the step may
    // delete.
    SedKillTable(UpdateCustomizedPortConf, 3, false,
                 {{"busybox", true, {"/etc/firewall/sedconfig"}}, {"GNU", false, {"/etc/firewall/zones/sedrules"}}});
}

TEST(WebSteps, SedLeftoversOfTheAlternatePortSites)
{
    // Each decoy looks like a temporary: kSite with "Backup" added is the site's name and six
    // characters, as busybox makes it, and "sedBackup" has GNU's form. Twelve points are dense
    // enough to demand that one reaches a real temporary.
    SedKillTable(UpdateApacheAltPortConf, 12, true,
                 {{"busybox", true, {"/usr/kest/etc/sites-enabled/sedconfig", kSite + "Backup"}},
                  {"GNU", false, {"/usr/kest/etc/sites-enabled/sedconfig", "/usr/kest/etc/sites-enabled/sedBackup"}}});
}

TEST(WebSteps, CustomizedPortsKeptWhenTheInstallFails)
{
    // These keys are the sole record of the user's choices until the script is installed, so a
    // failed install must leave them as they are for a later attempt.
    const std::string info = "cqb_httpport=\"8000\"\ncqw_enable=\"no\"\n";
    auto fixture = [&] {
        oldunit::BusyboxShim();
        harness::WriteFile(kInfo, info);
        std::filesystem::remove_all("/etc/firewall");
        std::filesystem::remove_all("/usr/kest/etc/services.d");
        // A plain file stands where the folder should be, so creating anything below it fails,
        // even for root, whom permissions would not stop.
        harness::WriteFile("/usr/kest/etc/services.d", "not a folder\n");  // nothing installs there
    };
    steptwice::StepTwice(fixture, UpdateCustomizedPortConf, {-1, -1}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_EQ(harness::ReadFile(kInfo), info);
    EXPECT_TRUE(Logged("install configue file fail! (kest_apachesys.sc)"));
}

TEST(WebSteps, UPnPRouter)
{
    const std::string kConf = UPDT_WEB_ROUTER_CONF;
    struct Case {
        const char *what, *gateway, *before;  // before: nullptr no file
        const char *info;
        int result;
        // nullptr means that no file may exist afterwards, which is checked apart from the
        // contents because an absent file and an empty one both compare as "".
        const char *after;
        const char *log;
    } cases[] = {
        {"off", "192.168.1.1", nullptr, "runupnpportmapping=\"no\"\n", 0, nullptr, nullptr},
        {"no file: made with the section", "192.168.1.1", nullptr, "runupnpportmapping=\"yes\"\n", 0,
         "[192.168.1.1]\nrouter_type=upnp\n", nullptr},
        {"another router only: section added", "192.168.1.1", "[10.0.0.1]\nrouter_type=manual\n",
         "runupnpportmapping=\"YES\"\n", 0, "[10.0.0.1]\nrouter_type=manual\n[192.168.1.1]\nrouter_type=upnp\n",
         nullptr},
        {"the gateway's section: its type set", "192.168.1.1",
         "[192.168.1.1]\nrouter_type=manual\nuser=me\n[10.0.0.1]\nrouter_type=manual\n",
         "runupnpportmapping=\"yes\"\n", 0,
         "[192.168.1.1]\nrouter_type=upnp\nuser=me\n[10.0.0.1]\nrouter_type=manual\n", nullptr},
        {"gateway 0.0.0.0: refused, file untouched", "0.0.0.0", "[10.0.0.1]\nrouter_type=manual\n",
         "runupnpportmapping=\"yes\"\n", -1, "[10.0.0.1]\nrouter_type=manual\n", "InValied Gateway IP [0.0.0.0]"},
        {"no default route", "", nullptr, "runupnpportmapping=\"yes\"\n", -1, nullptr, "InValied Gateway IP []"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto fixture = [&] {
            Route(c.gateway);
            harness::WriteFile(kInfo, c.info);
            std::filesystem::remove_all("/etc/portforward");
            if (c.before != nullptr)
                harness::WriteFile(kConf, c.before);
        };
        // Unchanged means no file before and after, or the same text in both. One being nullptr
        // and the other not is a change, as when the file is first made. Making a std::string
        // compares the text and not the pointers.
        bool same = (c.before == nullptr && c.after == nullptr) || (c.before && c.after && std::string(c.before) == c.after);
        steptwice::StepTwice(fixture, UpdateUPnPRouterConf, {c.result, c.result},
                             steptwice::Twice().Expect(same ? Change::kNoChange : Change::kChanges));
        EXPECT_EQ(harness::ReadFile(kConf), c.after ? c.after : "");
        EXPECT_EQ(harness::Exists(kConf), c.after != nullptr);
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
}

TEST(WebSteps, ServerCACert)
{
    const std::string kOld = UPDT_WEB_SERVER_CA, kNew = UPDT_WEB_INTERCRT_DIR "/server-ca.crt";
    // Moved once; a unit without it runs nothing.
    steptwice::StepTwice([&] { harness::WriteFile(kOld, "CA\n", 0600); }, UpdateMoveServerCACert, {0, 0});
    EXPECT_EQ(harness::ReadFile(kNew), "CA\n");
    EXPECT_FALSE(harness::Exists(kOld));
    // Removed so that the next check can show that a unit without the certificate does not even
    // get the folder.
    std::filesystem::remove_all(UPDT_WEB_INTERCRT_DIR);
    steptwice::StepTwice([] {}, UpdateMoveServerCACert, {0, 0}, steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_FALSE(harness::Exists(UPDT_WEB_INTERCRT_DIR));

    // The copy fails (the folder is read-only): the certificate stays.
    harness::MountTmpfs("tmpfs", UPDT_WEB_INTERCRT_DIR, 64, true);
    steptwice::StepTwice([&] { harness::WriteFile(kOld, "CA\n", 0600); }, UpdateMoveServerCACert, {-1, -1},
                         steptwice::Twice().Expect(Change::kNoChange));
    // The old file may go only after the copy has succeeded; otherwise a failed run would leave
    // the unit with no certificate at all.
    EXPECT_EQ(harness::ReadFile(kOld), "CA\n");
    EXPECT_TRUE(Logged("/bin/cp /usr/kest/apache/conf/server-ca.crt '/usr/kest/etc/ssl/ssl.intercrt/server-ca.crt' "
                       "failed.(errno:*"));
    // Uncovers the folder again, so that the next mount is writable and its failure comes from
    // lack of space.
    umount(UPDT_WEB_INTERCRT_DIR);

    // A full folder: no copy at all, neither empty nor cut, and nothing beside it.
    harness::MountTmpfs("tmpfs", UPDT_WEB_INTERCRT_DIR, 64, false);
    // 200 KiB do not fit into the small file system, so the copy starts and then fails partway,
    // unlike the read-only case above.
    const std::string big(200 * 1024, 'C');
    steptwice::StepTwice([&] { harness::WriteFile(kOld, big, 0600); }, UpdateMoveServerCACert, {-1, -1},
                         steptwice::Twice().Expect(Change::kNoChange));
    EXPECT_EQ(harness::ReadFile(kOld), big);
    EXPECT_FALSE(harness::Exists(kNew));
    // Checks the whole folder and not just the final name, so a partial copy under a temporary
    // name would be found as well.
    EXPECT_TRUE(std::filesystem::is_empty(UPDT_WEB_INTERCRT_DIR));
}

TEST(WebSteps, AlternatePortSites)
{
    const std::string kOther = "/usr/kest/etc/sites-available/web.conf";
    // Two virtual hosts, because the option has to be added after RewriteEngine in each block and
    // not once per file.
    const std::string site = "<VirtualHost *:8080>\nRewriteEngine on\n</VirtualHost>\n"
                             "<VirtualHost *:8443>\nRewriteEngine on\nSSLEngine on\n</VirtualHost>\n";
    auto fixture = [&] {
        oldunit::BusyboxShim();
        harness::WriteFile(kSite, site);
        harness::WriteFile(kOther, "RewriteEngine on\n");
    };
    steptwice::StepTwice(fixture, UpdateApacheAltPortConf, {0, 0});
    // One option line per block after two runs. The expression first deletes existing
    // "RewriteOptions Inherit" lines and then adds one after each "RewriteEngine on", so repeating
    // it gives the same text.
    EXPECT_EQ(harness::ReadFile(kSite), "<VirtualHost *:8080>\nRewriteEngine on\nRewriteOptions Inherit\n</VirtualHost>\n"
                                        "<VirtualHost *:8443>\nRewriteEngine on\nRewriteOptions Inherit\n"
                                        "SSLEngine on\n</VirtualHost>\n");
    EXPECT_EQ(harness::ReadFile(kOther), "RewriteEngine on\n");  // no alternate-port site
    const Argv argv = {"find", "/usr/kest/etc/sites-available", "/usr/kest/etc/sites-enabled", "-type", "f",
                       "-name", "*.alt_port*", "-exec", "sed", "-i",
                       "/^RewriteOptions Inherit$/d;s/RewriteEngine on/RewriteEngine on\\nRewriteOptions Inherit/g",
                       "{}", ";"};
    // The tool runs in both runs, unlike the port step, which stops early the second time. Here it
    // is the expression itself that makes the rerun harmless.
    EXPECT_EQ(harness::FakeCalls("/bin/busybox"), (std::vector<Argv>{argv, argv}));

    // Neither folder: nothing run. A failing tool is logged only.
    std::filesystem::remove_all("/usr/kest/etc/sites-enabled");
    std::filesystem::remove_all("/usr/kest/etc/sites-available");
    // The failing tool is installed before both calls below. The first must return 0 without
    // starting it, the second starts it and still returns 0.
    harness::FakeAnswer fail;
    fail.exit_code = 1;
    harness::InstallFake("/bin/busybox", fail);
    EXPECT_EQ(UpdateApacheAltPortConf(), 0);
    EXPECT_TRUE(harness::FakeCalls("/bin/busybox").empty());
    // Writing the site brings sites-enabled back, so the step has a folder to search and reaches
    // the failing tool.
    harness::WriteFile(kSite, site);
    EXPECT_EQ(UpdateApacheAltPortConf(), 0);
    EXPECT_TRUE(Logged("Fail to UpdateApacheAltPortConf"));
}
