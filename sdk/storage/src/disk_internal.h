// Shared by the disk sources.
#pragma once

#include <cstdint>

namespace kdisk {

// Opens the device read-only and asks its size in bytes. 1 with *pcbBytes; 0
// for a slot without a disk (ENXIO on open, no log line); -1 after the
// "open" or "ioctl" failure line, logged under the caller's source name szSrc.
int DeviceBytesGet(const char *szSrc, const char *szDevPath, uint64_t *pcbBytes);

}  // namespace kdisk
