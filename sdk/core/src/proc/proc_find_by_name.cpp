/*
 * Finds processes by name in /proc: FindByName walks the numeric entries and Matches judges each
 * from its stat, cmdline and, for absolute names, exe link. An entry that cannot be read counts as
 * no match, so a process ending during the scan does not fail it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "proc_internal.h"

namespace {

// The first 4 KiB of a /proc entry (the whole stat line; argv[0] of cmdline);
// false when it cannot be read.
bool ReadHead(const std::string &path, std::string &out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    size_t used = 0;
    bool ok = true;
    while (used < sizeof buf) {
        ssize_t n = read(fd, buf + used, sizeof buf - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        }
        // End of file leaves ok true: an empty cmdline is a successful read, which Matches relies
        // on to recognise kernel threads.
        if (n <= 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fd);
    out.assign(buf, used);
    return ok;
}

bool Matches(const std::string &dir, std::string_view name)
{
    std::string stat;
    if (!ReadHead(dir + "/stat", stat)) {
        return false;
    }
    // "pid (comm) S ...": comm may itself hold ')' and blanks, so take the last ')'.
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    // The state letter sits two places after the last ')', so that index must exist. "7 (a) b) S"
    // has open 2 and close 7, giving comm "a) b" and state 'S' at 9.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat.size()) {
        return false;
    }
    std::string_view comm(stat.data() + open + 1, close - open - 1);
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X') {
        return false;
    }

    std::string cmdline;
    if (!ReadHead(dir + "/cmdline", cmdline)) {
        return false;
    }
    if (cmdline.empty()) {
        // Kernel threads have no command line; ps shows them as "[name]".
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
            return name.substr(1, name.size() - 2) == comm;
        }
        return name == comm;
    }
    if (name == comm) {
        return true;
    }
    // Arguments in cmdline are separated by NUL bytes, so building the view from c_str() stops at
    // the end of argv[0].
    std::string_view argv0(cmdline.c_str());
    if (name == argv0) {
        return true;
    }
    size_t slash = argv0.rfind('/');
    if (slash != std::string_view::npos && name == argv0.substr(slash + 1)) {
        return true;
    }
    if (!name.empty() && name.front() == '/') {
        char exe[4096];
        // readlink adds no terminator, so the comparison takes its length from n.
        ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string_view(exe, static_cast<size_t>(n)) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool kproc::FindByName(const char *szName, std::vector<int> &pids)
{
    pids.clear();
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        return false;
    }
    std::string_view name(szName);
    while (struct dirent *ent = readdir(dir)) {
        const char *p = ent->d_name;
        if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p)) {
            continue;
        }
        long pid = std::strtol(p, nullptr, 10);
        // The upper bound keeps the later cast to int from changing the value.
        if (pid <= 0 || pid > 0x7FFFFFFF) {
            continue;
        }
        if (Matches(std::string("/proc/") + p, name)) {
            pids.push_back(static_cast<int>(pid));
        }
    }
    closedir(dir);
    // readdir promises no order; callers get ascending pids.
    std::sort(pids.begin(), pids.end());
    return true;
}
