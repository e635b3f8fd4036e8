// The storage super block on an open descriptor already positioned at it:
// what the per-disk read and write do after their seek. Shared with the fuzz
// target. Logs as the per-disk functions do; szDisk names the disk in them.
#pragma once

#include <cstdint>

#include "kest/space.h"

namespace kstor {

// Array texts that fit before partition 1 of a sector-63 layout (byte 0x7E00).
constexpr uint32_t SpaceBlockArrayCap(uint32_t version)
{
    return version >= 4 ? 162 : 172;
}

// Into a record the caller initialised: 1 found, 0 no block (wrong magic,
// version 0; the record left as it was), -1 (short data, a version above 4,
// more array texts than fit).
int SpaceBlockFdRead(int fd, KEST_BLOCK *pBlock, const char *szDisk);
// The version-4 layout (version 4, or 0 for a record without one); 0, -1.
int SpaceBlockFdWrite(int fd, const KEST_BLOCK *pBlock, const char *szDisk);

}  // namespace kstor
