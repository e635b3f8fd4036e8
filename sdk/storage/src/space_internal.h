// Shared by the space sources: the working folders under /tmp, whole reads
// and writes of the super block's fields, and the disks of a space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kest/space.h"

namespace kspace {

// An existing folder accepted as ours: a directory (never a link) owned by
// root, whose mode is then set to 0755. False otherwise (errno set).
bool RootDirAccept(const char *szPath);

// Reads or writes all cb bytes (EINTR resumed): the bytes done; fewer on an
// error or the end of the data (errno then tells which).
int FullRead(int fd, void *pBuf, int cb);
int FullWrite(int fd, const void *pBuf, int cb);

// The whole disks of the space (KESTSpaceDiskEnum) in a new list, or NULL
// after the allocation or enumeration failure line, logged under the caller's szSrc.
KLIBSZLIST *SpaceDisksGet(const char *szSrc, const SPACE_INFO *pSpace);

// The key file of a storage-lock id, NULL for an id not in the table.
const char *SpaceLockPathGet(uint32_t id);

}  // namespace kspace
