/* External disk ports: the port kind of a disk name from the factory port
 * masks, the disks of one kind, and the appliance's serial numbers. */
#ifndef KEST_EXTERNAL_H
#define KEST_EXTERNAL_H

#include <stdint.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port kind of a disk. */
typedef enum _tag_DISK_PORT_TYPE_ {
    DISK_PORT_TYPE_INVALID = 0,  /* no name, masks unreadable, not an sd or isd device */
    DISK_PORT_TYPE_INTERNAL = 1, /* internal bay */
    DISK_PORT_TYPE_ESATA = 2,    /* eSATA port */
    DISK_PORT_TYPE_EUNIT = 3,    /* disk of an eSATA expansion unit (behind a port multiplier) */
    DISK_PORT_TYPE_USB = 4,      /* USB port */
    DISK_PORT_TYPE_KESTBOOT = 5, /* boot device (name beginning "kestboot") */
    DISK_PORT_TYPE_ISD = 6,      /* "isd" device */
    DISK_PORT_TYPE_CACHE = 7,    /* cache (SSD) port */
    DISK_PORT_TYPE_UNKNOWN = 8   /* an sd disk on none of the configured ports */
} DISK_PORT_TYPE;

/* The factory port masks: hexadecimal words of /etc.defaults/kestinfo.conf,
 * bit k standing for the disk "sd" + ('a' + k). */
#define SZK_USB_PORT_CFG "usbportcfg"           /* required */
#define SZK_ESATA_PORT_CFG "esataportcfg"
#define SZK_INTERNAL_PORT_CFG "internalportcfg"
#define SZK_CACHE_PORT_CFG "cacheportcfg"

/* Port kind of a disk name or path ("sdq", "/dev/sdq1"); never fails: unusable
 * input gives 0, an sd disk outside all masks 8. The masks are read once the
 * USB mask reads non-zero, and kept. */
DISK_PORT_TYPE KESTExternalDiskPortCheck(const char *szDiskPath);
/* Forgets the kept port masks (for tests). */
void KESTExternalDiskPortCacheReset(void);

/* Pushes the names of the disks of that kind (from /sys/block) onto the
 * caller's list and sorts it by bytes; 0, or -1 (type 0, a NULL list, a kind
 * without a pattern such as 8). */
int KESTExternalDiskPortEnum(DISK_PORT_TYPE type, KLIBSZLIST **ppList);
/* The same names as "%s " items in szBuf (whole names only, as many as fit); 0, -1. */
int KESTExternalDiskPortEnumSimple(DISK_PORT_TYPE type, char *szBuf, int cbBuf);

/* The factory (kind 0) or custom (kind 1) serial number: at most cbSerial - 1
 * characters, cut at the first newline; 0, or -1 with the buffer cleared. No
 * error code is set. */
int KESTExternalGetSerialNumber(char *szSerial, int cbSerial, int kind);
int KESTSerialNumberGet(char *szSerial, int cbSerial);
int KESTCustomSerialNumberGet(char *szSerial, int cbSerial);

/* The kind of fan table of the model, from the factory file: 0 unreadable,
 * 1 no dual fan mode, 2 dual mode off, 3 the type-3 table, 4 other models or
 * a model id that cannot be understood. */
int KESTExternalFanTypeCheck(void);
/* The fan table of a fan mode: 1 for modes 0-2 (internal), 2 for 3-4
 * (expansion box), 3 for 5, else 0. */
int FanModeToTableType(uint32_t mode);
/* Writes the fan speed of mode's table ("fan_config_type_internal" or
 * "fan_config_type_ebox" of /etc/kestinfo.conf: "high", "low" or "low_stop")
 * and signals holvid; 0, or -1 (modes 5 and above write nothing). */
int KESTExternalFanConfigTypeSet(uint32_t mode);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EXTERNAL_H */
