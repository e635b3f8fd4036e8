#include "kestcore/proc_run.h"

#include <fcntl.h>
#include <unistd.h>

#include "kest/err.h"
#include "proc_internal.h"

namespace {

// A pipe whose parent end (index parentEnd) does not block; both ends close
// on exec.
bool MakePipe(int fds[2], int parentEnd)
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    if (fcntl(fds[parentEnd], F_SETFL, O_NONBLOCK) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    return true;
}

}  // namespace

kproc::RunResult kproc::RunCapture(const RunSpec &job)
{
    RunResult result;
    // A relative program would depend on the kept working directory.
    if (job.szProg == nullptr || job.szProg[0] != '/') {
        result.code = ERR_BAD_PARAMETERS;
        return result;
    }
    std::vector<char *> argv;
    argv.reserve(job.argv.size() + 2);
    if (job.argv.empty()) {
        argv.push_back(const_cast<char *>(job.szProg));
    }
    for (const std::string &arg : job.argv) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);

    RunIo io;
    io.fKeepCwd = !job.fExecEnv;
    io.fOnlyPath = job.fExecEnv;
    if (!job.env.empty()) io.pEnv = &job.env;
    io.fdChildErr = job.fdErr;
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    if (job.fdOut >= 0) {
        io.fdChildOut = job.fdOut;
    } else if (MakePipe(outPipe, 0)) {
        io.fdChildOut = outPipe[1];
        io.fdCloseAfterFork[0] = outPipe[1];
        io.fdCapture = outPipe[0];
        io.pOut = &result.out;
        io.cbMax = job.cbMax;
    } else {
        result.code = ERR_EXEC_FAILED;
        return result;
    }
    if (job.stdinText) {
        if (!MakePipe(inPipe, 1)) {
            if (outPipe[0] >= 0) {
                close(outPipe[0]);
                close(outPipe[1]);
            }
            result.code = ERR_EXEC_FAILED;
            return result;
        }
        io.fdChildIn = inPipe[0];
        io.fdCloseAfterFork[1] = inPipe[0];
        io.fdFeed = inPipe[1];
        io.feed = *job.stdinText;
    }

    unsigned int code = 0;
    result.status = TimedRun(job.ulSec, job.szProg, argv.data(), io, &code);
    result.fTruncated = io.fTruncated;
    if (io.fLost) {
        // Reaped by someone else: the exit status is unknown.
        result.status = -1;
        code = ERR_CHILD_FAILED;
    }
    if (result.status < 0) {
        // TimedRun's own failures to start are pipe or fork failures here.
        result.code = code == ERR_CHILD_FAILED && !io.fStarted ? ERR_EXEC_FAILED : code;
    }
    return result;
}
