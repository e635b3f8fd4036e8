// Shared by the RAID sources of this folder.
#pragma once

#include <cstdint>
#include <string>

#include "kest/raid.h"

namespace kraid {

// N of "/dev/md<N>" (as "%d" scans it); false when the path is not one.
bool MdNumberParse(const char *szPath, int *pN);

// The md level number as a level bit; 0 (and false) for another level.
bool LevelBitOf(int mdLevel, uint32_t *pBit);

// An md request failed with errno: ENODEV (the array is not running) sets
// ERR_NO_DEVICE silently; anything else logs "<what>, errno=%m" and sets
// ERR_UNKNOWN, both under the caller's source name and line. Returns -1.
int MdRequestFailed(const char *szSrc, int line, const char *szWhat);

// The whole of a /proc text (at most 1 MiB); false when it cannot be opened.
bool ProcTextRead(const char *szPath, std::string *pText);

// The kept "mdp" major number; -1 while not found.
extern int g_mdpMajor;

// Component size of the open md device from sysfs, in 512-byte sectors; 0
// when unknown.
uint64_t RAIDComponentSizeGet(int fd);

}  // namespace kraid
