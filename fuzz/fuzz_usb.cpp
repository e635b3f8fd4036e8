// The USB device list and the USB ID list as the kernel and the system give
// them: any text is scanned without reading past it, and names stay cut to
// their buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keststorage/usb_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first bytes choose what is asked for.
    int bus = data[0] & 7, device = size > 1 ? data[1] & 7 : 1;
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp == nullptr)
        return 0;
    kusb::DevValues v;
    int found = kusb::DevListScan(fp, bus, device, "fuzz_usb", &v);
    if (found == 1 && (v.bus != bus || v.device != device))
        abort();
    for (const char *s : {v.driver, v.manufacturer, v.product, v.serial})
        if (strnlen(s, 128) > 127)
            abort();
    fclose(fp);

    fp = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (fp == nullptr)
        return 0;
    uint32_t vendor = size > 3 ? uint32_t(data[2]) << 8 | data[3] : 0x0781;
    char szVendor[9] = "-", szProduct[5] = "-";
    (void)kusb::IdListLookup(fp, vendor, szVendor, sizeof szVendor, 0x5567, szProduct, sizeof szProduct);
    if (strnlen(szVendor, sizeof szVendor) == sizeof szVendor || strnlen(szProduct, sizeof szProduct) == sizeof szProduct)
        abort();
    fclose(fp);
    return 0;
}
