/*
 * Finds the errno, if any, with which a simulated block device call is to fail. A descriptor is
 * first turned into its path through /proc, then both entry points meet in one line-by-line scan
 * of the fault control text, fetched anew for each lookup.
 */
#include "blockdev_sim.h"

#include <charconv>
#include <climits>
#include <string>
#include <unistd.h>
#include <string_view>

#include "plat_sim.h"

namespace kplat::blockdev {

int FaultFor(const char *szPath, const char *szOp)
{
    auto text = ReadControl("blockdev_faults");
    if (!text)
        return 0;
    std::string_view rest(*text), path(szPath), op(szOp);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // "<path> <op> <errno>": the path may not hold blanks.
        size_t s1 = line.find(' ');
        // With no first blank, s1 + 1 would wrap round to 0, so the second search is skipped and
        // s2 stays npos, which drops the line.
        size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
        if (s2 == std::string_view::npos || line.substr(0, s1) != path ||
            line.substr(s1 + 1, s2 - s1 - 1) != op)
            continue;
        std::string_view num = line.substr(s2 + 1);
        int err = 0;
        auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), err);
        // A number that does not parse, or is 0 or negative, does not end the scan: a later line
        // for the same path and op can still answer.
        if (ec == std::errc() && err > 0)
            return err;
    }
    return 0;
}

int FaultForFd(int fd, const char *szOp)
{
    if (!ControlExists("blockdev_faults"))
        return 0;
    char path[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return 0;
    // readlink adds no terminator; the size passed to it leaves one byte for this.
    path[n] = '\0';
    return FaultFor(path, szOp);
}

}  // namespace kplat::blockdev
