/*
 * Fetches a drive's 256 identity words, from the simulation when the descriptor has a folder there
 * and from the IDE driver otherwise.
 */
#include "kest/plat_smart.h"

#include <cerrno>
#include <cstring>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include "smart_sim.h"

int KPlatHdioGetIdentity(int fd, uint16_t awIdentity[256])
{
    if (awIdentity == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string dir = kplat::smart::Folder(fd);
    if (!dir.empty()) {
        auto fault = kplat::smart::Request(dir, "identity", nullptr, "identity");
        if (fault.err != 0) {
            errno = fault.err;
            return -1;
        }
        kplat::smart::Identity(dir, awIdentity);
        return 0;
    }
    // The driver answers its own record, its words in the host's order.
    uint8_t raw[512];
    // Filled into a local buffer first, so a failed request leaves the caller's array untouched.
    if (ioctl(fd, HDIO_GET_IDENTITY, raw) != 0)
        return -1;
    memcpy(awIdentity, raw, sizeof raw);
    return 0;
}
