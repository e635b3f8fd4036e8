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

#include <string>
#include <utility>
#include <vector>

namespace kspace {

// What a deletion of a stand-alone space takes away, written before its
// first step (/etc/space/space_delete<device with '/' as '_'>): its device,
// its volume group, its arrays (path and uuid) and their members. `disks`
// is set once the layers are gone and the disks' own steps may begin.
struct DeleteRecord {
    std::string device;
    std::string vgPath, vgUuid;
    std::vector<std::pair<std::string, std::string>> arrays; // path, uuid
    std::vector<std::string> members;
    bool disks = false;
};

// The record of the deletion of szDevice: 1 read, 0 none, -1 unreadable
// (a record that does not read is set aside as "<name>.bad" and logged).
int DeleteRecordRead(const char *szDevice, DeleteRecord *pRecord);
// Written whole (the rewrite, 0600, synced); arrays an earlier record of the
// same device names are kept. 0, -1.
int DeleteRecordWrite(DeleteRecord *pRecord);
// Held while a deletion runs, taken before the record is written: a
// descriptor with the flock of the record's lock file ("lock_" and the
// record's name, which the record's rewrites leave alone), -1.
int DeleteRecordHold(const char *szDevice, bool fWait);
// Closes a hold; when the record is gone its lock file is removed first.
void DeleteRecordRelease(const char *szDevice, int fd);
// Removes the lock files whose record is gone and which nobody holds (a run
// killed between its record's removal and its lock file's).
void DeleteRecordLocksSweep();
int DeleteRecordDrop(const char *szDevice);
// The devices that have a record.
std::vector<std::string> DeleteRecordDevices();
// The disks' part of a recorded deletion, each step done only where what it
// takes away is still there: the group (by its uuid), then for each array
// (found by its uuid, whatever its number now) the super blocks of the disks
// whose partitions report it, the array stopped, its md super blocks wiped.
// 0 once no group, running array or md super block of the record is left; -1.
int DeleteRecordFinish(const DeleteRecord &record);

}  // namespace kspace
