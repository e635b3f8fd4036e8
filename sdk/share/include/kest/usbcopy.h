/* The destination share of the USB-copy and SD-copy features, and the
 * signals that tell holvid whether a device's contents fit there. */
#ifndef KEST_USBCOPY_H
#define KEST_USBCOPY_H

#include <stdint.h>

#include "kest/share.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Device types. */
#define KEST_USBCOPY_USB 1
#define KEST_USBCOPY_SD  2

/* The copy in progress (read only) and the daemon's pid file. */
#define SZF_USBDISK_APPLYING "/tmp/usbdiskapplying"
#define SZK_USBCOPY_FOLDER_DEFAULT "public"

/* Stores the share's name (NULL: no destination) and signals holvid; 0, -1. */
int USBCopySetDestFolder(int devType, const KESTSHARE *pShare);
/* The destination, repaired first when missing or naming no share; 0, -1. */
int USBCopyGetDestFolder(int devType, char *szOut, int cbOut);
/* For a deleted share that is the destination: 0 not concerned, 1 reset, -1. */
int USBCopyResetShareFolder(int devType, const char *szShareName, const char *szCurrentFolder);
/* The default share when it exists, else no destination; 0, -1. */
int USBCopySetUsbCopyFolderToDefault(int devType);
/* 1 and the default share's stored name, 0 when it does not exist, -1. */
int CheckUsbDefaultFolderExist(int devType, char *szOut, uint32_t cbOut);
/* Sends SIGUSR1 (10) or SIGUSR2 (12) to holvid; 0, -1. */
int USBCopyDaemonNotify(int iSignal);

#ifdef __cplusplus
}
#endif

#endif /* KEST_USBCOPY_H */
