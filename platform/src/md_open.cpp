/*
 * Opens an array read-only and, for a simulated one, ties the state read just before to the new
 * descriptor for later queries.
 */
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
    const bool simulated = kplat::md::LoadPath(szPath, &s);
    // Checked before open, so a refusal leaves no descriptor behind.
    if (simulated && kplat::md::Check(s, "open") != 0)
        return -1;
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && simulated)
        kplat::md::Remember(fd, s);
    return fd;
}
