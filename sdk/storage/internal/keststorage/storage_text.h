// Pure parsers of outside text used by the storage library, reachable by the
// fuzz targets and tests. None allocates, logs or touches the error record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kstor {

// A port mask as the factory file writes it: blanks, an optional "0x"/"0X",
// then 1 to 16 hexadecimal digits (the text after them is ignored). False when
// no digit stands there or the value passes 64 bits.
bool PortMaskParse(std::string_view text, uint64_t *pMask);

// The next device of a "kest_device_list" value at *pPos: "/dev/" and 1 to 15
// letters (a longer run is cut at 15, as the scanner of the appliance does).
// On true *pName holds the letters and *pPos moves past them and a following
// ','; anything else after them ends the list (*pPos = its end).
bool PmListNext(std::string_view list, size_t *pPos, std::string_view *pName);

// A dd progress line "<done>/<total>" (decimal, blanks allowed before each
// number, anything after the second one ignored).
bool DdLineParse(std::string_view line, uint64_t *pDone, uint64_t *pTotal);

// The resize tool's percentage: the first 7 characters read as a decimal
// number. False unless it is a finite number from 0 to 100.
bool ProgressPercentParse(std::string_view text, float *pPercent);

// The file-system type code of a statfs magic (FS_TYPE_*, -1 unknown).
int FsTypeFromMagic(uint64_t magic);

// The ext type of a super block read from byte 1024 of a device: FS_TYPE_EXT3
// or FS_TYPE_EXT4 (extents), -1 for a bad magic or fewer than 100 bytes.
int ExtSuperBlockType(const uint8_t *pSuper, size_t cb);

// True when a 512-byte sector 128 holds the file-system signature at byte 52.
bool KestSignatureOk(const uint8_t *pSector, size_t cb);

// The first line of du's output: the size in KiB at its start (false when it
// does not begin with a digit or the number passes 64 bits).
bool DuLineParse(std::string_view line, uint64_t *pKiB);

// The first line of "sfdisk -l -uS -N<n>" (old format): fields split at blanks
// and tabs; the second is the start, the fourth the size, the fifth the type
// in hexadecimal, which must be followed by a blank or a tab. A numeric field
// must begin with its number (what follows the digits is ignored).
bool SfdiskLineParse(std::string_view line, uint64_t *pStart, int64_t *pSize, uint32_t *pType);

}  // namespace kstor
