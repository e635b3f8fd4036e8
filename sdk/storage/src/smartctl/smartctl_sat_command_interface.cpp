/*
 * Sends one SMART command to a disk through SG_IO, wrapped in a SCSI ATA PASS-THROUGH (16) block.
 * The ATA header bytes are spread over the CDB, then the SCSI and sense results are decoded
 * together. The caller's data is written only after the decoder accepts the outcome.
 */
#include <cstring>
#include <syslog.h>

#include "kest/plat_smart.h"
#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

int sat_command_interface(int fd, int command, uint8_t *data)
{
    uint8_t header[4];
    // Probing answers yes without touching the device.
    if (command == SMART_CMD_PROBE)
        return 0;
    if (command == SMART_CMD_IDLE || !kstor::SmartAtaHeader(command, header)) {
        syslog(LOG_ERR, "%s:%d unknown command:%d \n", KLIB_SRC, __LINE__, command);
        return -1;
    }
    bool dataIn = kstor::SmartReadsBlock(command);
    bool checkCondition = command == SMART_CMD_CHECK_POWER_MODE;
    // ATA PASS-THROUGH (16)
    uint8_t cdb[16] = {};
    cdb[0] = 0x85;
    // The protocol sits above bit 0: 4 << 1 = 0x08 for a block read, 3 << 1 = 0x06 without data.
    cdb[1] = uint8_t((dataIn ? 4 : 3) << 1); // protocol: PIO data-in, or non-data
    // data-in: transfer from the device, length in blocks, in the count field
    cdb[2] = uint8_t((dataIn ? 0x0E : 0x0C) | (checkCondition ? 0x20 : 0));
    cdb[4] = header[2];
    cdb[6] = header[3];
    cdb[8] = header[1];
    // SMART (0xB0) needs the signature 0x4F, 0xC2 in LBA mid and high, or the disk rejects it.
    if (header[0] == 0xB0) {
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = header[0];

    uint8_t block[SMART_BLOCK_SIZE] = {};
    uint8_t sense[32] = {};
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.dxfer_direction = dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxfer_len = dataIn ? sizeof block : 0;
    io.dxferp = dataIn ? block : nullptr;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    // In milliseconds, so 20 seconds.
    io.timeout = 20000;

    uint8_t count = 0;
    bool hasCount = false;
    bool ok = KPlatSgIo(fd, &io) == 0;
    if (ok) {
        kstor::SatOutcome o;
        o.status = io.status;
        o.hostStatus = io.host_status;
        o.driverStatus = io.driver_status;
        o.sense = sense;
        // Sense length is capped at the buffer, so the decoder stays inside sense.
        o.senseLen = io.sb_len_wr < sizeof sense ? io.sb_len_wr : sizeof sense;
        ok = kstor::SatOutcomeDecode(o, checkCondition, &count, &hasCount) == 0;
    }
    // A failed command must not hand back the zeroed block as an answer.
    if (!ok) {
        syslog(LOG_ERR, "%s:%d sat ioctl HDIO_DRIVE_CMD error \n", KLIB_SRC, __LINE__);
        return -1;
    }
    // A power mode check can succeed with no count returned; data[0] then keeps the caller's
    // value.
    if (checkCondition && hasCount && data != nullptr)
        data[0] = count;
    else if (dataIn && data != nullptr)
        memcpy(data, block, sizeof block);
    return 0;
}
