// The schedule file's reader on an open stream, reachable by the fuzz target.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kpower {

inline constexpr const char *kOnSection = "Power On schedule";
inline constexpr const char *kOffSection = "Power Off schedule";

// The entries of one section (at most max, 4 bytes each into pEntries): their
// number, or -1 when the section is missing. Reading stops at the next section
// header; lines without a leading digit or out of 32 bits are skipped.
int ScheduleRead(FILE *fp, int isOff, int max, uint8_t *pEntries);

}  // namespace kpower
