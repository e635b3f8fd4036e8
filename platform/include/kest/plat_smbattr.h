/* The appliance kernel's SMB attributes and its further time stamp.
 *
 * On the appliance, stat reports the attribute bits in the word of the access
 * time's nanoseconds and the time stamp in the word of the status-change
 * time's nanoseconds; fcntl sets or clears the bits; system calls 402 and 403
 * set the time stamp and the hidden bit.
 *
 * Off the appliance the bits and the time stamp are the extended attribute
 * "trusted.kest.smb" of the inode (8 bytes: the bits, then the time stamp,
 * each 4 bytes big-endian), so they follow renames and go with the file. Control files,
 * in the folder KPLAT_DIR "/smbattr" (without it: extensions on, no faults,
 * no log):
 *   off     present: a kernel without the extensions
 *           (fcntl EINVAL, system calls ENOSYS, reads 0)
 *   faults  lines "<op> <errno>": that operation fails
 *           (ops: get getfd fcntl timeset hiddenset)
 *   calls   while it exists, each call appends "<op> <path> <value>"        */
#ifndef KEST_PLAT_SMBATTR_H
#define KEST_PLAT_SMBATTR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_SMB_ARCHIVE 0x2u
#define KPLAT_SMB_HIDDEN 0x4u
#define KPLAT_SMB_SYSTEM 0x8u

#define F_CLRSMB_ARCHIVE 0x201
#define F_SETSMB_ARCHIVE 0x202
#define F_SETSMB_HIDDEN 0x203
#define F_SETSMB_SYSTEM 0x204
/* Requests of system call 403. */
#define KPLAT_SMB_HIDDEN_SET 0x203
#define KPLAT_SMB_HIDDEN_CLEAR 0x206

/* The attribute bits and the time stamp (0 or 0xFFFFFFFF: none) of a file,
 * links followed as stat does; either pointer may be NULL. 0 or -1 with errno. */
int KPlatSmbAttrGet(const char *szPath, uint32_t *pAttr, uint32_t *pTime);
int KPlatSmbAttrGetFd(int fd, uint32_t *pAttr, uint32_t *pTime);
/* fcntl 0x201 (clear archive), 0x202, 0x203, 0x204 (set archive, hidden,
 * system); another command fails with EINVAL. 0 or -1 with errno. */
int KPlatSmbAttrFcntl(int fd, int cmd);
/* System call 402: the time stamp. 0 or -1 with errno. */
int KPlatSmbTimeSet(const char *szPath, uint32_t value);
/* System call 403: 0x203 sets hidden, 0x206 clears it. 0 or -1 with errno. */
int KPlatSmbHiddenSet(const char *szPath, int request);

#ifdef __cplusplus
}
#endif

#endif
