// The SMB suite fakes: rule order, times, hold, outfile, escapes, no rule,
// stdin and -A file capture, and a removed tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "kestcore/proc_run.h"

namespace {

// One finished call: status and out come from the runner, while err is read back from a file once
// the run is over.
struct ToolRun {
    int status;
    std::string out, err;
};

// Runs one fake to its end and blocks until then. args is taken by value because the tool's name
// is put in front of it as argv[0]; the recorded calls compared further down hold the arguments
// without that name.
ToolRun Call(const std::string &tool, std::vector<std::string> args, const char *stdinText = nullptr)
{
    // Every call shares this path and O_TRUNC drops the previous text, so two calls must not
    // overlap.
    std::string errPath = "/tmp/smb_err";
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    kproc::RunSpec job;
    std::string path = harness::SmbToolPath(tool);
    // path is a named local, so the pointer stays valid until RunCapture has returned.
    job.szProg = path.c_str();
    args.insert(args.begin(), tool);
    job.argv = args;
    job.fdErr = errFd;
    job.ulSec = 30;
    // Null leaves the job's stdin setting at its default; an empty string would still be assigned.
    if (stdinText) job.stdinText = stdinText;
    kproc::RunResult r = kproc::RunCapture(job);
    close(errFd);
    return {r.status, r.out, harness::ReadFile(errPath)};
}

} // namespace

TEST(SmbFakes, RulesInOrderWithTimesEscapesAndOutfile)
{
    harness::InstallSmbFakes();
    harness::WriteFile("/tmp/adsinfo", "Realm: EXAMPLE.COM\n");
    // The first join uses up the "times 1" rule and gets 255, so the second one falls through to
    // the next rule. After C++ unescaping the info rule reads a\tb\\n\nc, which the fake prints as
    // a, tab, b, backslash, n, newline, c; the outfile's content follows that line.
    harness::SmbScenario("# the first join fails once\n"
                         "\n"
                         "match net ads join *\n"
                         "times 1\n"
                         "exit 255\n"
                         "err Failed to join domain\n"
                         "match net ads join *\n"
                         "out Joined 'NAS' to realm 'example.com'\n"
                         "match net ads info -w *\n"
                         "out a\\tb\\\\n\\nc\n"
                         "outfile /tmp/adsinfo\n"
                         "match net *\n"
                         "exit 2\n");
    ToolRun r = Call("net", {"ads", "join", "-A", "/tmp/auth"});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("Failed to join domain\n", r.err);
    r = Call("net", {"ads", "join", "-A", "/tmp/auth"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Joined 'NAS' to realm 'example.com'\n", r.out);
    r = Call("net", {"ads", "info", "-w", "EXAMPLE"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("a\tb\\n\nc\nRealm: EXAMPLE.COM\n", r.out);
    EXPECT_EQ(2, Call("net", {"ads", "info", "-S", "dc1"}).status); // the catch-all comes last

    // No pattern here covers wbinfo, so the fake exits with 1 and names the unmatched command on
    // stderr.
    r = Call("wbinfo", {"-u"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("smb fake: no rule for: wbinfo -u\n", r.err);
}

TEST(SmbFakes, HoldWaitsForThePath)
{
    harness::InstallSmbFakes();
    harness::SmbScenario("match nmblookup *\nhold /tmp/go\nout done\n");
    auto t0 = std::chrono::steady_clock::now();
    // Call blocks while the fake holds, so the path has to be created from a second thread.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        harness::WriteFile("/tmp/go", "");
    });
    ToolRun r = Call("nmblookup", {"NAS"});
    // Must come before the end of the scope: destroying a thread that is still joinable terminates
    // the program.
    release.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ("done\n", r.out);
    // The clock starts before the 400 ms sleep, so 0.35 leaves some slack while still proving that
    // the fake waited.
    EXPECT_GE(secs, 0.35);
    EXPECT_LT(secs, 5);
}

TEST(SmbFakes, RecordsStdinAndTheAuthFileAtCallTime)
{
    harness::InstallSmbFakes();
    harness::SmbScenario("match *\n");
    char path[] = "/tmp/authXXXXXX";
    // mkstemp creates the file with mode 0600, which the auth_mode check below relies on.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text = "username = admin\npassword = p a%s$\n";
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    EXPECT_EQ(0, Call("net", {"ads", "join", "-A", path}).status);
    unlink(path); // removed once the child ended
    EXPECT_EQ(0, Call("kinit", {"admin@EXAMPLE.COM"}, "secret\n").status);

    // The file is already gone here, so its text and mode can only come from what the fake
    // recorded during the call.
    auto net = harness::SmbCalls("net");
    ASSERT_EQ(1u, net.size());
    EXPECT_EQ((std::vector<std::string>{"ads", "join", "-A", path}), net[0].argv);
    EXPECT_TRUE(net[0].auth);
    EXPECT_EQ(0600u, net[0].auth_mode);
    EXPECT_EQ(text, net[0].auth_text);
    auto kinit = harness::SmbCalls("kinit");
    ASSERT_EQ(1u, kinit.size());
    EXPECT_EQ("secret\n", kinit[0].stdin_text);
    EXPECT_FALSE(kinit[0].auth);
    EXPECT_EQ((std::vector<std::string>{"admin@EXAMPLE.COM"}), kinit[0].argv);
}

TEST(SmbFakes, RemovedToolCannotBeStarted)
{
    harness::InstallSmbFakes();
    harness::SmbScenario("match *\n");
    // The scenario would answer any command with 0, so the 255 below shows that wbinfo never ran,
    // while net still works.
    ASSERT_EQ(0, unlink(harness::SmbToolPath("wbinfo").c_str()));
    EXPECT_EQ(255, Call("wbinfo", {"-g"}).status);
    EXPECT_EQ(0, Call("net", {"lookup", "dc", "EXAMPLE"}).status);
}

TEST(SmbFakes, ScenarioErrors)
{
    harness::InstallSmbFakes();
    // Both errors surface while the scenario is being set, before a tool is called: an action
    // without a preceding match, then an unknown keyword inside a rule.
    EXPECT_THROW(harness::SmbScenario("out before any rule\n"), std::runtime_error);
    EXPECT_THROW(harness::SmbScenario("match *\nfrobnicate\n"), std::runtime_error);
}
