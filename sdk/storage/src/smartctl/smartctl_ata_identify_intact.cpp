#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

namespace kstor {

bool AtaIdentifyIntact(const uint8_t identify[512])
{
    // Word 255: the 0xA5 mark in its low byte (byte 510 as sent), the
    // checksum in its high byte.
    return identify[510] != 0xA5 || SmartChecksum(identify) == 0;
}

}  // namespace kstor
