#include "kest/plat_smart.h"

#include <cerrno>
#include <cstring>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>

#include "smart_sim.h"

// The Marvell SoC driver's vendor command: byte 0 0x0C, the ATA header
// {command, sector number, feature, count} at bytes 6-9; a block read comes
// back from byte 6 on, the count register at byte 9.
static int SimSendCommand(const std::string &dir, KPLATSCSICMD *pCmd)
{
    using namespace kplat::smart;
    if (pCmd == nullptr) {
        Fault f = Request(dir, "scsi", nullptr, "scsi probe");
        if (f.err == 0)
            return 0;
        errno = f.err;
        return -1;
    }
    uint8_t *b = pCmd->data;
    AtaCmd c;
    c.command = b[6];
    c.lbaLow = b[7];
    c.feature = b[8];
    c.count = b[9];
    Fault f = Request(dir, "scsi", &c, "scsi " + Hex(b, 10));
    if (f.err != 0) {
        errno = f.err;
        return -1;
    }
    uint8_t data[512];
    uint8_t count = b[9];
    bool hasData = false;
    if (b[0] != 0x0C || !Answer(dir, c, data, &hasData, &count) ||
        (hasData && pCmd->outlen < 6 + sizeof data)) {
        errno = EIO;
        return -1;
    }
    b[9] = count;
    if (hasData)
        memcpy(b + 6, data, sizeof data);
    return 0;
}

int KPlatScsiSendCommand(int fd, KPLATSCSICMD *pCmd)
{
    std::string dir = kplat::smart::Folder(fd);
    if (!dir.empty())
        return SimSendCommand(dir, pCmd);
    return ioctl(fd, SCSI_IOCTL_SEND_COMMAND, pCmd);
}
