/*
 * Exercises the process helpers against real children, the real shell and /proc: escaping an
 * argument for sh, running programs with and without a time limit, forking, finding and killing
 * processes by name, and pid files. Children report through files under /tmp, which the tests read
 * once the child has ended or wait for with WaitForFile. Two rules recur: a helper must give back
 * the caller's SIGCHLD action and signal mask unchanged, and it must leave the caller's other
 * children for the caller to reap.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/proc.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Waits up to two seconds for a file that a child writes.
std::string WaitForFile(const std::string &path)
{
    // 200 turns of 10 ms. A newline at the end marks a finished write, so a half-written file
    // isn't taken. When the time is up the caller gets whatever is there, perhaps nothing.
    for (int i = 0; i < 200; ++i) {
        std::string text = harness::ReadFile(path);
        if (!text.empty() && text.back() == '\n') {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return harness::ReadFile(path);
}

// A process that has ended (reaped, or a zombie nobody reaped yet).
bool Gone(int pid)
{
    std::string stat = harness::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) {
        return true;
    }
    // The name in parentheses may itself hold blanks or ')', so the last ')' is the anchor. In "42
    // (sleep) Z 1" it is at index 9 and the state letter at 11.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Runs a command line through a real sh -c and returns what it printed.
std::string ShellOutput(const std::string &command)
{
    std::string out;
    FILE *fp = popen(command.c_str(), "r");
    if (fp == nullptr) {
        return "<popen failed>";
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        out.append(buf, n);
    }
    pclose(fp);
    return out;
}

// Puts the caller's side into an unusual state before a helper is called. SIG_IGN and SA_NOCLDWAIT
// both make the kernel discard the status of ended children.
void SetSigchld(void (*handler)(int), int flags = 0)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

struct sigaction CurrentSigchld()
{
    struct sigaction sa = {};
    sigaction(SIGCHLD, nullptr, &sa);
    return sa;
}

// Starts szProg (argv[0] = szName) as a child of the test; its pid.
pid_t Spawn(const char *szProg, const char *szName, const char *szArg)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl(szProg, szName, szArg, static_cast<char *>(nullptr));
        // Reached just when the exec fails. _exit keeps the child from running the test program's
        // exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    return pid;
}

void CopyProgram(const std::string &from, const std::string &to)
{
    harness::WriteFile(to, harness::ReadFile(from), 0755);
}

}  // namespace

// ---------------------------------------------------------------- escaping

TEST(ProcArgEscape, BackslashBeforeEveryCharacterAndExactFit)
{
    char out[16];
    // Two bytes a character and the closing NUL: 2 * 2 + 1 = 5.
    EXPECT_EQ(KLIBCProcArgEscape("ab", out, 5), 0);
    EXPECT_STREQ(out, "\\a\\b");
    // One byte short: the prefix that fitted, and a failure.
    EXPECT_EQ(KLIBCProcArgEscape("ab", out, 4), -1);
    EXPECT_STREQ(out, "\\a");
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(KLIBCProcArgEscape("", out, 1), 0);
    EXPECT_STREQ(out, "");
    // A newline goes between single quotes (three bytes): after a backslash
    // the shell would take it for a line continuation and drop it.
    EXPECT_EQ(KLIBCProcArgEscape("a\nb", out, 8), 0);
    // 2 for the a, 3 for the quoted newline, 2 for the b and 1 for the NUL make 8. With 7, the
    // first five bytes and a NUL fit and the b is left out whole, so no half escape remains.
    EXPECT_STREQ(out, "\\a'\n'\\b");
    EXPECT_EQ(KLIBCProcArgEscape("a\nb", out, 7), -1);
    EXPECT_STREQ(out, "\\a'\n'");

    KLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(KLIBCProcArgEscape(nullptr, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szIn)=[0]"));
    EXPECT_EQ(KLIBCProcArgEscape("a", nullptr, 8), -1);
    EXPECT_EQ(KLIBCProcArgEscape("a", out, 0), -1);
}

TEST(ProcArgEscape, RealShellReadsEveryNameBackUnchanged)
{
    const std::vector<std::string> names = {
        "plain",
        "two  spaces and\ttab",
        "it's \"quoted\"",
        "$(touch /tmp/pwned)",
        "`touch /tmp/pwned`",
        "a;touch /tmp/pwned;b",
        "a && b || c | d > /tmp/pwned < e &",
        "${HOME} $HOME $1 $$ $?",
        "* ? [a-z] ~root",
        "-n",
        "back\\slash\\",
        "line\nbreak$(touch /tmp/pwned)\n",
        "#comment",
        "caf\xc3\xa9 \xe4\xb8\xad",
    };
    // One shell run prints them all, each ended by a NUL.
    std::string command = "printf '%s\\0'";
    std::string expected;
    for (const std::string &name : names) {
        // Three bytes a character is the worst case, a name made of newlines, plus the NUL.
        std::vector<char> out(name.size() * 3 + 1);
        ASSERT_EQ(KLIBCProcArgEscape(name.c_str(), out.data(), static_cast<int>(out.size())), 0);
        command += " " + std::string(out.data());
        // A name can hold a newline but no NUL, so a NUL marks clearly where each name ends.
        expected += name + '\0';
    }
    EXPECT_EQ(ShellOutput(command), expected);
    EXPECT_FALSE(harness::Exists("/tmp/pwned"));
}

// ---------------------------------------------------------------- exec

namespace {

struct ExecCase {
    const char *what;
    const char *prog;
    const char *a1;
    const char *a2;
    int result;
    unsigned int code;  // error record afterwards when result is -1
};

// 255 stands for a program that couldn't be started, and a caller can't tell it from a program
// that itself exits with 255. Death by a signal, in contrast, is a failure of the call: -1 and an
// error record.
const ExecCase kExecCases[] = {
    {"exit 0", "/bin/true", nullptr, nullptr, 0, 0},
    {"exit 3", "/bin/sh", "-c", "exit 3", 3, 0},
    {"killed by a signal", "/bin/sh", "-c", "kill -9 $$", -1, ERR_CHILD_FAILED},
    {"program missing", "/nonexistent/prog", nullptr, nullptr, 255, 0},
    {"not executable", "/tmp/noexec.sh", nullptr, nullptr, 255, 0},
};

void CheckExecTable()
{
    // Mode 0644 has no execute bit at all, which stops even root from running the file.
    harness::WriteFile("/tmp/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
    for (const ExecCase &c : kExecCases) {
        KLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(KLIBCProcExec(c.prog, c.a1, c.a2, nullptr, nullptr), c.result) << c.what;
        if (c.result == -1) {
            EXPECT_EQ(KLIBCErrGet(), c.code) << c.what;
            EXPECT_STREQ(KLIBCErrGetFile(), "proc_exec") << c.what;
        }
    }
}

void OnSigchldCount(int) {}

}  // namespace

TEST(ProcExec, ExitStatusTable)
{
    CheckExecTable();
}

TEST(ProcExec, ExitStatusTableWithSigchldIgnored)
{
    // With SIGCHLD ignored the kernel reaps children by itself and a plain waitpid ends in ECHILD,
    // which would lose the 3 and the 255. The same rows must hold, and SIGCHLD must be ignored
    // again afterwards.
    SetSigchld(SIG_IGN);
    CheckExecTable();
    EXPECT_EQ(CurrentSigchld().sa_handler, SIG_IGN);

    // A caller's own handler with SA_NOCLDWAIT gets its action back whole.
    SetSigchld(OnSigchldCount, SA_NOCLDWAIT);
    CheckExecTable();
    struct sigaction after = CurrentSigchld();
    EXPECT_EQ(after.sa_handler, OnSigchldCount);
    // SA_NOCLDWAIT drops exit statuses as SIG_IGN does. Putting back the handler alone would lose
    // this flag.
    EXPECT_TRUE(after.sa_flags & SA_NOCLDWAIT);
}

TEST(ProcExec, ChildRunsQuietInItsOwnSessionWithOnlyPath)
{
    // The links are read into variables first, because inside the braces stdout is already the
    // output file. $$ stays the script's pid within $(...), so these are the script's streams and
    // not the pipe's. Field 6 of stat is the session id; cutting at blanks works because the name
    // probe.sh has none.
    harness::WriteFile("/tmp/probe.sh",
                       "#!/bin/sh\n"
                       "fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1)\n"
                       "fd2=$(readlink /proc/$$/fd/2); locks=$(ls -l /proc/$$/fd | grep -c lock_)\n"
                       "{ echo $fd0; echo $fd1; echo $fd2; readlink /proc/$$/cwd\n"
                       "  cut -d' ' -f6 /proc/$$/stat; echo $$; echo $locks; } > /tmp/probe.out\n"
                       "env | grep -v '^PWD=' | sort > /tmp/probe.env\n"
                       "echo \"$#:$1|$2|$3|$4\" > /tmp/probe.args\n",
                       0755);
    setenv("KEST_TEST_SECRET", "x", 1);
    // Keeps a lock file open in the test, so that the probe's count of lock_ links would rise
    // above 0 if descriptors reached the child.
    ASSERT_EQ(KLIBCFileLock(2054, 0), 0);
    ASSERT_EQ(chdir("/tmp"), 0);

    ASSERT_EQ(KLIBCProcExec("/tmp/probe.sh", "a", "b c", "d", "e"), 0);
    std::string out = harness::ReadFile("/tmp/probe.out");
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "/dev/null");
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], "/");
    EXPECT_EQ(lines[4], lines[5]) << "the child leads its own session";
    EXPECT_EQ(lines[6], "0") << "no inherited lock file";
    const char *szPath = getenv("PATH");
    EXPECT_EQ(harness::ReadFile("/tmp/probe.env"), szPath ? "PATH=" + std::string(szPath) + "\n" : "");
    EXPECT_EQ(harness::ReadFile("/tmp/probe.args"), "4:a|b c|d|e\n");

    // The arguments end at the first NULL.
    ASSERT_EQ(KLIBCProcExec("/tmp/probe.sh", "a", nullptr, "c", "d"), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/probe.args"), "1:a|||\n");
    ASSERT_EQ(KLIBCProcExec("/tmp/probe.sh", nullptr, "b", nullptr, nullptr), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/probe.args"), "0:|||\n");

    KLIBCFileUnlock(2048);
    EXPECT_EQ(KLIBCProcExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
}

TEST(ProcExecv, WaitsOrNotAndNeverTouchesTheErrorRecord)
{
    KLIBCErrSet(ERR_NOT_FOUND, "sentinel", 7);
    char *const exit3[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                           const_cast<char *>("exit 3"), nullptr};
    // Here the caller builds the whole argument vector, argv[0] included, and the last parameter
    // chooses whether to wait.
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", exit3, 1), 3);

    char *const killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                            const_cast<char *>("kill -9 $$"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", killed, 1), -1);

    // A program that cannot be run ends the child by SIGABRT.
    char *const missing[] = {const_cast<char *>("missing"), nullptr};
    // KLIBCProcExec gives 255 for the same program. Here the child dies by a signal, so the result
    // is -1, and the error record still isn't touched.
    EXPECT_EQ(KLIBCProcExecv("/nonexistent/prog", missing, 1), -1);

    char *const fds[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                         const_cast<char *>("x=$(readlink /proc/$$/fd/1); echo $x > /tmp/execv.fd1"), nullptr};
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", fds, 1), 0);
    EXPECT_EQ(harness::ReadFile("/tmp/execv.fd1"), "/dev/null\n");

    // Without waiting: back at once while the child still runs.
    char *const slow[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("echo $$ > /tmp/execv.pid; exec sleep 5"), nullptr};
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(KLIBCProcExecv("/bin/sh", slow, 0), 0);
    EXPECT_LT(SecondsSince(t0), 1.0);
    // The exec in the command keeps the shell's pid, so the number in the file is the sleep's. The
    // child writes it in its own time, hence the wait.
    int pid = std::atoi(WaitForFile("/tmp/execv.pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(Gone(pid));
    kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);

    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_FOUND));
    EXPECT_STREQ(KLIBCErrGetFile(), "sentinel");
}

// ---------------------------------------------------------------- timed exec

TEST(ProcTimedExec, ArgumentChecksLogAndFailWithoutForking)
{
    // The nullptr ends the variable argument list; here it follows the program at once, so there
    // are no arguments. A limit of 0 is refused and doesn't mean an endless wait.
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(0, "/bin/true", nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_STREQ(KLIBCErrGetFile(), "proc_timed_exec_with_env");
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 < ulSecTimeout)=[0]"));
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(1, nullptr, nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szfProg)=[0]"));
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(1, "", nullptr), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *szfProg)=[0]"));
}

TEST(ProcTimedExec, StatusEnvironmentAndArgumentLimit)
{
    setenv("KEST_TEST_VISIBLE", "yes", 1);
    harness::WriteFile("/tmp/timed.sh",
                       "#!/bin/sh\n"
                       "echo \"$#:$1:${30}:$KEST_TEST_VISIBLE\" > /tmp/timed.out\n"
                       "x=$(readlink /proc/$$/fd/1); echo $x >> /tmp/timed.out\n"
                       "exit 3\n",
                       0755);
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(5, "/tmp/timed.sh", "only", nullptr), 3);
    // One argument, so $1 is "only" and ${30} is empty. The last field shows that this call,
    // unlike KLIBCProcExec, passes the caller's environment on.
    EXPECT_EQ(harness::ReadFile("/tmp/timed.out"), "1:only::yes\n/dev/null\n");

    // Arguments past the 30th never reach the program.
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(5, "/tmp/timed.sh", "1", "2", "3", "4", "5", "6", "7", "8",
                                        "9", "10", "11", "12", "13", "14", "15", "16", "17", "18",
                                        "19", "20", "21", "22", "23", "24", "25", "26", "27", "28",
                                        "29", "30", "31", "32", nullptr),
              3);
    // 32 went in and 30 arrived: the rest are dropped without an error and the program still runs.
    EXPECT_EQ(harness::ReadFile("/tmp/timed.out"), "30:1:30:yes\n/dev/null\n");

    KLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(5, "/nonexistent/prog", nullptr), 255);
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_CHILD_FAILED));
}

TEST(ProcTimedExec, ChildInsideTheLimitSucceedsAndOneOutlivingItIsKilled)
{
    // Ignored SIGCHLD must neither lose the status nor survive the call changed.
    SetSigchld(SIG_IGN);

    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(1, "/bin/sleep", "0.2", nullptr), 0);
    double quick = SecondsSince(t0);
    EXPECT_GE(quick, 0.2);
    EXPECT_LT(quick, 0.9);

    // The child and what it started are gone once the call returns.
    t0 = Clock::now();
    KLIBCErrSet(ERR_NONE, nullptr, 0);
    // The shell starts a sleep of 2 seconds in the background and waits for it, so both outlast
    // the limit of 1 second. Killing just the shell would leave the sleep running.
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c",
                                        "echo $$ > /tmp/t.pid; sleep 2 & echo $! > /tmp/t.gc; wait",
                                        nullptr),
              -1);
    double slow = SecondsSince(t0);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_TIMEOUT));
    EXPECT_STREQ(KLIBCErrGetFile(), "proc_timed_exec_with_env");
    EXPECT_GE(slow, 0.99);
    EXPECT_LT(slow, 1.8);
    int pid = std::atoi(harness::ReadFile("/tmp/t.pid").c_str());
    int grandchild = std::atoi(harness::ReadFile("/tmp/t.gc").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_GT(grandchild, 0);
    // No /proc entry at all: the call has reaped its child, not just killed it.
    EXPECT_FALSE(harness::Exists("/proc/" + std::to_string(pid)));
    // The sleep is no child of the test, so another process reaps it or it stays a zombie; Gone
    // accepts both. Up to 100 turns of 5 ms are allowed for that.
    for (int i = 0; i < 100 && !Gone(grandchild); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(Gone(grandchild));

    EXPECT_EQ(CurrentSigchld().sa_handler, SIG_IGN);
}

TEST(ProcTimedExec, AnotherChildExitingDoesNotEndTheWait)
{
    // This child ends after 0.1 seconds, in the middle of the timed call, and raises a SIGCHLD of
    // its own. The call must go on waiting until its own child ends with 5 at 0.4 seconds.
    pid_t other = fork();
    if (other == 0) {
        usleep(100 * 1000);
        _exit(7);
    }
    ASSERT_GT(other, 0);
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(2, "/bin/sh", "-c", "sleep 0.4; exit 5", nullptr), 5);
    EXPECT_GE(SecondsSince(t0), 0.4);
    // The other child is still the caller's to reap.
    int status = 0;
    // Would fail with ECHILD if the call had reaped any child that ended rather than just its own.
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcTimedExec, BlockedSigchldStillWakesTheWait)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    // A blocked SIGCHLD stays pending and interrupts no sleep, so a wait that relied on a handler
    // would run to the limit of 3 seconds. The bound of 1 second rules that out.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    Clock::time_point t0 = Clock::now();
    EXPECT_EQ(KLIBCProcTimedExecWithEnv(3, "/bin/true", nullptr), 0);
    EXPECT_LT(SecondsSince(t0), 1.0);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_TRUE(sigismember(&now, SIGCHLD));
}

// ---------------------------------------------------------------- fork

TEST(ProcFork, ChildHasQuietStreams)
{
    // Returns twice, like fork. The child must leave by _exit, or it would go on through the rest
    // of the tests.
    pid_t pid = KLIBCProcFork();
    if (pid == 0) {
        char target[64] = {};
        // readlink writes no NUL; the zeroed array and the spare byte supply it. If the call
        // fails, n is -1 and is raised to 0 before printing.
        ssize_t n = readlink("/proc/self/fd/2", target, sizeof target - 1);
        FILE *fp = fopen("/tmp/fork.fd2", "w");
        if (fp != nullptr) {
            fprintf(fp, "%.*s\n", static_cast<int>(n > 0 ? n : 0), target);
            fclose(fp);
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(harness::ReadFile("/tmp/fork.fd2"), "/dev/null\n");
}

TEST(ProcForkNoWaitChild, DetachesAndLeavesOtherChildrenAlone)
{
    pid_t other = fork();
    if (other == 0) {
        _exit(9);
    }
    ASSERT_GT(other, 0);
    // Gives the other child time to end and become a zombie, so that a helper reaping any child it
    // finds would take this one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    pid_t self = getpid();
    // The caller gets 1, not a pid, so it can't wait for or signal the new process by this result.
    int r = KLIBCProcForkNoWaitChild();
    if (r == 0) {
        FILE *fp = fopen("/tmp/detached", "w");
        if (fp != nullptr) {
            char target[64] = {};
            ssize_t n = readlink("/proc/self/fd/1", target, sizeof target - 1);
            // A 0 in the first field says that the detached process isn't a child of the test, so
            // the caller has nothing to reap.
            fprintf(fp, "%d %.*s\n", getppid() == self ? 1 : 0,
                    static_cast<int>(n > 0 ? n : 0), target);
            fclose(fp);
        }
        _exit(0);
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(WaitForFile("/tmp/detached"), "0 /dev/null\n");
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

// ---------------------------------------------------------------- process table

TEST(ProcPs, MatchesTheProgramNameExactly)
{
    // The process table is the host's: names unique to this test process, in
    // the shape of "ftpd" and "sftpd".
    const std::string base = "k" + std::to_string(getpid()) + "d";
    // The base name is the tail of the decoy's, for instance k42d and sk42d, so matching on part
    // of a name would count the decoy.
    const std::string decoy = "s" + base;
    const std::string basePath = "/tmp/bin/" + base;
    const std::string decoyPath = "/tmp/bin/" + decoy;
    CopyProgram("/bin/sleep", basePath);
    CopyProgram("/bin/sleep", decoyPath);
    std::vector<pid_t> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(Spawn(basePath.c_str(), basePath.c_str(), "30"));
    }
    pid_t other = Spawn(decoyPath.c_str(), decoy.c_str(), "30");
    // Started by name, as through PATH: argv[0] is the bare name.
    mine.push_back(Spawn(basePath.c_str(), base.c_str(), "30"));
    // A zombie of the name is no running process.
    pid_t dead = Spawn(basePath.c_str(), base.c_str(), "30");
    // Until a new child has run its exec it still bears the test program's name. Five are awaited:
    // three by path, one by bare name and the one about to die. The loop gives up after about 2
    // seconds.
    for (int i = 0; i < 400; ++i) {
        if (KLIBCProcPs(base.c_str(), nullptr, 0) == 5 && KLIBCProcPs(decoy.c_str(), nullptr, 0) == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Killed but not waited for, so it remains in the process table as a zombie under the same
    // name.
    kill(dead, SIGKILL);
    while (!Gone(dead)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int pids[2] = {0, 0};
    // The result is the full count, 4, even though the array has room for 2. The pids that fit
    // come in rising order.
    EXPECT_EQ(KLIBCProcPs(base.c_str(), pids, 2), 4);
    EXPECT_NE(std::find(mine.begin(), mine.end(), pids[0]), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), pids[1]), mine.end());
    EXPECT_LT(pids[0], pids[1]);
    int one = 0;
    EXPECT_EQ(KLIBCProcPs(decoy.c_str(), &one, 1), 1);
    EXPECT_EQ(one, other);
    EXPECT_EQ(KLIBCProcPs(base.substr(1).c_str(), nullptr, 0), 0);
    // A path is accepted too, and it also finds the process started with the bare name as argv[0].
    EXPECT_EQ(KLIBCProcPs(basePath.c_str(), nullptr, 0), 4);
    EXPECT_EQ(KLIBCProcIsAlive(base.c_str()), 1);
    EXPECT_EQ(KLIBCProcIsAlive(base.substr(0, base.size() - 1).c_str()), 0);
    EXPECT_EQ(KLIBCProcIsRunning(decoyPath.c_str()), 1);
    EXPECT_EQ(KLIBCProcIsRunning(("x" + base).c_str()), 0);
    // Kernel threads go by "[name]", as ps shows them.
    if (harness::ReadFile("/proc/2/comm") == "kthreadd\n") {
        EXPECT_EQ(KLIBCProcIsAlive("[kthreadd]"), 1);
    }

    KLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(KLIBCProcIsAlive(nullptr), 0);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_EQ(KLIBCProcPs(nullptr, pids, 2), -1);
    // A null array is accepted with size 0, which asks just for the count, but not with room
    // claimed for 2.
    EXPECT_EQ(KLIBCProcPs(base.c_str(), nullptr, 2), -1);
    EXPECT_EQ(KLIBCProcIsRunning(nullptr), 0);

    // Forced: every one of the name is gone by SIGKILL, the decoy stays.
    EXPECT_EQ(KLIBCProcKill(base.c_str(), 1), 4);
    for (pid_t pid : mine) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_FALSE(Gone(other));
    // The zombie is still there, as the loop above reaped just the pids in mine, and it isn't
    // counted.
    EXPECT_EQ(KLIBCProcKill(base.c_str(), 0), 0);
    EXPECT_EQ(KLIBCProcKill(nullptr, 0), -1);
    kill(other, SIGKILL);
}

TEST(ProcKill, ProcessIgnoringSigtermIsKilledAfterTheGraceTime)
{
    const std::string name = "stub" + std::to_string(getpid());
    const std::string path = "/tmp/bin/" + name;
    // A loop without children: a child forked to run sleep bears the script's
    // name until it execs, and would be counted too.
    harness::WriteFile(path,
                       "#!/bin/sh\ntrap '' TERM\necho ready > /tmp/stubborn.ready\n"
                       "while :; do :; done\n",
                       0755);
    pid_t pid = Spawn(path.c_str(), path.c_str(), nullptr);
    // The signal must not come before the trap is set, or SIGTERM would end the script and the
    // check for SIGKILL would fail.
    ASSERT_EQ(WaitForFile("/tmp/stubborn.ready"), "ready\n");
    EXPECT_EQ(KLIBCProcKill(name.c_str(), 0), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(KLIBCProcIsAlive(name.c_str()), 0);
}

// ---------------------------------------------------------------- modules, pids

TEST(ProcModuleIsLoad, DirectoryUnderSysModule)
{
    // /sys/module may be there already, but 8021q must be new. Both need a tree in which folders
    // can be made, which the kernel's own sysfs doesn't allow.
    ASSERT_EQ(mkdir("/sys/module", 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir("/sys/module/8021q", 0755), 0);
    harness::WriteFile("/sys/module/odd", "");
    EXPECT_EQ(KLIBCProcModuleIsLoad("8021q"), 1);
    EXPECT_EQ(KLIBCProcModuleIsLoad("bonding"), 0);
    // There are three answers: 1 for a folder, 0 for nothing there, and -1 when the entry is
    // something else.
    EXPECT_EQ(KLIBCProcModuleIsLoad("odd"), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_NOT_DIRECTORY));
    // Module names are plain names: nothing outside /sys/module answers.
    for (const char *szName : {"odd/x", "../../etc", "..", ".", "8021q/", "/etc", ""}) {
        SCOPED_TRACE(szName);
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCProcModuleIsLoad(szName), -1);
        EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    }
    EXPECT_EQ(KLIBCProcModuleIsLoad(nullptr), -1);
}

TEST(ProcPidFile, WriteReadAndParse)
{
    ASSERT_EQ(KLIBCProcPidFileWrite("/var/run/kesttest.pid"), 0);
    EXPECT_EQ(harness::ReadFile("/var/run/kesttest.pid"), std::to_string(getpid()) + "\n");
    EXPECT_EQ(KLIBCProcPidFileRead("/var/run/kesttest.pid"), getpid());

    // Text that gives no usable pid reads as 0: nothing, letters, a negative number, or
    // 99999999999, which doesn't fit an int. Leading blanks and a missing newline are accepted.
    const std::pair<const char *, int> contents[] = {
        {"", 0}, {"abc\n", 0}, {"-5\n", 0}, {"99999999999\n", 0}, {"  42\n", 42}, {"17", 17},
    };
    for (const auto &[text, pid] : contents) {
        harness::WriteFile("/tmp/p.pid", text);
        EXPECT_EQ(KLIBCProcPidFileRead("/tmp/p.pid"), pid) << text;
    }
    EXPECT_EQ(KLIBCProcPidFileRead("/tmp/missing.pid"), -1);
    EXPECT_EQ(KLIBCProcPidFileRead(nullptr), -1);
    EXPECT_EQ(KLIBCProcPidFileWrite(nullptr), -1);
    EXPECT_EQ(KLIBCProcPidFileWrite("/nonexistent/dir/x.pid"), -1);

    // A planted link is not followed.
    harness::WriteFile("/tmp/victim", "keep\n");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/link.pid"), 0);
    EXPECT_EQ(KLIBCProcPidFileWrite("/tmp/link.pid"), -1);
    EXPECT_EQ(harness::ReadFile("/tmp/victim"), "keep\n");
}

TEST(ProcPidFile, SignalAndAliveness)
{
    pid_t pid = Spawn("/bin/sleep", "sleep", "30");
    ASSERT_GT(pid, 0);
    harness::WriteFile("/tmp/live.pid", std::to_string(pid) + "\n");
    EXPECT_EQ(KLIBCProcIsPidAlive(pid), 1);
    EXPECT_EQ(KLIBCProcIsPidFileAlive("/tmp/live.pid"), 1);
    EXPECT_EQ(KLIBCProcSignalByPidFile("/tmp/live.pid", SIGTERM), 0);
    int status = 0;
    // Reaping comes first, because a zombie keeps its pid and the checks below need it free.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // The pid is now free: nothing to signal.
    EXPECT_EQ(KLIBCProcIsPidAlive(pid), 0);
    EXPECT_EQ(KLIBCProcIsPidFileAlive("/tmp/live.pid"), 0);
    // Signal 0 sends nothing and just tests whether the pid exists, so the failure comes from the
    // absent process.
    EXPECT_EQ(KLIBCProcSignalByPidFile("/tmp/live.pid", 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_SYSTEM));

    harness::WriteFile("/tmp/empty.pid", "");
    // An empty file reads as pid 0, and kill with pid 0 would signal the caller's whole process
    // group. The call refuses it with the same code as a file that isn't there.
    EXPECT_EQ(KLIBCProcSignalByPidFile("/tmp/empty.pid", 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
    EXPECT_EQ(KLIBCProcSignalByPidFile("/tmp/missing.pid", 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_OPEN_FAILED));
    EXPECT_EQ(KLIBCProcSignalByPidFile("/tmp/live.pid", -1), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));
    EXPECT_EQ(KLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), unsigned(ERR_BAD_PARAMETERS));

    EXPECT_EQ(KLIBCProcIsPidAlive(getpid()), 1);
    // 0 and negative numbers name process groups, not processes.
    EXPECT_EQ(KLIBCProcIsPidAlive(0), 0);
    EXPECT_EQ(KLIBCProcIsPidAlive(-1), 0);
}

TEST(ProcSystem, ShellStatus)
{
    EXPECT_EQ(KLIBCProcSystem(nullptr), 0);
    // The result is the raw wait status, 3 * 256 = 768 on Linux, so a caller must take it apart
    // with the macros.
    int status = KLIBCProcSystem("exit 3");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}
