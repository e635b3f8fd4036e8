// The one reading of a volume's name at the head of a path, shared by every
// check of "is this a volume, or inside one".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvol {

struct VolumeName {
    int32_t volClass;  // KEST_VOLUME_CLASS_*
    int32_t number;    // 0 when no digits follow the prefix
    size_t length;     // of the name, "/volume1" is 8
};

// The path's first component as a volume is mounted: "/volume", "/volumeX",
// "/volumeUSB" or "/volumeSATA", then its number written as the mount code
// writes it (decimal digits, no sign, no leading zero), or no digits at all;
// then the end of the path or '/'. "/volume01", "/volume1x", "/volume-1" are
// no volume: /volume01 is a folder of the root file system, not /volume1.
bool VolumeNameParse(std::string_view path, VolumeName *pName);

}  // namespace kvol
