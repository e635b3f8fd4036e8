// The one runner for a program whose output is read or whose input is fed.
//
// The child runs without a shell, in its own session, without copies of the
// caller's named locks, with the caller's environment and working directory
// (as popen). Its stdin is /dev/null or, with stdinText, a pipe that gets those
// bytes and is then closed (secrets and tables go this way, never on argv). Its
// stdout is captured (the first cbMax bytes kept, the rest read and dropped so
// the child never blocks) or goes to fdOut; its stderr goes to fdErr or
// /dev/null. When the child has ended, what is already in the pipe is taken
// without waiting for end of file: a grandchild may still hold it.
//
//     kproc::RunSpec job;
//     job.szProg = "/sbin/sfdisk";
//     job.argv = {"sfdisk", "-l", "/dev/sda"};
//     job.ulSec = 30;
//     kproc::RunResult r = kproc::RunCapture(job);
//     if (r.status < 0) ... r.code ...
//
// Logs nothing and leaves the error record alone: callers do both. Shares the
// timed exec's SIGCHLD handling, so one such run at a time per process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kproc {

struct RunSpec {
    const char *szProg = nullptr;          // absolute path of the program
    std::vector<std::string> argv;         // argv[0] is the name the child sees (empty: szProg)
    unsigned int ulSec = 0;                // real-time limit in seconds; 0: none
    size_t cbMax = 64 * 1024;              // bytes of stdout kept
    std::optional<std::string> stdinText;  // fed to stdin, which is then closed
    int fdOut = -1;                        // takes stdout instead of the capture
    int fdErr = -1;                        // takes stderr instead of /dev/null
    bool fExecEnv = false;                 // only PATH in the environment, "/" as working folder
    std::vector<std::string> env;          // "NAME=value" put in the child's environment (never a secret)
};

struct RunResult {
    // The exit status 0..255 (255: the program could not be executed); -1 on
    // failure, with code ERR_EXEC_FAILED (no pipe or no fork),
    // ERR_CHILD_FAILED (the wait failed or the child ended by a signal) or
    // ERR_TIMEOUT (the limit passed: the child's session was killed and the
    // child reaped); ERR_BAD_PARAMETERS for a program path that is not absolute.
    int status = -1;
    uint32_t code = 0;
    std::string out;          // the first cbMax bytes of stdout
    bool fTruncated = false;  // more was printed than kept
};

RunResult RunCapture(const RunSpec &job);

// Runs a service script (or a small tool) as KLIBCProcExec does: argv without
// a shell, its own session, only PATH and "/", all output on /dev/null (a
// daemon it starts never holds our pipe), no time limit. The exit status
// 0..254; -1 when it did not run to an exit, with *pCode ERR_EXEC_FAILED
// (status 255: not run; no pipe or fork) or ERR_CHILD_FAILED (a signal, a
// failed wait). Callers: "could be run" is >= 0, "succeeded" is == 0. Logs
// nothing and leaves the error record alone.
int RunScript(const char *szProg, std::initializer_list<const char *> args, uint32_t *pCode);
// The same over an argument vector built at run time (a program, an action and
// a list of names): up to kRunScriptWords words with the program, the
// arguments ending at the first NULL; more is refused (-1, ERR_BAD_PARAMETERS).
constexpr size_t kRunScriptWords = 35;
int RunScript(const char *szProg, std::span<const char *const> args, uint32_t *pCode);

}  // namespace kproc

namespace kproc {

// Whether the process `pid` runs the program `szName` (its /proc/<pid>/comm):
// a pid file left behind names whatever process got that pid later, so a
// signal meant for a daemon checks this first.
bool PidIsNamed(int pid, const char *szName);

}  // namespace kproc
