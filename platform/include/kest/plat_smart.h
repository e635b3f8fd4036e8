/* The four pass-through requests that carry SMART and IDENTIFY commands to a
 * disk: the IDE driver's HDIO_GET_IDENTITY and HDIO_DRIVE_CMD, the SCSI
 * driver's SCSI_IOCTL_SEND_COMMAND (the Marvell SoC driver's vendor command),
 * and SG_IO (ATA PASS-THROUGH through the SCSI generic layer). Each takes a
 * descriptor of the opened disk and returns 0, or -1 with errno; SG_IO reports
 * a command's own outcome in the header's status fields.
 *
 * On the appliance, and for a device node anywhere, these are the real requests.
 * Off the appliance, a descriptor of a regular file "<path>" with a folder
 * "<path>.smart/" beside it is a simulated disk (the path is taken from
 * /proc/self/fd). The simulation decodes the ATA command, feature, count and LBA
 * registers as each transport carries them and answers from the folder:
 *   values thresholds selftest identify identify_packet
 *                   512-byte blocks as the disk sends them: SMART READ DATA
 *                   (0xB0/0xD0), READ THRESHOLDS (0xD1), READ LOG (0xD5) of
 *                   log address 6, IDENTIFY DEVICE (0xEC), IDENTIFY PACKET
 *                   DEVICE (0xA1). A missing block aborts its command.
 *   power           the count register answered to CHECK POWER MODE (0xE5),
 *                   a number (default 255, active)
 *   packet          present: a packet device, so bit 15 of the identity's word
 *                   0 is set; it aborts 0xEC and answers 0xA1, the other way
 *                   round without the file
 *   faults          lines "<request> <command> <action> [<times>]":
 *                   request: identity hdio scsi sgio;
 *                   command: probe (the request without a buffer), any, or the
 *                   ATA command in hex with an optional ":<feature>" (b0:d0);
 *                   action: an errno number that fails the request, or for
 *                   sgio "status=<n>,host=<n>,driver=<n>" (any of them) set in
 *                   the header of a request that succeeds;
 *                   times: the line counts down and goes when it reaches 0
 *                   (absent: it stays).
 *   calls           each request appends a line: "identity", "<request> probe",
 *                   or "hdio" with the 4 header bytes, "scsi" with command
 *                   bytes 0-9, "sgio" with the 16 CDB bytes, in hex.
 * An aborted command fails hdio and scsi with EIO, and ends sgio with CHECK
 * CONDITION and ABORTED COMMAND sense data. A CDB asking for check condition
 * (byte 2 bit 0x20) gets CHECK CONDITION with an ATA status return descriptor
 * (count register at sense byte 13) when it succeeds. */
#ifndef KEST_PLAT_SMART_H
#define KEST_PLAT_SMART_H

#include <stdint.h>
#include <scsi/sg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SG_IO status values the callers test. */
#define KPLAT_SAM_CHECK_CONDITION 0x02
#define KPLAT_SG_DRIVER_SENSE 0x08

/* Command bytes of SCSI_IOCTL_SEND_COMMAND's record. */
#define KPLAT_SCSI_CMD_BYTES 540

/* The record of SCSI_IOCTL_SEND_COMMAND: the lengths of the data sent and
 * received, then the command bytes (the received data comes back in them). */
typedef struct _tag_KPLATSCSICMD_ {
    uint32_t inlen;
    uint32_t outlen;
    uint8_t data[KPLAT_SCSI_CMD_BYTES];
} KPLATSCSICMD;

/* HDIO_GET_IDENTITY: the IDENTIFY data the IDE driver recorded, 256 words in
 * the host's order. */
int KPlatHdioGetIdentity(int fd, uint16_t awIdentity[256]);

/* HDIO_DRIVE_CMD: pArgs holds {command, sector number, feature, count} and room
 * for count x 512 bytes of data after it; on return byte 0 is the status, byte 1
 * the error and byte 2 the count register, the data at byte 4. NULL issues the
 * request without a buffer (a probe of the driver). */
int KPlatHdioDriveCmd(int fd, uint8_t *pArgs);

/* SCSI_IOCTL_SEND_COMMAND; NULL issues the request without a record. */
int KPlatScsiSendCommand(int fd, KPLATSCSICMD *pCmd);

/* SG_IO. */
int KPlatSgIo(int fd, sg_io_hdr_t *pHdr);

#ifdef __cplusplus
}
#endif

#endif
