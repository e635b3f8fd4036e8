/* eSATA disks: whether any is attached, and the volume of one. */
#ifndef KEST_SATA_H
#define KEST_SATA_H

#include "kest/volume.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when /tmp/satatab names at least one device (a first word of two or more
 * characters), else 0 (ERR_READ_FAILED when the read stopped early). */
int KESTSATADevEnum(void);
/* The mounted file system of an eSATA disk ("sde") and the share on it into
 * the record: 0 (also when nothing is mounted), -1. */
int KESTSATAGetVolInfo(const char *szDevName, EXT_VOLUME_INFO *pInfo);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SATA_H */
