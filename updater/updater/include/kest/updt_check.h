/* Whether an update may be installed on this unit: the versions and model of
 * the installed system and of the update, room on the system partition and on
 * the target volume; the unit class that picks the image layout; mounting the
 * system partition at /tmpRoot. */
#ifndef KEST_UPDT_CHECK_H
#define KEST_UPDT_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_ROOT_MOUNT "/tmpRoot"
#define UPDT_VERSION_FILE "VERSION"
#define UPDT_SYS_VERSION_FILE "/etc.defaults/VERSION"
#define UPDT_SYS_INFO_FILE "/etc.defaults/kestinfo.conf"
/* The entry-level class mark at the end of the kernel's hardware version. */
#define UPDT_HW_ENTRY_MARK "-j"

/* Version of an installed system. */
typedef struct _tag_UPDTSYSVER_ {
    char unique[33];
    int32_t major;
    int32_t minor;
    int32_t version; /* major * 100 + minor % 100 */
    int32_t build;
    int32_t buildphase;
} UPDTSYSVER;

/* Version of an update (buildphase and version in the other order). */
typedef struct _tag_UPDTPATCHVER_ {
    char unique[33];
    int32_t major;
    int32_t minor;
    int32_t buildphase;
    int32_t build;
    int32_t version;
    int64_t extractsize;        /* KB to unpack the system archive */
    int64_t packageextractsize; /* KB of the packages */
} UPDTPATCHVER;

/* 0; -1 with *pErr 8 (unique unreadable) or 6 (anything else). */
int ReadSystemVersion(const char *szRoot, UPDTSYSVER *pVer, int *pErr);
/* 0; -1 with *pErr 9 (unique unreadable) or 7 (anything else). */
int ReadPatchVersion(const char *szDir, UPDTPATCHVER *pVer, int *pErr);
/* 0; -1 with *pErr 13, 20 or 10. */
int CheckVersion(const UPDTSYSVER *pSys, const UPDTPATCHVER *pPatch, int blNetInstall,
                 int blEqualBuildOk, int *pErr);
/* 1 when the system partition holds llNeedKB + 10240 KB; else 0. */
int CheckSysPartitionSpace(int64_t llNeedKB);
/* 1 when the old layout's partition 1 may be counted as resized; else 0. */
int IsSysPartitionResizable(int64_t llPart1Sectors);
/* The installer's analysis: an exit code (0 on success); the update's version
 * record is left in *pPatch. */
int CheckPackageSize(int blNetInstall, UPDTPATCHVER *pPatch);
/* The analysis of the images of the layout in gUpdt that the update carries:
 * each a regular file that is not empty, listed in the update's checksum list,
 * and the whole list verified. 0, or UPDT_ERR_INIT_PATCH. */
int UPDTCheckImages(void);

/* Makes szDir and mounts szDev there unless it is mounted there already: 0, or
 * the failing command's exit status. *pblMounted (may be NULL) is 1 only when
 * this call mounted it. */
int UPDTMountRootEx(const char *szDev, const char *szDir, int *pblMounted);
int UPDTMountRoot(const char *szDev, const char *szDir);
/* Exit status of "umount -f szDir". */
int UPDTUmount(const char *szDir);

/* 1 when the unit boots from a disk-style boot partition, else 0. */
int KESTIsUsbBoot(void);
/* 1 for the quorin hardware class, else 0. */
int KESTIsQuorinModel(void);

#ifdef __cplusplus
}
#endif

#endif
