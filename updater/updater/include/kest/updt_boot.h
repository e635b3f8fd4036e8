/* Disk-booted units: the boot partition's lock (a System V semaphore shared
 * with the appliance's other programs, the kernel's install flag, the mount at
 * /tmp/bootmnt) and replacing the images on it with backup and restore. The
 * images to replace are the rows of gUpdt.patchInfo (kest/updt_context.h). */
#ifndef KEST_UPDT_BOOT_H
#define KEST_UPDT_BOOT_H

#include "kest/updt_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_BOOT_SEM_KEY 0x70701095
/* A set of one semaphore counting the install flags that holders of the lock
 * raised and have not lowered: what a killed holder left raised is lowered by
 * the next one. */
#define UPDT_BOOT_FLAG_SEM_KEY 0x70701096
#define UPDT_BOOT_DEVICE "/dev/kestboot2"
#define UPDT_BOOT_MOUNT "/tmp/bootmnt"
#define UPDT_BOOT_BACKUP_DIR "kestb@ckup"
#define UPDT_INSTALL_FLAG_ENTRY "kest_install_flag"

/* The disk-boot layout: zImage, rd.gz (file rd.bin) and the optional vendor. */
extern const UPDTPATCHINFO gPatchInfoZem40[3];

/* With blUnlock 1: takes the semaphore (waiting for a holder 10 minutes at
 * most: then -1 with ERR_TIMEOUT), raises the install flag on a disk-booted
 * unit and mounts szDev (NULL: /dev/kestboot2) at /tmp/bootmnt; 0, or -1 with
 * everything it took given back (also when this process holds the lock
 * already). Otherwise gives back what this process holds: 0. */
int KESTBootDevLock(const char *szDev, int blUnlock);
int KESTBootUnlock(void);
int KESTBootLock(void);
/* 1 with the semaphore set's id; 0. */
int KESTBootSemGet(int *pId);
/* Gives the semaphore back when this process holds it: 1; 0 on failure. */
int KESTBootSemSignal(void);
/* Lowers the install flag this process raised and gives the semaphore back:
 * 1; 0 when the flag could not be lowered. */
int KESTBootRelease(void);

/* Which images the update replaces, and their allocated sizes: 0; -1. */
int KESTBootInitPatch(void);
/* 0 when the boot partition has room to write each new image whole beside the
 * old one, one after the other, and to put the old ones back the same way; -1. */
int KESTBootCheckSpace(void);
/* Saves the installed images to be replaced into kestb@ckup: 0; -1. */
int KESTBootBackupImages(void);
/* Copies the new images and, unless blKeepList, writes their lines of the
 * update's checksum list as the partition's list: 0; -1. */
int KESTBootInstallImages(int blKeepList);
/* Puts back what this run's install changed, from this run's backup: 0; -1. */
int KESTBootRestoreImages(void);
/* Checks the partition against its list (not under -g): 0; -1. */
int KESTBootVerifyPatch(void);

#ifdef __cplusplus
}
#endif

#endif
