/*
 * Drives the plug-in interface with real shell scripts written into the plug-in folders.
 * KLIBCPluginInit probes scripts with --sdk-mod-ver and lists those whose version suits the
 * module, KLIBCPluginAction runs the list for a phase, and KLIBCPluginExit empties the handle so
 * that it can be used again. The scripts leave traces under /tmp, which the tests read back to see
 * what ran, in which order and with which environment. Several tests first put ERR_NOT_FOUND in
 * the error record, because these calls must leave the caller's record as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kDir[] = "/usr/libexec/share_set";
const char kLocalDir[] = "/usr/local/libexec/share_set";

// A plug-in that answers the version probe with versionLine and otherwise
// appends its name and phase to /tmp/plugin.log, then runs body.
void MakePlugin(const std::string &dir, const std::string &name, const std::string &versionLine,
                const std::string &body = "", mode_t mode = 0755, uid_t uid = 0)
{
    // The probe branch exits before the echo, so /tmp/plugin.log records phase runs alone. The log
    // line comes before body, so a script that hangs in body is logged as well. versionLine may be
    // a command list: ending it in "; exit 1" makes the probe print a version and still fail.
    harness::WriteFile(dir + "/" + name,
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then\n" +
                           versionLine +
                           "\nexit 0\nfi\n"
                           "echo \"" + name + " $1\" >> /tmp/plugin.log\n" +
                           body + "\n",
                       mode, uid);
}

// Returns shell code that prints the text as it stands, blanks and double quotes included. The
// text sits between single quotes and so must not contain one.
std::string Echo(const std::string &text)
{
    return "printf '%s\\n' '" + text + "'";
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// An absent list reads as an empty one, so this also works on a handle whose init failed.
std::vector<std::string> Plugins(const KLIBPLUGINCOMMONDATA &data)
{
    std::vector<std::string> paths;
    for (int i = 0; data.pPluginList != nullptr && i < data.pPluginList->nItem; ++i) {
        paths.push_back(data.pPluginList->items[i]);
    }
    return paths;
}

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

TEST(PluginInit, AcceptsCompatibleVersionsOnlyAndRunsThemInOrder)
{
    MakePlugin(kDir, "v20", Echo("2.0"));
    MakePlugin(kDir, "v20blanks", Echo(" \t\"2.0\"  "));
    // The answer fits but the probe ends with status 1. The script is still expected in the list,
    // so the printed version decides, not the status.
    MakePlugin(kDir, "v20failing", Echo("2.0") + "; exit 1");
    MakePlugin(kDir, "v21", Echo("2.1"));
    MakePlugin(kDir, "v10", Echo("1.0"));
    MakePlugin(kDir, "v30", Echo("3.0"));
    MakePlugin(kDir, "garbage", Echo("two"));
    MakePlugin(kDir, "silent", "true");
    MakePlugin(kLocalDir, "local20", Echo("2.0"));

    KLIBCErrSet(ERR_NOT_FOUND, "caller", 1);
    KLIBPLUGINCOMMONDATA data;
    ASSERT_EQ(KLIBCPluginInit("share", "share_set", &data), 0);
    EXPECT_EQ(data.fInit, 1u);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    std::vector<std::string> found = Plugins(data);
    // Four of nine: module share takes 2.0, with the blanks and quotes around it ignored, while
    // 2.1, 1.0, 3.0, a word and silence are turned away.
    ASSERT_EQ(found.size(), 4u);
    // Those under /usr/libexec first (in the folder's order), then /usr/local/libexec.
    EXPECT_EQ(found.back(), std::string(kLocalDir) + "/local20");
    // The order inside a folder is whatever the directory listing yields, so these three are
    // compared as a set.
    std::set<std::string> first(found.begin(), found.end() - 1);
    EXPECT_EQ(first, (std::set<std::string>{std::string(kDir) + "/v20", std::string(kDir) + "/v20blanks",
                                            std::string(kDir) + "/v20failing"}));

    // Phase 4 reaches the scripts as --pre and phase 5 as --post. Four scripts and two phases make
    // eight log lines, each phase in the order of found.
    ASSERT_EQ(KLIBCPluginAction(4, &data), 0);
    ASSERT_EQ(KLIBCPluginAction(5, &data), 0);
    std::vector<std::string> expected;
    for (const char *szPhase : {"--pre", "--post"}) {
        for (const std::string &path : found) {
            expected.push_back(path.substr(path.rfind('/') + 1) + " " + szPhase);
        }
    }
    EXPECT_EQ(Lines(harness::ReadFile("/tmp/plugin.log")), expected);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));

    EXPECT_EQ(KLIBCPluginExit(&data), 0);
    EXPECT_EQ(data.fInit, 0u);
    EXPECT_EQ(data.pPluginList, nullptr);
    EXPECT_EQ(data.pArgHash, nullptr);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));

    // Another module's version: only the 1.0 plug-in speaks "user".
    ASSERT_EQ(KLIBCPluginInit("user", "share_set", &data), 0);
    EXPECT_EQ(Plugins(data), (std::vector<std::string>{std::string(kDir) + "/v10"}));
    KLIBCPluginExit(&data);
}

TEST(PluginAction, PluginsSeeOnlyPathAndTheirArguments)
{
    MakePlugin(kDir, "env", Echo("2.0"), "env | grep -v '^PWD=' | sort > /tmp/plugin.env");
    setenv("KEST_TEST_LEAK", "1", 1);
    KLIBPLUGINCOMMONDATA data;
    ASSERT_EQ(KLIBCPluginInit("share", "share_set", &data), 0);

    KLIBCErrSet(ERR_NOT_FOUND, "caller", 1);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "SHARE_NAME", "pub lic $(x)"), 0);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "SHARE_DESC", ""), 0);
    EXPECT_EQ(KLIBCPluginSetArgInt(&data, "SHARE_UID", -5), 0);
    const char *const values[] = {"a", nullptr, "c"};
    // Entries are numbered from 1 and a null entry leaves a gap: X_1=a, no X_2, X_3=c. X_NUM is
    // the length passed in, 3, not the number of values present.
    EXPECT_EQ(KLIBCPluginSetArgList(&data, "X", values, 3), 0);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "SHARE_NAME", "public"), 0);  // replaced

    EXPECT_EQ(KLIBCPluginSetArg(nullptr, "A", "b"), -1);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "", "b"), -1);
    EXPECT_EQ(KLIBCPluginSetArg(&data, nullptr, "b"), -1);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "A", nullptr), -1);
    EXPECT_EQ(KLIBCPluginSetArgList(&data, "Y", nullptr, 2), -1);
    KLIBPLUGINCOMMONDATA empty = {0, nullptr, nullptr};
    EXPECT_EQ(KLIBCPluginSetArg(&empty, "A", "b"), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));

    ASSERT_EQ(KLIBCPluginAction(4, &data), 0);
    // The script's sort sees no locale variables and orders by byte value, so _OK_2 later comes
    // after X_NUM because '_' is above 'X'. The script filters PWD out since the shell sets it by
    // itself.
    const std::string env =
        "PATH=/sbin:/bin:/usr/sbin:/usr/bin:/usr/kest/sbin:/usr/kest/bin:/usr/local/sbin:"
        "/usr/local/bin\n"
        "SHARE_DESC=\n"
        "SHARE_NAME=public\n"
        "SHARE_UID=-5\n"
        "X_1=a\n"
        "X_3=c\n"
        "X_NUM=3\n";
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.env"), env);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));

    // Names that would change what a root shell or the loader does, or that
    // cannot be variables, are refused; one slipped into the hash directly is
    // left out of the environment and stops no plug-in; PATH stays the fixed one.
    for (const char *szName : {"A=B", "PATH", "IFS", "ENV", "BASH_ENV", "SHELLOPTS", "PS4", "LD_PRELOAD",
                               "LD_LIBRARY_PATH", "LD_", "share_name", "1ST", "A-B", "A B", "X\n"}) {
        EXPECT_EQ(KLIBCPluginSetArg(&data, szName, "/tmp/evil"), -1) << szName;
    }
    EXPECT_EQ(KLIBCPluginSetArgList(&data, "ld_x", values, 3), -1);
    EXPECT_EQ(KLIBCPluginSetArg(&data, "_OK_2", "y"), 0);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    for (const char *szName : {"A=B", "PATH", "LD_PRELOAD", "BASH_ENV"}) {
        // Writing to the hash skips the name check of KLIBCPluginSetArg, which leaves the check
        // made when the environment is built as the one under test.
        ASSERT_GE(KLIBCSzHashSetValue(&data.pArgHash, szName, "/tmp/evil"), 0);
    }
    ASSERT_EQ(KLIBCPluginAction(5, &data), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.env"), env + "_OK_2=y\n");
    EXPECT_TRUE(harness::SyslogContains("Plugin argument name refused"));
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    KLIBCPluginExit(&data);
}

// An event name is a folder under /usr/libexec: it must never walk out of it.
TEST(PluginInit, HostileEventNamesAreRefused)
{
    // A root-owned program outside the plug-in folders that speaks "share".
    MakePlugin("/opt/x", "foreign", "touch /tmp/foreign.ran; " + Echo("2.0"));
    MakePlugin("/usr/libexec/net/ifname_change", "good", Echo("1.0"));
    KLIBCErrSet(ERR_NOT_FOUND, "caller", 1);
    // From /usr/libexec, ../../opt/x leads to /opt/x, where a script with a fitting version waits.
    // The other names try dot, empty and trailing parts, blanks and shell characters.
    for (const char *szEvent : {"../../opt/x", "../x", "share_set/..", "./share_set", "/share_set",
                                "share_set/", "a//b", "", ".", "..", "share set", "share_set;x",
                                "share\nset", "x$y"}) {
        SCOPED_TRACE(szEvent);
        KLIBPLUGINCOMMONDATA data;
        EXPECT_EQ(KLIBCPluginInit("share", szEvent, &data), -1);
        EXPECT_EQ(data.fInit, 0u);
        EXPECT_TRUE(Plugins(data).empty());
        // Exit accepts a handle whose init failed, so a caller can clean up the same way after
        // both outcomes.
        EXPECT_EQ(KLIBCPluginExit(&data), 0);
    }
    EXPECT_TRUE(harness::SyslogContains(
        "Plugin init Failed (module share envent ../../opt/x) [0x0D00 plugin_init:"));
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    // The system's own two-part name, and names with '.' and '-' inside a part, still work.
    for (const char *szEvent : {"net/ifname_change", "share.v2-x"}) {
        KLIBPLUGINCOMMONDATA data;
        // share.v2-x gets no folder in this test: a well-formed event without a folder is a
        // success with nothing to run, not an error.
        EXPECT_EQ(KLIBCPluginInit("net", szEvent, &data), 0) << szEvent;
        KLIBCPluginExit(&data);
    }
    KLIBPLUGINCOMMONDATA data;
    ASSERT_EQ(KLIBCPluginInit("net", "net/ifname_change", &data), 0);
    EXPECT_EQ(Plugins(data), (std::vector<std::string>{"/usr/libexec/net/ifname_change/good"}));
    KLIBCPluginExit(&data);
    // The touch stands in the version branch, so even a mere probe of the foreign script would
    // have left this file.
    EXPECT_FALSE(harness::Exists("/tmp/foreign.ran"));
}

TEST(PluginAction, HangingPluginIsStoppedAndTheRestStillRun)
{
    MakePlugin(kDir, "hang", Echo("2.0"), "echo $$ > /tmp/hang.pid; sleep 10");
    MakePlugin(kDir, "after", Echo("2.0"));
    KLIBPLUGINCOMMONDATA data;
    ASSERT_EQ(KLIBCPluginInit("share", "share_set", &data), 0);
    ASSERT_EQ(Plugins(data).size(), 2u);

    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(KLIBCPluginAction(4, &data), 0);
    double took = SecondsSince(t0);
    // Bounds for a limit of about two seconds on the one hanging script: 1.99 leaves room for
    // clock rounding, and 3.5 is far below the 10 seconds of its sleep.
    EXPECT_GE(took, 1.99);
    EXPECT_LT(took, 3.5);
    std::vector<std::string> ran = Lines(harness::ReadFile("/tmp/plugin.log"));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"after --pre", "hang --pre"}));
    EXPECT_TRUE(harness::SyslogContains(
        "Fail to execute service plugin script (/usr/libexec/share_set/hang 4) [0x2E00 "
        "proc_timed_exec_with_env:"));
    // Its sleep went with it.
    std::string pid = harness::ReadFile("/tmp/hang.pid");
    ASSERT_FALSE(pid.empty());
    // The pid is the script's own, as $$ gave it, and the last character cut off is the newline. A
    // zombie would still have a /proc entry, so the process was reaped as well.
    EXPECT_FALSE(harness::Exists("/proc/" + pid.substr(0, pid.size() - 1)));
    KLIBCPluginExit(&data);
}

TEST(PluginInit, PluginHangingOnItsVersionIsSkipped)
{
    MakePlugin(kDir, "mute", "sleep 10");
    MakePlugin(kDir, "good", Echo("2.0"));
    KLIBPLUGINCOMMONDATA data;
    Clock::time_point t0 = Clock::now();
    ASSERT_EQ(KLIBCPluginInit("share", "share_set", &data), 0);
    // The version command sleeps 10 seconds, so a return below 3.5 shows that the probe has a time
    // limit too.
    EXPECT_LT(SecondsSince(t0), 3.5);
    EXPECT_EQ(Plugins(data), (std::vector<std::string>{std::string(kDir) + "/good"}));
    EXPECT_TRUE(harness::SyslogContains("Plugin /usr/libexec/share_set/mute does not answer its version"));
    KLIBCPluginExit(&data);
}

TEST(PluginInit, PluginsNotRootsAloneAreSkipped)
{
    MakePlugin(kDir, "good", Echo("2.0"));
    // These three differ from good in one property each: owner 1000, group write (0775) or write
    // for others (0757). Their version fits, so it can't be the reason for the skip.
    MakePlugin(kDir, "user_owned", Echo("2.0"), "", 0755, 1000);
    MakePlugin(kDir, "group_writable", Echo("2.0"), "", 0775);
    MakePlugin(kDir, "world_writable", Echo("2.0"), "", 0757);
    MakePlugin(kDir, "later_writable", Echo("2.0"));
    // A folder others can write to, and one not owned by root: nothing in them runs.
    MakePlugin(kLocalDir, "in_open_dir", Echo("2.0"));
    ASSERT_EQ(chmod(kLocalDir, 0777), 0);
    MakePlugin("/usr/libexec/user_set", "in_users_dir", Echo("1.0"));
    // Needs root's rights in the test process. The script inside speaks 1.0, as module user wants,
    // so the folder's owner is what must keep the list below empty.
    ASSERT_EQ(chown("/usr/libexec/user_set", 1000, 0), 0);

    KLIBPLUGINCOMMONDATA data;
    ASSERT_EQ(KLIBCPluginInit("share", "share_set", &data), 0);
    std::vector<std::string> found = Plugins(data);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{std::string(kDir) + "/good",
                                               std::string(kDir) + "/later_writable"}));
    for (const char *szName : {"user_owned", "group_writable", "world_writable"}) {
        EXPECT_TRUE(harness::SyslogContains("Plugin " + std::string(kDir) + "/" + szName +
                                            " is not root's alone, skipped"))
            << szName;
    }
    EXPECT_TRUE(harness::SyslogContains("Plugin folder " + std::string(kLocalDir) +
                                        " is not root's alone"));

    // Made writable by others after it was found: not run.
    ASSERT_EQ(chmod((std::string(kDir) + "/later_writable").c_str(), 0757), 0);
    // Ownership and mode count again when a script is about to run, not just at init. A script
    // refused here doesn't turn the result into a failure.
    EXPECT_EQ(KLIBCPluginAction(4, &data), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/plugin.log"), "good --pre\n");
    EXPECT_TRUE(harness::SyslogContains(
        "Fail to execute service plugin script (/usr/libexec/share_set/later_writable 4)"));
    KLIBCPluginExit(&data);

    KLIBPLUGINCOMMONDATA users;
    ASSERT_EQ(KLIBCPluginInit("user", "user_set", &users), 0);
    EXPECT_TRUE(Plugins(users).empty());
    KLIBCPluginExit(&users);
}

TEST(PluginInit, MissingFoldersUnknownModuleAndBadCalls)
{
    KLIBCErrSet(ERR_NOT_FOUND, "caller", 1);
    KLIBPLUGINCOMMONDATA data;
    // Needs /usr/libexec/net/ifname_change to be absent, though another test creates it, so the
    // tests must not share a tree.
    ASSERT_EQ(KLIBCPluginInit("net", "net/ifname_change", &data), 0);
    EXPECT_EQ(data.fInit, 1u);
    EXPECT_TRUE(Plugins(data).empty());
    EXPECT_EQ(KLIBCPluginAction(5, &data), 0);
    // 3 is refused although the list is empty, so the phase is checked even when nothing would
    // run.
    EXPECT_EQ(KLIBCPluginAction(3, &data), -1);
    EXPECT_TRUE(harness::SyslogContains("Plugin action Failed [0x0D00 plugin_action:"));
    EXPECT_EQ(KLIBCPluginAction(4, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    EXPECT_EQ(KLIBCPluginExit(&data), 0);

    EXPECT_EQ(KLIBCPluginInit("bogus", "share_set", &data), -1);
    EXPECT_EQ(data.fInit, 0u);
    EXPECT_TRUE(harness::SyslogContains(
        "Plugin init Failed (module bogus envent share_set) [0x0D00 plugin_init:"));
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    // An uninitialised handle runs nothing.
    EXPECT_EQ(KLIBCPluginAction(4, &data), 0);
    EXPECT_EQ(KLIBCPluginExit(&data), 0);
    EXPECT_EQ(KLIBCPluginInit(nullptr, "share_set", &data), -1);
    EXPECT_EQ(KLIBCPluginExit(&data), 0);
    EXPECT_EQ(KLIBCPluginInit("share", "share_set", nullptr), -1);
    EXPECT_EQ(KLIBCPluginExit(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
}
