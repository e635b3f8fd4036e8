/*
 * Wraps statfs; off the appliance the fstype control file can replace the reported file system
 * type for marked folders.
 */
#include "kest/plat_fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plat_sim.h"

#ifndef KEST_APPLIANCE
// The magic of the longest marked folder that holds path, or 0.
static unsigned long MarkedMagic(const std::string &path)
{
    auto text = kplat::ReadControl("fstype");
    if (!text) return 0;
    size_t best = 0;
    unsigned long magic = 0;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // A line is a folder, a space and a hex magic. Splitting at the last space lets the folder
        // name contain spaces.
        size_t sp = line.rfind(' ');
        if (sp == std::string_view::npos || sp == 0) continue;
        std::string_view dir = line.substr(0, sp);
        while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
        // The prefix must end at a path boundary: /mnt/a holds /mnt/a/x but not /mnt/ab.
        bool holds = path == dir || (path.compare(0, dir.size(), dir) == 0 &&
                                     (dir == "/" || (path.size() > dir.size() && path[dir.size()] == '/')));
        // With >=, the later of two lines for the same folder wins.
        if (holds && dir.size() >= best) {
            best = dir.size();
            magic = std::strtoul(std::string(line.substr(sp + 1)).c_str(), nullptr, 16);
        }
    }
    return magic;
}
#endif

int KPlatStatfs(const char *szPath, struct statfs *pSt)
{
    if (szPath == nullptr || pSt == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (statfs(szPath, pSt) != 0) return -1;
#ifndef KEST_APPLIANCE
    char real[PATH_MAX];
    // Links and dot parts are resolved first because MarkedMagic compares plain text. A magic of 0
    // leaves the real type in place.
    if (realpath(szPath, real) != nullptr) {
        if (unsigned long magic = MarkedMagic(real)) pSt->f_type = static_cast<decltype(pSt->f_type)>(magic);
    }
#endif
    return 0;
}
