// LVM names and the lines of the LVM reporting tools: the argument checks that
// stand before every LVM command, and the parsers of the listings. None
// allocates, logs or touches the error record; every text field written is
// cut to its size and terminated.
#pragma once

#include <cstdint>
#include <string_view>

#include "kest/lvm.h"

namespace kstor {

// "/dev/vg<n>" or "/dev/vg<n>/<volume name>": n decimal digits without a
// leading zero, within int32; the volume name as LvmLvNameOk. Fills *pInfo
// (zeroed first) on true.
bool LvmPathSplit(std::string_view path, LVM_PATH_INFO *pInfo);
// A group path: exactly "/dev/vg" and its number.
bool LvmVgPathOk(std::string_view path);
// 1 to 127 characters of [A-Za-z0-9_.+-], and not "." or "..".
bool LvmLvNameOk(std::string_view name);
// An absolute path without a ".." component (and without a newline).
bool LvmDevPathOk(std::string_view path);

// A decimal number at the start of text, read up to the first non-digit:
// false when no digit stands there or it passes 64 bits.
bool LvmNumber(std::string_view text, uint64_t *pValue);

// One line of the group listing, split at blanks and '|': name, uuid, size,
// free, extent size (all five needed). Fills name, path "/dev/<name>", uuid
// and the three sizes of *pSb; nothing else is touched.
bool LvmVgLineParse(std::string_view line, LVM_VG_SB *pSb);
// One line of a group's volume listing, split at blanks and '|': name, uuid,
// size. Fills name, path "<vgPath>/<name>", uuid and size of *pLv.
bool LvmLvLineParse(std::string_view line, std::string_view vgPath, LVM_LV_INFO *pLv);
// A line of "  <device>" (the PVs of a group): the device after the two
// leading characters; false for a line shorter than them or an empty device.
bool LvmPvNameLine(std::string_view line, std::string_view *pName);
// One line of the PV listing: after two leading characters, fields at '|':
// device, group name (path "/dev/<name>" only for a name beginning "vg"),
// group uuid, PV count (empty: 0). *pPv is zeroed first. False for a line
// shorter than two characters or a count that is no number within int32.
bool LvmPvLineParse(std::string_view line, LVM_PV_SB *pPv);
// A line of the colon listing "<device>:<group>:<volume>:<origin>": the
// separators found (0 to 3) with the fields before them; the device field
// loses its leading blanks.
struct LvmColonFields {
    int cSep = 0;
    std::string_view pv, vg, lv;
};
LvmColonFields LvmColonLineSplit(std::string_view line);

}  // namespace kstor
