// A shell (or one command) inside the test sandbox, on a simulated appliance
// whose update folder /volume1/upd@te holds the built updater and a good
// update: the program can be tried by hand without touching this machine.
// The sandbox's syslog lines are appended to /var/log/messages inside it.
//   updater_sandbox [-- command [args...]]
// Exits with the shell's or the command's status; 2 when the sandbox cannot
// be built.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../harness/harness_internal.h"
#include "../updater/appliance.h"
#include "../updater_lib/old_unit.h"

namespace {

const char kMessages[] = "/var/log/messages";

// The syslog lines from index *pFrom on, appended to the sandbox's messages file.
void AppendSyslog(size_t *pFrom)
{
    const std::vector<std::string> lines = harness::SyslogLines();
    if (lines.size() <= *pFrom)
        return;
    FILE *f = fopen(kMessages, "a");
    for (; *pFrom < lines.size(); ++*pFrom)
        if (f != nullptr)
            fprintf(f, "%s\n", lines[*pFrom].c_str());
    if (f != nullptr)
        fclose(f);
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> command;
    if (argc > 1) {
        if (strcmp(argv[1], "--") != 0 || argc == 2) {
            fprintf(stderr, "usage: updater_sandbox [-- command [args...]]\n");
            return 2;
        }
        command.assign(argv + 2, argv + argc);
    }
    if (geteuid() != 0) {
        fprintf(stderr, "the sandbox needs root: it builds its appliance in private namespaces\n");
        return 2;
    }
    // The appliance's tools must not read what is typed for the shell.
    const int input = dup(0);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
    if (!harness::detail::EnterSandbox() || !harness::detail::StartSandboxLog()) {
        fprintf(stderr, "cannot build the sandbox\n");
        return 2;
    }
    harness::InterfaceOptions io;
    io.mtu = 9000;
    harness::MakeInterface("eth0", io);
    appliance::UnitOptions unit;
    unit.layout = appliance::Layout::kOther;
    unit.eth0Mtu = "9000";
    appliance::MakeUnit(unit);
    // The configuration files a unit carries, as an older build left them:
    // what `updater -c` reads and converts.
    oldunit::MakeOldUnit();
    oldunit::AddInfo("eth0_mtu", unit.eth0Mtu);
    harness::WriteFile(KPLAT_DIR "/clock", "1700000000\n");
    appliance::MakeUpdate(appliance::Layout::kOther, {}, UPDATER_PROGRAM);
    harness::WriteFile(kMessages, "");
    dup2(input, 0);
    close(input);

    const std::string path = appliance::kUpd + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    setenv("PS1", "[appliance sandbox] \\w# ", 1);
    if (command.empty()) {
        fprintf(stderr,
                "A simulated appliance (eight flash partitions, /volume1, eth0 at MTU 9000) in a throwaway sandbox:\n"
                "  %s/updater  the built updater, beside a good update (try: updater -h; updater)\n"
                "  %s  its syslog lines    /tmp/update.progress, /tmp/update.message  its progress\n"
                "Nothing here reaches this machine; exit leaves it.\n",
                appliance::kUpd.c_str(), kMessages);
        static char bash[] = "/bin/bash", norc[] = "--norc", interactive[] = "-i";
        command = {bash, norc, interactive};
    }
    command.push_back(nullptr);
    // Ctrl-C is the shell's or the command's: this process waits, as system() does.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        if (chdir(appliance::kUpd.c_str()) != 0)
            _exit(127);
        execvp(command[0], command.data());
        fprintf(stderr, "cannot run %s: %s\n", command[0], strerror(errno));
        _exit(127);
    }
    size_t from = 0;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        AppendSyslog(&from);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    AppendSyslog(&from);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
