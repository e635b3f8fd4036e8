// Pure decoders of what a disk sends for SMART, reachable by tests and the fuzz
// targets. None logs, allocates or touches a device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kstor {

// Puts the 16-bit fields of a values block (revision, each attribute's flags,
// total time, SMART capability) from the disk's little-endian order into the
// order a big-endian host reads: swapped when bigEndian, untouched otherwise.
void SmartValuesOrder(uint8_t values[512], bool bigEndian);

// The 12-byte entry of attribute id in a values block; nullptr when absent.
const uint8_t *SmartAttrFind(const uint8_t values[512], uint8_t id);

// The outcome fields of an SG_IO request.
struct SatOutcome {
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    const uint8_t *sense = nullptr;
    size_t senseLen = 0; // bytes the driver wrote
};

// 0 when an ATA PASS-THROUGH command succeeded: status, host and driver status
// all 0 (the sense-valid flag masked). A command that asked for check
// condition also succeeds with CHECK CONDITION and an ATA status return
// descriptor whose ATA status lacks the error bit; *pCount then gets its count
// register (sense byte 13) and *pHasCount is set. -1 otherwise.
int SatOutcomeDecode(const SatOutcome &o, bool checkCondition, uint8_t *pCount, bool *pHasCount);

// IDENTIFY data fit to use: no integrity mark (0xA5 in the low byte of word
// 255, byte 510 as the disk sends it), or the mark and a zero checksum.
bool AtaIdentifyIntact(const uint8_t identify[512]);

}  // namespace kstor
