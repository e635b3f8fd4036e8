/*
 * Sends an SG_IO request to the kernel, or acts it out for a simulated disk. SimSgIo decodes the
 * command block into an AtaCmd, lets Request inject a failure, has Answer supply the result and
 * then fills in the header. A refused request returns -1 with errno, but an aborted command
 * returns 0 and shows in the status and sense fields, so callers must check both.
 */
#include "kest/plat_smart.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

#include "smart_sim.h"

namespace {

// Descriptor-format sense: key, ASC/ASCQ, then one ATA status
// return descriptor (code 9) whose byte 13 is the count register.
void SgSense(sg_io_hdr_t *h, uint8_t key, uint8_t asc, uint8_t ascq, uint8_t count, uint8_t status)
{
    // Byte 7 is the length after the 8-byte header: 8 + 14 gives the 22 bytes here.
    uint8_t s[22] = {0x72, key, asc, ascq, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, count, 0, 0, 0, 0, 0, 0, 0, status};
    // A short buffer gets the front part; 14 bytes are just enough to include the count register
    // at byte 13.
    size_t n = h->sbp == nullptr ? 0 : std::min<size_t>(h->mx_sb_len, sizeof s);
    if (n > 0)
        memcpy(h->sbp, s, n);
    h->sb_len_wr = uint8_t(n);
    h->status = KPLAT_SAM_CHECK_CONDITION;
    h->masked_status = KPLAT_SAM_CHECK_CONDITION >> 1;
    h->driver_status = KPLAT_SG_DRIVER_SENSE;
}

// ATA PASS-THROUGH (16): protocol in byte 1, flags in byte 2, feature 4,
// count 6, LBA low 8, mid 10, high 12, command 14.
int SimSgIo(const std::string &dir, sg_io_hdr_t *h)
{
    using namespace kplat::smart;
    if (h->interface_id != 'S' || h->cmdp == nullptr || h->cmd_len < 16) {
        errno = EINVAL;
        return -1;
    }
    const uint8_t *cdb = h->cmdp;
    AtaCmd c;
    c.feature = cdb[4];
    c.count = cdb[6];
    c.lbaLow = cdb[8];
    c.lbaMid = cdb[10];
    c.lbaHigh = cdb[12];
    c.command = cdb[14];
    c.hasLbaMidHigh = true;
    Fault f = Request(dir, "sgio", &c, "sgio " + Hex(cdb, 16));
    if (f.err != 0) {
        errno = f.err;
        return -1;
    }
    h->status = h->masked_status = 0;
    h->host_status = h->driver_status = 0;
    h->sb_len_wr = 0;
    // Starts as if nothing was transferred; a full 512-byte read into a 512-byte buffer brings it
    // down to 0.
    h->resid = h->dxfer_len;
    uint8_t data[512];
    uint8_t count = c.count;
    bool hasData = false;
    bool dataIn = h->dxfer_direction == SG_DXFER_FROM_DEV && h->dxferp != nullptr;
    // The direction must match the command: one that yields data needs a read buffer of at least
    // 512 bytes, and one that yields none must not ask for a read.
    if (cdb[0] != 0x85 || !Answer(dir, c, data, &hasData, &count) || hasData != dataIn ||
        (hasData && h->dxfer_len < sizeof data)) {
        SgSense(h, 0x0B, 0, 0, 0, 0x51);  // ABORTED COMMAND
        return 0;
    }
    if (hasData) {
        memcpy(h->dxferp, data, sizeof data);
        h->resid = int(h->dxfer_len - sizeof data);
    }
    // This flag asks for the ATA registers even on success, so a good command also ends in CHECK
    // CONDITION, with a recovered-error key and the count in the sense.
    if (cdb[2] & 0x20)
        SgSense(h, 0x01, 0x00, 0x1D, count, 0x50);  // ATA PASS THROUGH INFORMATION AVAILABLE
    if (f.setsStatus) {
        // The outcome the faults file names, over whatever the disk did.
        if (f.status == KPLAT_SAM_CHECK_CONDITION)
            SgSense(h, 0x0B, 0, 0, 0, 0x51);
        h->status = uint8_t(f.status);
        h->masked_status = uint8_t(f.status >> 1);
        h->host_status = uint16_t(f.host);
        h->driver_status = uint16_t(f.driver);
    }
    return 0;
}

}  // namespace

int KPlatSgIo(int fd, sg_io_hdr_t *pHdr)
{
    if (pHdr == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::string dir = kplat::smart::Folder(fd);
    if (!dir.empty())
        return SimSgIo(dir, pHdr);
    return ioctl(fd, SG_IO, pHdr);
}
