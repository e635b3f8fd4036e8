/* USB devices: the names of the hot-plug bookkeeping (/tmp/usbtab,
 * /tmp/satatab), one device's details from the kernel's USB device list, the
 * names of the USB ID list, and the card-reader test. */
#ifndef KEST_USB_H
#define KEST_USB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_USBTAB "/tmp/usbtab"
#define SZF_SATATAB "/tmp/satatab"
#define SZF_CARDREADER "/tmp/cardreader"
#define SZF_USB_DEVICES "/proc/bus/usb/devices"
#define SZF_USB_MAP "/usr/kest/etc.defaults/usb.map"

/* KESTUSBDevEnum mask bits; 2, 4 and 8 read /tmp/usbtab, 16 /tmp/satatab. */
#define USB_DEV_DISK 0x2u    /* USB disks: names beginning "sd" or "usb" */
#define USB_DEV_PRINTER 0x4u /* "lp" names */
#define USB_DEV_IP 0x8u      /* "ip" names */
#define USB_DEV_ESATA 0x10u  /* eSATA disks: "sd" names */

/* Device classes of USB_DEV_INFO, by name prefix. */
#define USB_DEV_CLASS_OTHER 1
#define USB_DEV_CLASS_DISK 2
#define USB_DEV_CLASS_PRINTER 4
#define USB_DEV_CLASS_IP 8

typedef struct _tag_USB_DEV_INFO_ {
    uint32_t devClass;      /* USB_DEV_CLASS_* by name prefix */
    int32_t bus;            /* Bus */
    int32_t level;          /* Lev */
    int32_t device;         /* Dev# */
    int32_t speed;          /* Spd in Mbit/s, whole (1.5 gives 1) */
    int32_t ifClass;        /* Cls of the first interface */
    int32_t ifSubClass;     /* Sub of the first interface */
    int32_t port;           /* Port */
    uint32_t vendorId;      /* Vendor */
    uint32_t productId;     /* ProdID */
    int32_t interfaces;     /* #Ifs */
    char driver[128];       /* Driver of the first interface */
    char vendorName[128];   /* the ID list's name, else Manufacturer */
    char productName[128];  /* the ID list's name, else Product */
    char serial[128];       /* SerialNumber */
    char id[128];           /* "vvvv:pppp:serial" when all three are set, else "" */
} USB_DEV_INFO;

/* Names of the masked kinds into buf: an array of char pointers at its start,
 * the texts at its end; each name needs its length + 1 + sizeof(char *) bytes,
 * summed into *pNeeded. With buf NULL and size 0 the names are only counted.
 * The number of names, or -1 (ERR_BAD_PARAMETERS, ERR_BUFFER_TOO_SMALL,
 * ERR_READ_FAILED); missing files list nothing. */
int KESTUSBDevEnum(uint32_t mask, char *buf, int size, int *pNeeded);
/* The details of a device (a name of /tmp/usbtab) into the record; 0, or -1
 * (also, without an error code, for a card reader without medium or a device
 * missing from the device list). */
int KESTUSBDevGetInfo(const char *szName, USB_DEV_INFO *pInfo);
/* Bus and device number of a name of /tmp/usbtab; 0, -1. */
int KESTUSBIGetNumByName(const char *szName, int *pBus, int *pDevice);
/* The USB ID list's vendor name, and product name when listed, into the
 * buffers (at most size - 1 characters); 0 when the vendor was found (and for
 * the Linux root hubs, vendor 0x1d6b, names untouched), -1. */
int KESTUSBDevLookup(uint32_t vendorId, char *szVendor, int cbVendor, uint32_t productId,
                     char *szProduct, int cbProduct);
/* 1 when the disk is the card reader of /tmp/cardreader, else 0. */
int USBDevIsCardReader(const char *szName);

#ifdef __cplusplus
}
#endif

#endif /* KEST_USB_H */
