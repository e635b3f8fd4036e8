/* MTD flash partitions: the standard MTD requests and the two requests of the
 * appliance's flash driver. Each operation works on a descriptor from
 * KPlatMtdOpen and returns 0 (read and write: the byte count), or -1 with errno.
 *
 * On the appliance, and for a character device anywhere, these are the real
 * requests. Off the appliance, a device path that is a regular file with a state
 * file "<path>.mtdsim" beside it is a simulated partition:
 *   <path>          the partition's bytes; its length is the partition's size.
 *                   Erased bytes are 0xFF; a write only clears bits
 *                   (stored = old AND data), as on NOR flash.
 *   <path>.mtdsim   lines "start=<flash address>", "erasesize=<bytes>",
 *                   "locked=<0|1>" (numbers decimal or 0x hex). A locked
 *                   partition refuses erase and write with EROFS.
 * The simulated partitions of one directory share one flash: erasing and
 * writing reach every partition that overlaps the range, and a partition moved by
 * KPlatMtdSetPartSize shows the flash bytes of its new range.
 * FIS directory entries are 256 bytes, big-endian: name[16] at 0, flash_base
 * at 16, size at 24, data_length at 32.
 *
 * Failures are driven by the control file KPLAT_DIR "/mtd_faults" (looked for
 * when a device is opened). While it exists, every call on a simulated device
 * is appended to KPLAT_DIR "/mtd.calls" as "<op> <path>", and each of its lines
 * "<op> <n> [<errno>|corrupt|kill|tear]" makes the n-th call of <op> from now on fail
 * (default EIO) and then goes away; the counts left are written back, so a line
 * "any 1000000" counts every call. <op>: open info erase lock unlock partsize
 * fisentry read write, or any. "corrupt" on a read or write flips the first
 * byte of the data instead of failing, as a flash that reads back wrong; "kill"
 * ends the calling process with SIGKILL before the call does anything, as a
 * power cut would; "tear" is a power cut in the middle of the call: a write
 * leaves only some bits of its chunk programmed, an erase leaves the first
 * half of its range erased and only some bits of the rest, then SIGKILL (on
 * any other call it is "kill"). */
#ifndef KEST_PLAT_MTD_H
#define KEST_PLAT_MTD_H

#include <stdint.h>
#include <sys/types.h>
#include <mtd/mtd-user.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Requests of the appliance's flash driver (its 32-bit PowerPC encodings). */
#define KEST_MTD_REQ_PARTSIZE 0x80084d16u
#define KEST_MTD_REQ_FISINFO 0x801c4d17u

/* Argument of the partition-size request: the partition's device covers
 * [start, start + size) of the flash from then on. */
typedef struct _tag_KESTMTDPARTSIZE_ {
    uint32_t start;
    uint32_t size;
} KESTMTDPARTSIZE;

/* Argument of the FIS-entry request, issued on the FIS directory device: the
 * entry of that name holds the three values from then on. */
typedef struct _tag_KESTMTDFISINFO_ {
    char name[16]; /* at most 15 characters and a NUL */
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
} KESTMTDFISINFO;

/* open(2) of an MTD device with O_RDONLY, O_WRONLY or O_RDWR. */
int KPlatMtdOpen(const char *szPath, int flags);
int KPlatMtdClose(int fd);
ssize_t KPlatMtdRead(int fd, void *pBuf, size_t cb);
ssize_t KPlatMtdWrite(int fd, const void *pBuf, size_t cb);

/* MEMGETINFO */
int KPlatMtdGetInfo(int fd, struct mtd_info_user *pInfo);
/* MEMERASE, MEMLOCK, MEMUNLOCK over [start, start + length) of the partition. */
int KPlatMtdErase(int fd, uint32_t start, uint32_t length);
int KPlatMtdLock(int fd, uint32_t start, uint32_t length);
int KPlatMtdUnlock(int fd, uint32_t start, uint32_t length);
/* The flash driver's partition-size request. */
int KPlatMtdSetPartSize(int fd, const KESTMTDPARTSIZE *pArg);
/* The flash driver's FIS-entry request. */
int KPlatMtdSetFisEntry(int fd, const KESTMTDFISINFO *pArg);

#ifdef __cplusplus
}
#endif

#endif
