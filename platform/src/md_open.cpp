#include "kest/plat_md.h"

#include <cerrno>
#include <fcntl.h>

#include "md_sim.h"

int KPlatMdOpen(const char *szPath)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    kplat::md::Sim s;
    if (kplat::md::LoadPath(szPath, &s) && kplat::md::Check(s, "open") != 0)
        return -1;
    return open(szPath, O_RDONLY | O_CLOEXEC);
}
