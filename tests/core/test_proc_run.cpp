/*
 * Runs real child processes through kproc::RunCapture and kproc::RunScript and checks what comes
 * back. RunCapture takes a RunSpec and returns status, code, captured output and a truncation
 * flag; RunScript takes a path and argument words and returns the status, with the code through an
 * optional pointer. The children are mostly small shell scripts that leave pids, arguments or
 * markers in files under /tmp, which the test reads afterwards to see what happened inside them.
 * Several tests also change process-wide state such as the working directory, environment and
 * signal mask, because what a child inherits is part of what they check.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kestcore/proc_run.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// An empty argv is a valid input here: the "not executable" and "relative" cases leave it out and
// still expect a definite result.
kproc::RunSpec Program(const char *szProg, std::vector<std::string> argv = {})
{
    kproc::RunSpec job;
    job.szProg = szProg;
    job.argv = std::move(argv);
    return job;
}

// The script is one argument after -c, so the shell parses it whole, and $$ inside it is the pid
// of the runner's direct child.
kproc::RunSpec Shell(const std::string &script)
{
    kproc::RunSpec job;
    job.szProg = "/bin/sh";
    job.argv = {"sh", "-c", script};
    return job;
}

// Running: neither reaped nor a zombie.
bool Alive(int pid)
{
    std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in /proc/<pid>/stat stands in parentheses and may itself hold spaces or
    // ')', so the last ')' is the one to look for. The state letter follows two characters later:
    // in "123 (sleep) S 1" the ')' is at index 10 and the 'S' at 12. Text without a ')' counts as
    // not alive.
    size_t close = stat.rfind(')');
    return pid > 0 && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Does nothing when called; its address lets a test recognise that its own SIGCHLD handler is
// still installed after a run.
extern "C" void CountingHandler(int) {}

}  // namespace

TEST(RunCapture, StatusAndFailureCodes)
{
    // Mode 0644 has no execute bit, so exec fails even for root, although the content is a valid
    // script.
    harness::WriteFile("/tmp/not_executable", "#!/bin/sh\necho no\n", 0644);
    struct Case {
        const char *what;
        kproc::RunSpec job;
        int status;
        uint32_t code;
        std::string out;
    };
    const Case cases[] = {
        // Exit statuses come back as they are, with what was printed.
        {"exit 0", Shell("echo hello"), 0, 0, "hello\n"},
        {"exit 3", Shell("printf 'a\\nb'; exit 3"), 3, 0, "a\nb"},
        // A program that cannot be executed ends its child with 255.
        {"missing", Program("/nonexistent/prog", {"prog"}), 255, 0, ""},
        {"not executable", Program("/tmp/not_executable"), 255, 0, ""},
        // A child ended by a signal is a failure, with what it printed first.
        {"killed", Shell("echo before; kill -9 $$"), -1, ERR_CHILD_FAILED, "before\n"},
        // The kept working directory must not decide which program runs.
        {"relative", Program("bin/true"), -1, ERR_BAD_PARAMETERS, ""},
    };
    // A code of 0 goes with a real exit status, even 255, while status -1 goes with an error code
    // that tells why there is no status.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kproc::RunResult r = kproc::RunCapture(c.job);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(r.fTruncated);
    }
    // No error record: callers record what they need.
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NONE));
}

// The first run, with room for everything, supplies the reference text; the second has a small cap
// and must return exactly its prefix. The script's 16 rounds of 65536 bytes make the 1048576
// expected below.
TEST(RunCapture, KeepsTheFirstBytesAndDropsTheRestWithoutBlocking)
{
    // 1 MiB of numbered lines: far more than a pipe holds.
    const std::string script = "i=0; while [ $i -lt 16 ]; do seq 100000 | head -c 65536; i=$((i+1)); done";
    std::string full;
    {
        kproc::RunSpec job = Shell(script);
        job.cbMax = 2 * 1024 * 1024;
        kproc::RunResult r = kproc::RunCapture(job);
        ASSERT_EQ(r.status, 0);
        EXPECT_FALSE(r.fTruncated);
        full = r.out;
        ASSERT_EQ(full.size(), 1048576u);
    }
    kproc::RunSpec job = Shell(script);
    // The child still writes its full 1 MiB. If the runner stopped reading at 4096 bytes and kept
    // the pipe open, the child would block on the full pipe, which the time bound below would
    // show.
    job.cbMax = 4096;
    Clock::time_point t0 = Clock::now();
    kproc::RunResult r = kproc::RunCapture(job);
    EXPECT_LT(SecondsSince(t0), 10.0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, full.substr(0, 4096));
    EXPECT_TRUE(r.fTruncated);

    // Exactly cbMax bytes are not a truncation; one more is.
    job = Shell("printf 12345");
    job.cbMax = 5;
    r = kproc::RunCapture(job);
    EXPECT_EQ(r.out, "12345");
    EXPECT_FALSE(r.fTruncated);
    job.cbMax = 4;
    r = kproc::RunCapture(job);
    EXPECT_EQ(r.out, "1234");
    EXPECT_TRUE(r.fTruncated);
}

TEST(RunCapture, TimeLimitKillsTheSession)
{
    // Records two pids: $$ is the shell the runner started, $! the background sleep, which is a
    // grandchild the runner cannot wait for.
    kproc::RunSpec job = Shell("echo $$ > /tmp/rc.pid; sleep 5 & echo $! > /tmp/rc.gc; sleep 5");
    // Two seconds give a loaded machine time to write the pid files; ending
    // well before the 5 s sleep shows the limit ended it.
    job.ulSec = 2;
    Clock::time_point t0 = Clock::now();
    kproc::RunResult r = kproc::RunCapture(job);
    double took = SecondsSince(t0);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.code, ERR_TIMEOUT);
    EXPECT_GE(took, 1.99);
    EXPECT_LT(took, 4.5);
    int pid = std::atoi(harness::ReadFile("/tmp/rc.pid").c_str());
    int grandchild = std::atoi(harness::ReadFile("/tmp/rc.gc").c_str());
    // atoi gives 0 for empty text, and Alive(0) is false, so without these checks the test could
    // pass with no pid recorded.
    ASSERT_GT(pid, 0);
    ASSERT_GT(grandchild, 0);
    // The child is reaped, and what it started went with its session.
    EXPECT_FALSE(Alive(pid));
    // The grandchild is not the runner's to reap, so its end may show a little after the call
    // returns; this polls for about 3 s (300 times 10 ms).
    for (int i = 0; i < 300 && Alive(grandchild); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(Alive(grandchild));
}

TEST(RunCapture, ReturnsWhenTheChildEndsThoughAGrandchildHoldsStdout)
{
    // The background sleep inherits the shell's stdout, so end of file would not come for 30 s.
    // The call has to finish on the child's exit and still deliver "ready".
    kproc::RunSpec job = Shell("echo ready; sleep 30 & echo $! > /tmp/rc.sleeper");
    Clock::time_point t0 = Clock::now();
    kproc::RunResult r = kproc::RunCapture(job);
    EXPECT_LT(SecondsSince(t0), 5.0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ready\n");
    int sleeper = std::atoi(harness::ReadFile("/tmp/rc.sleeper").c_str());
    // Also guards the kill below: pid 0 would signal the test's whole process group.
    ASSERT_GT(sleeper, 0);
    // Unlike after a timeout, a normal exit leaves background processes running, so the test ends
    // this one itself.
    EXPECT_TRUE(Alive(sleeper));
    kill(sleeper, SIGKILL);
}

TEST(RunCapture, ChildSeesCallersDirectoryAndEnvironmentAndQuietStreams)
{
    ASSERT_EQ(system("mkdir -p /tmp/run_cwd"), 0);
    ASSERT_EQ(chdir("/tmp/run_cwd"), 0);
    setenv("KEST_RUN_VISIBLE", "yes", 1);

    // A caller's handler and blocked SIGCHLD, as a daemon may have them.
    struct sigaction sa = {};
    sa.sa_handler = CountingHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ASSERT_EQ(sigaction(SIGCHLD, &sa, nullptr), 0);
    sigset_t blocked, before, after;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, nullptr), 0);
    // With a null set, sigprocmask changes nothing and just reads the current mask, here as the
    // reference for the comparison after the run.
    sigprocmask(SIG_BLOCK, nullptr, &before);

    // $$ makes readlink look at the shell's own descriptors and not at those of readlink. With
    // stdinText unset, stdin is /dev/null, so cat ends at once and adds nothing; the last echo
    // goes to stderr and must be missing from the output.
    kproc::RunSpec job = Shell("pwd; echo \"$KEST_RUN_VISIBLE\"; readlink /proc/$$/fd/0 /proc/$$/fd/2;"
                                " cat; echo not captured >&2");
    kproc::RunResult r = kproc::RunCapture(job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/tmp/run_cwd\nyes\n/dev/null\n/dev/null\n");

    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, CountingHandler);
    EXPECT_EQ(now.sa_flags & SA_RESTART, SA_RESTART);
    sigprocmask(SIG_BLOCK, nullptr, &after);
    // SIGPIPE was not blocked by this test, but is compared too, so a mask change the runner made
    // and did not undo would show.
    for (int sig : {SIGCHLD, SIGUSR1, SIGPIPE}) {
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
    }
    char cwd[256];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "/tmp/run_cwd");
}

TEST(RunCapture, StdinTextReachesTheChildAndItsStreamsGoToTheGivenFiles)
{
    // More than a pipe holds, with NUL bytes: fed while the child runs.
    std::string text;
    // The lines come to 228890 bytes, above the 65536 a Linux pipe holds by default. Feeding
    // therefore has to overlap with the child's reading, and the NULs show that the text is passed
    // by length.
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + '\0' + '\n';
    }
    // O_CLOEXEC closes these descriptors at exec, so the child can reach the files only through
    // duplicates made for its stdout and stderr.
    int out = open("/tmp/cat.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open("/tmp/cat.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    kproc::RunSpec job = Shell("/bin/cat; echo done >&2");
    job.stdinText = text;
    job.fdOut = out;
    job.fdErr = err;
    job.ulSec = 20;
    kproc::RunResult r = kproc::RunCapture(job);
    close(out);
    close(err);
    EXPECT_EQ(r.status, 0);
    // Output sent to fdOut is not captured as well.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::ReadFile("/tmp/cat.out"), text);
    EXPECT_EQ(harness::ReadFile("/tmp/cat.err"), "done\n");

    // Empty text: stdin is a pipe that ends at once.
    job = Shell("wc -c");
    // Taking a fresh spec also dropped fdOut and fdErr, so output is captured again. If the write
    // end stayed open, wc would wait for more input.
    job.stdinText = "";
    EXPECT_EQ(kproc::RunCapture(job).out, "0\n");
}

TEST(RunCapture, ChildNotReadingItsStdinNeitherBlocksNorSignalsTheCaller)
{
    kproc::RunSpec job;
    job.szProg = "/bin/true";
    // /bin/true exits without reading, so this 1 MiB cannot all be delivered and writing to the
    // pipe ends in a broken-pipe error.
    job.stdinText = std::string(1 << 20, 'x');
    job.ulSec = 20;
    Clock::time_point t0 = Clock::now();
    kproc::RunResult r = kproc::RunCapture(job);
    EXPECT_LT(SecondsSince(t0), 10.0);
    EXPECT_EQ(r.status, 0);
    // A SIGPIPE that was blocked during the write but left pending would strike the caller once
    // unblocked, so surviving the call is not enough.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunCapture, FakeRecordsTheStdinItWasFed)
{
    harness::InstallFake("/usr/sbin/kest_fed_tool", {0, "ok\n", "", "cat >> /tmp/fed.copy"});
    kproc::RunSpec job;
    job.szProg = "/usr/sbin/kest_fed_tool";
    job.argv = {"kest_fed_tool", "--from-stdin"};
    // The length is explicit because construction from a plain C string would stop at the NUL: 7
    // bytes up to the newline, the NUL and 5 for "table" make 13.
    job.stdinText = std::string("secret\n\0table", 13);
    kproc::RunResult r = kproc::RunCapture(job);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok\n");
    // Resetting, unlike assigning "", makes stdin /dev/null for the second call.
    job.stdinText.reset();
    job.argv = {"kest_fed_tool"};
    EXPECT_EQ(kproc::RunCapture(job).status, 0);

    std::vector<std::string> fed;
    auto calls = harness::FakeCalls("/usr/sbin/kest_fed_tool", &fed);
    // The recorded words leave out argv[0], so the second call appears as an empty list.
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"--from-stdin"}, {}}));
    // /dev/null gives nothing; the fake's own script still read its stdin.
    EXPECT_EQ(fed, (std::vector<std::string>{std::string("secret\n\0table", 13), ""}));
    // The fake's script appends, so a second run that was fed nothing leaves the 13 bytes as they
    // were.
    EXPECT_EQ(harness::ReadFile("/tmp/fed.copy"), std::string("secret\n\0table", 13));
}

// RunScript differs from RunCapture on exit status 255: here it becomes -1 with ERR_EXEC_FAILED,
// so a script that itself exits with 255 cannot be told from one that failed to start.
TEST(RunScript, StatusAndNotRun)
{
    harness::WriteFile("/tmp/s_exit", "#!/bin/sh\nexit \"$1\"\n", 0755);
    harness::WriteFile("/tmp/s_self_kill", "#!/bin/sh\nkill -9 $$\n", 0755);
    struct Case {
        const char *what;
        const char *prog;
        const char *arg;
        int status;
        uint32_t code;
    } cases[] = {
        {"success", "/tmp/s_exit", "0", 0, 0},
        {"an exit status is a status", "/tmp/s_exit", "3", 3, 0},
        {"254 is still a status", "/tmp/s_exit", "254", 254, 0},
        // 255 is what the child gives when exec fails: counted as not run.
        {"255 reads as not run", "/tmp/s_exit", "255", -1, ERR_EXEC_FAILED},
        {"missing script", "/usr/kest/etc/rc.d/S00none.sh", "start", -1, ERR_EXEC_FAILED},
        {"killed by a signal", "/tmp/s_self_kill", "x", -1, ERR_CHILD_FAILED},
    };
    for (const Case &c : cases) {
        KLIBCErrSet(ERR_NONE, "before", 1);
        // A value no case expects, so a success that left the code unwritten would fail the check
        // for 0.
        uint32_t code = 0xdead;
        EXPECT_EQ(kproc::RunScript(c.prog, {c.arg}, &code), c.status) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(KLIBCErrGet(), ERR_NONE) << c.what << ": the runner leaves the record alone";
    }
    EXPECT_TRUE(harness::SyslogLines().empty());
}

TEST(RunScript, ChildSeesOnlyPathAndRootAndItsArgv)
{
    ASSERT_EQ(system("mkdir -p /tmp/run_cwd"), 0);
    ASSERT_EQ(chdir("/tmp/run_cwd"), 0);
    setenv("KEST_RUN_HIDDEN", "yes", 1);
    // The report goes to a file because RunScript hands back no output. PWD, SHLVL and _ are
    // filtered out since the shell may set them itself, and printf repeats its format to bracket
    // $0 and each argument.
    harness::WriteFile("/tmp/s_env", "#!/bin/sh\n"
                                     "{ pwd; env | grep -v '^PWD=' | grep -v '^SHLVL=' | grep -v '^_=' | sort;"
                                     "  printf '<%s>' \"$0\" \"$@\"; echo; } > /tmp/s_env.out\n"
                                     "echo to-stdout; echo to-stderr >&2\n",
                       0755);
    uint32_t code = 1;
    EXPECT_EQ(kproc::RunScript("/tmp/s_env", {"a b", "$(id)"}, &code), 0);
    EXPECT_EQ(code, 0u);
    // The directory is "/" and not the caller's, PATH is the one variable left, and "$(id)"
    // arrives literally, so no shell has expanded the arguments on the way.
    EXPECT_EQ(harness::ReadFile("/tmp/s_env.out"),
              "/\nPATH=" + std::string(getenv("PATH")) + "\n</tmp/s_env><a b><$(id)>\n");
}

TEST(RunScript, ArgumentVectorUpToItsLimit)
{
    harness::WriteFile("/tmp/s_argv", "#!/bin/sh\necho \"$#:$*\" > /tmp/s_argv.out\n", 0755);
    // A program, an action, a bond and 32 names: 35 words.
    std::vector<std::string> words{"stop", "bond0"};
    for (int i = 0; i < 32; ++i) words.push_back("eth" + std::to_string(i));
    std::vector<const char *> args;
    // These pointers refer into the strings of words, so words must stay unchanged while args is
    // in use.
    for (const std::string &w : words) args.push_back(w.c_str());
    uint32_t code = 1;
    EXPECT_EQ(kproc::RunScript("/tmp/s_argv", args, &code), 0);
    EXPECT_EQ(code, 0u);
    std::string joined;
    for (const std::string &w : words) joined += (joined.empty() ? "" : " ") + w;
    // $# leaves out the program: 2 words and 32 names give 34, or 35 with the program itself.
    EXPECT_EQ(harness::ReadFile("/tmp/s_argv.out"), "34:" + joined + "\n");

    // The words end at the first NULL.
    std::vector<const char *> cut{"a", nullptr, "b"};
    EXPECT_EQ(kproc::RunScript("/tmp/s_argv", cut, &code), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/s_argv.out"), "1:a\n");

    // One word more is refused before anything runs.
    unlink("/tmp/s_argv.out");
    // Makes 35 arguments, 36 words with the program. The output file was removed first, so its
    // absence shows that the script did not run.
    args.push_back("eth32");
    EXPECT_EQ(kproc::RunScript("/tmp/s_argv", args, &code), -1);
    EXPECT_EQ(code, ERR_BAD_PARAMETERS);
    EXPECT_FALSE(harness::Exists("/tmp/s_argv.out"));
}

TEST(RunScript, BackgroundChildNeitherDelaysTheCallNorHoldsAPipe)
{
    // The sleeper writes after the call returned: it must write to /dev/null.
    harness::WriteFile("/tmp/s_daemon", "#!/bin/sh\n"
                                        "( sleep 1; if echo late; then echo written > /tmp/s_daemon.fd; fi ) &\n"
                                        "sleep 30 &\n"
                                        "echo $! > /tmp/s_daemon.pid\n",
                       0755);
    Clock::time_point t0 = Clock::now();
    // A null code pointer is accepted when the caller wants just the status.
    EXPECT_EQ(kproc::RunScript("/tmp/s_daemon", {"start"}, nullptr), 0);
    // Well below the 30 s sleeper, with room for a loaded or emulated machine.
    EXPECT_LT(SecondsSince(t0), 20.0);
    int sleeper = std::atoi(harness::ReadFile("/tmp/s_daemon.pid").c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(Alive(sleeper));
    // readlink adds no terminator, so the zeroed buffer and the byte held back supply it.
    char target[64] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(sleeper) + "/fd/1").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    // Waits up to about 25 s for a marker due after roughly one.
    for (int i = 0; i < 250 && !harness::Exists("/tmp/s_daemon.fd"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(harness::ReadFile("/tmp/s_daemon.fd"), "written\n");
    kill(sleeper, SIGKILL);
}

TEST(RcScripts, OneLogInCallOrderWithTheAnswersGiven)
{
    // A bare name is installed under /usr/kest/etc/rc.d and logged by that name, while a full path
    // is used and logged as given. The 3 is the exit status the script answers with; without it
    // the answer is 0.
    harness::InstallRcScript("S99ftpd.sh", 3);
    harness::InstallRcScript("/usr/bin/killall");
    EXPECT_EQ(kproc::RunScript("/usr/kest/etc/rc.d/S99ftpd.sh", {"start"}, nullptr), 3);
    EXPECT_EQ(kproc::RunScript("/usr/bin/killall", {"-HUP", "ftpd"}, nullptr), 0);
    EXPECT_EQ(kproc::RunScript("/usr/kest/etc/rc.d/S99ftpd.sh", {"stop"}, nullptr), 3);
    EXPECT_EQ(harness::RcCalls(),
              (std::vector<std::string>{"S99ftpd.sh start", "/usr/bin/killall -HUP ftpd", "S99ftpd.sh stop"}));
    EXPECT_EQ(harness::FakeCalls("/usr/kest/etc/rc.d/S99ftpd.sh").size(), 2u);
}
