// The one main of every test program: build the sandbox, then run the tests in it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_internal.h"

namespace {

// A filter that names one test exactly (as ctest gives it) selects at most one.
bool NamesOneTest(const std::string& filter)
{
    return filter.find_first_of("*?:-") == std::string::npos;
}

// The words that start this program: the emulator's first where there is one.
std::vector<std::string> Launcher(const char* self)
{
    std::vector<std::string> words;
#ifdef KEST_TEST_EMULATOR
    std::istringstream in(KEST_TEST_EMULATOR);
    for (std::string w; in >> w;) words.push_back(w);
#endif
    words.emplace_back(self);
    return words;
}

// Runs words + extra in a child; its standard output when capture, and its status.
int RunSelf(std::vector<std::string> words, const std::vector<std::string>& extra, std::string* capture)
{
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (capture != nullptr && pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (capture != nullptr) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
        }
        execvp(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    if (capture != nullptr) {
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            capture->append(buf, size_t(n));
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// The tests a filter selects, as Suite.Name, from the program's own listing.
std::vector<std::string> Selected(const std::vector<std::string>& launcher, const std::vector<std::string>& args)
{
    std::vector<std::string> extra = args;
    extra.emplace_back("--gtest_list_tests");
    std::string out;
    std::vector<std::string> names;
    if (RunSelf(launcher, extra, &out) != 0) return names;
    std::istringstream in(out);
    std::string suite;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const std::string word = line.substr(line.find_first_not_of(' '), std::string::npos);
        const std::string name = word.substr(0, word.find(' '));
        if (line[0] != ' ')
            suite = name;
        else
            names.push_back(suite + name);
    }
    return names;
}

// Several tests asked of one program: each runs in a process and a sandbox of
// its own, as under ctest, so that none sees another's files. The child gets
// the same arguments with a filter naming its one test (the last filter wins).
int RunEachAlone(const char* self, int argc, char** argv)
{
    // The sandbox finds the program by the path it was started by: made whole.
    char whole[PATH_MAX];
    const std::vector<std::string> launcher = Launcher(realpath(self, whole) != nullptr ? whole : self);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> names = Selected(launcher, args);
    std::vector<std::string> failed;
    for (const std::string& name : names) {
        std::vector<std::string> extra = args;
        extra.push_back("--gtest_filter=" + name);
        const int status = RunSelf(launcher, extra, nullptr);
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failed.push_back(name);
    }
    std::printf("\n%zu tests, each in a sandbox of its own: %zu passed, %zu failed\n", names.size(),
                names.size() - failed.size(), failed.size());
    for (const std::string& name : failed) std::printf("FAILED %s\n", name.c_str());
    return names.empty() || !failed.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Kept before the flags are taken out of argv: the children get them all.
    const std::vector<std::string> original(argv, argv + argc);
#ifdef KEST_TEST_EMULATOR
    // The host cannot exec this program itself (no binfmt handler): death tests
    // re-execute it through a script that starts the emulator.
    std::string self = argv[0];
    std::string relay = harness::detail::EmulatorRelayPath();
    argv[0] = relay.data();
#endif
    testing::InitGoogleTest(&argc, argv);
    // Listing (gtest_discover_tests at build time) runs no test. A death test's
    // re-executed child is already inside its parent's sandbox.
    bool runs_tests = !GTEST_FLAG_GET(list_tests);
    bool in_parent_sandbox = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (runs_tests && !in_parent_sandbox && !NamesOneTest(GTEST_FLAG_GET(filter))) {
        std::vector<char*> again;
        for (const std::string& a : original) again.push_back(const_cast<char*>(a.c_str()));
        return RunEachAlone(again[0], int(again.size()), again.data());
    }
    if (runs_tests && in_parent_sandbox && !harness::detail::InSandbox())
        return 2;
    if (runs_tests && !in_parent_sandbox) {
        int exit_code = 2;
        if (!harness::detail::EnterSandboxWithOwnProcesses(exit_code)) {
            // No exit handlers here: LeakSanitizer's would fork into the
            // namespace, which has ended with its process 1.
            std::fflush(nullptr);
            _exit(exit_code);
        }
        // Before the first test: what the tests start inherits the filter.
        const char* old_kernel = std::getenv(harness::kOldKernelVariable);
        if (old_kernel != nullptr && std::string(old_kernel) == "1" && !harness::FailNewSystemCalls()) {
            std::perror("harness: cannot refuse the system calls newer than Linux 2.6.32, no test is run");
            return 2;
        }
        if (!harness::detail::StartSandboxLog())
            return 2;
    }
#ifdef KEST_TEST_EMULATOR
    if (runs_tests && !in_parent_sandbox && !harness::detail::WriteEmulatorRelay(KEST_TEST_EMULATOR, self))
        return 2;
#endif
    return RUN_ALL_TESTS();
}
