#include "kest/plat_smart.h"

#include <cerrno>
#include <cstring>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include "smart_sim.h"

// The IDE driver's header: command, sector number (LBA low), feature, count.
static int SimDriveCmd(const std::string &dir, uint8_t *pArgs)
{
    using namespace kplat::smart;
    if (pArgs == nullptr) {
        Fault f = Request(dir, "hdio", nullptr, "hdio probe");
        if (f.err == 0)
            return 0;
        errno = f.err;
        return -1;
    }
    AtaCmd c;
    c.command = pArgs[0];
    c.lbaLow = pArgs[1];
    c.feature = pArgs[2];
    c.count = pArgs[3];
    Fault f = Request(dir, "hdio", &c, "hdio " + Hex(pArgs, 4));
    if (f.err != 0) {
        errno = f.err;
        return -1;
    }
    uint8_t data[512];
    uint8_t count = pArgs[3];
    bool hasData = false;
    // The driver moves count sectors; a block without room for it is refused.
    if (!Answer(dir, c, data, &hasData, &count) || (hasData && c.count == 0)) {
        errno = EIO;
        return -1;
    }
    pArgs[0] = 0x50;  // ready, seek complete
    pArgs[1] = 0;
    pArgs[2] = count;
    if (hasData)
        memcpy(pArgs + 4, data, sizeof data);
    return 0;
}

int KPlatHdioDriveCmd(int fd, uint8_t *pArgs)
{
    std::string dir = kplat::smart::Folder(fd);
    if (!dir.empty())
        return SimDriveCmd(dir, pArgs);
    return ioctl(fd, HDIO_DRIVE_CMD, pArgs);
}
