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

}  // namespace kstor
