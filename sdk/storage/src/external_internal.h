// Shared by the external-port sources: the kept port masks, the devices behind
// port multipliers, and the walk over the disks of one port kind.
#pragma once

#include <cstdint>

#include "kest/external.h"

namespace kext {

// The four factory masks; kept once the USB mask has read non-zero.
struct PortMasks {
    uint64_t usb = 0;
    uint64_t esata = 0;
    uint64_t internal = 0;
    uint64_t cache = 0;
};
extern PortMasks g_portMasks;

// "%s " items of the devices behind port multipliers into szBuf; 0 when at
// least one was found, -1 when none was or on overflow (logged). With
// fMustOpen, devices that do not open read-write are left out.
int ExpansionDeviceListGet(int fMustOpen, char *szBuf, uint32_t cbBuf);

// Calls fn(ctx, name) for every /sys/block disk of that port kind, in glob
// order. The number of glob matches (0 for none), or -1 (logged under the
// caller's source name szSrc) for a kind without a pattern or a failed glob.
int PortDisksEach(const char *szSrc, DISK_PORT_TYPE type, void (*fn)(void *ctx, const char *szName),
                  void *ctx);

}  // namespace kext
