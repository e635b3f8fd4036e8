// Child processes with chosen names for the daemon tests: copies of the
// host's sleep, run under the name or at the path a test needs.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness.h"

namespace proctest {

// A sleeper exec'd from `path` (a copy of sleep is put there unless it
// exists) with argv[0] `argv0` ("" for the path itself). It is running (exec
// done) when this returns.
inline pid_t SpawnNamed(const std::string &path, const std::string &argv0 = "")
{
    if (!harness::Exists(path)) {
        std::string cmd = "mkdir -p \"$(dirname '" + path + "')\" && cp /bin/sleep '" + path + "'";
        if (std::system(cmd.c_str()) != 0) return -1;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        std::string name = argv0.empty() ? path : argv0;
        execl(path.c_str(), name.c_str(), "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char c;
    // The close-on-exec end closes at exec: read() then sees end of file.
    while (read(ready[0], &c, 1) > 0) {
    }
    close(ready[0]);
    return pid;
}

// Reaps the child: the signal it died of, 0 when still running after
// waitMs (then it is killed and reaped), -1 for an exit.
inline int EndSignal(pid_t pid, int waitMs = 2000)
{
    int status = 0;
    for (int i = 0; i <= waitMs / 10; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 0;
}

// Whether the child still runs; it is left running.
inline bool Running(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Ends and reaps a child that should still be running.
inline void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace proctest
