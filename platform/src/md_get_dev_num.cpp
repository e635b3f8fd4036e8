/*
 * Gives the device number of an array, from the descriptor's stat for a real one and from its path
 * and state file for a simulated one.
 */
#include "kest/plat_md.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "md_sim.h"

int KPlatMdGetDevNum(int fd, unsigned int *pMajor, unsigned int *pMinor)
{
    kplat::md::Sim s;
    if (!kplat::md::LoadFd(fd, &s)) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return -1;
        *pMajor = major(st.st_rdev);
        *pMinor = minor(st.st_rdev);
        return 0;
    }
    if (kplat::md::Check(s, "devnum") != 0)
        return -1;
    unsigned maj = 9, min = 0;
    auto slash = s.path.rfind("/md");
    // A path ending in "/md3" gives 9:3; a "dev" key such as "9:127" then replaces both numbers.
    if (slash != std::string::npos)
        min = unsigned(strtoul(s.path.c_str() + slash + 3, nullptr, 10));
    auto it = s.keys.find("dev");
    if (it != s.keys.end())
        sscanf(it->second.c_str(), "%u:%u", &maj, &min);
    *pMajor = maj;
    *pMinor = min;
    return 0;
}
