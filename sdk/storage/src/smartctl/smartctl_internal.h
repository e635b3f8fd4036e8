// Shared by the SMART sources of this folder.
#pragma once

#include <cstdint>

#include "kest/smartctl.h"

namespace kstor {

// The 4-byte ATA header {command, sector number, feature, count} of commands
// 0 to 8; false for the numbers without one.
bool SmartAtaHeader(int command, uint8_t header[4]);

// True for the commands that read a 512-byte block.
bool SmartReadsBlock(int command);

// The raw value of attribute id as its text reads (temperatures: the current
// one); -1 when absent.
int SmartAttrRawGet(const uint8_t values[512], uint8_t id);

// Opens the disk as the SMART functions do: read-only, non-blocking.
int SmartOpen(const char *szDevPath);

}  // namespace kstor
