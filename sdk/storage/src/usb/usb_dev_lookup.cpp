/*
 * Looks up the vendor and product names of a USB device in the ID list file. A buffer whose id is
 * not found keeps its contents, so callers can pass in fallback names.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/usb.h"
#include "keststorage/usb_text.h"

int KESTUSBDevLookup(uint32_t vendorId, char *szVendor, int cbVendor, uint32_t productId,
                     char *szProduct, int cbProduct)
{
    if (szVendor == nullptr || szProduct == nullptr || cbVendor <= 0 || cbProduct <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (vendorId == 0x1d6b)
        return 0; // the Linux root hubs keep the kernel's own names
    FILE *fp = fopen(SZF_USB_MAP, "re");
    if (fp == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // 0 means the vendor was matched; the product may still be unlisted.
    int rc = kusb::IdListLookup(fp, vendorId, szVendor, cbVendor, productId, szProduct, cbProduct);
    fclose(fp);
    return rc;
}
