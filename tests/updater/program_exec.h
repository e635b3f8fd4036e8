// Runs a built program of the tree with its stdout and stderr captured; on a
// foreign target through the emulator, which hands the program its path as argv[0].
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace updtest {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome Exec(const std::string &program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
#ifdef KEST_TEST_EMULATOR
    std::vector<std::string> emulator;
    std::istringstream words(KEST_TEST_EMULATOR);
    for (std::string w; words >> w;)
        emulator.push_back(w);
    args.insert(args.begin(), emulator.begin(), emulator.end());
#endif
    int pipefd[2];
    // Standard error to a file: two pipes read one after the other could stall.
    FILE *errFile = tmpfile();
    if (errFile == nullptr || pipe(pipefd) != 0)
        return {-1, "", ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(fileno(errFile), 2);
        close(pipefd[0]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err;
    rewind(errFile);
    for (size_t got; (got = fread(buf, 1, sizeof buf, errFile)) > 0;)
        err.append(buf, got);
    fclose(errFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
}

}  // namespace updtest
