// Shared by the space sources: the working folders under /tmp, whole reads
// and writes of the super block's fields, and the disks of a space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kest/space.h"

namespace kspace {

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

namespace kspace {

// Writes ` name="value"` with the value escaped for an XML attribute: & < > "
// as entities; control bytes, bytes that are not part of UTF-8 text and the
// two non-characters XML refuses (U+FFFE, U+FFFF) as one '?' per byte. False
// when the stream failed.
bool MapAttrWrite(FILE *pStream, const char *szName, const char *szValue);
// The same for a decimal.
bool MapAttrWriteU64(FILE *pStream, const char *szName, uint64_t value);

// An element with path and dev_path and no children ("volume", "iscsitrg").
void MapLeafWrite(FILE *pStream, int tabs, const char *szTag, const char *szPath, const char *szDevPath);

// The wait for lock_space in seconds (50; tests shorten it).
int MapLockWait();

}  // namespace kspace
