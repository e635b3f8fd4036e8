/*
 * Changes one attribute bit of an open file by an fcntl command, or in the simulation by rewriting
 * the file's stored words.
 */
#include "kest/plat_smbattr.h"

#include <cerrno>
#include <fcntl.h>

#include "smbattr_sim.h"

int KPlatSmbAttrFcntl(int fd, int cmd)
{
    uint32_t bit = cmd == F_CLRSMB_ARCHIVE || cmd == F_SETSMB_ARCHIVE ? KPLAT_SMB_ARCHIVE
                   : cmd == F_SETSMB_HIDDEN                          ? KPLAT_SMB_HIDDEN
                   : cmd == F_SETSMB_SYSTEM                          ? KPLAT_SMB_SYSTEM
                                                                     : 0;
    // Zero marks a command outside the four above, which is refused before it can reach the real
    // fcntl.
    if (bit == 0) {
        errno = EINVAL;
        return -1;
    }
#ifdef KEST_APPLIANCE
    return fcntl(fd, cmd);
#else
    int on = kplat::SmbAttrEnter("fcntl", nullptr, fd, uint32_t(cmd));
    if (on < 0) return -1;
    if (on == 0) {
        errno = EINVAL;
        return -1;
    }
    kplat::SmbWords w;
    if (kplat::SmbXattrGet(nullptr, fd, &w) != 0) return -1;
    // Archive is the one bit with a clearing command; the other three commands set theirs.
    w.attr = cmd == F_CLRSMB_ARCHIVE ? w.attr & ~bit : w.attr | bit;
    return kplat::SmbXattrSet(nullptr, fd, w);
#endif
}
