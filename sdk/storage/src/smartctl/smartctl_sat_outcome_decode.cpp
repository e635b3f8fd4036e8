#include "kest/plat_smart.h"
#include "keststorage/smart_decode.h"

namespace kstor {

int SatOutcomeDecode(const SatOutcome &o, bool checkCondition, uint8_t *pCount, bool *pHasCount)
{
    *pHasCount = false;
    if (o.hostStatus != 0 || (o.driverStatus & ~KPLAT_SG_DRIVER_SENSE) != 0)
        return -1;
    if (o.status == 0)
        return 0;
    // Asked-for check condition: descriptor-format sense (0x72) whose first
    // descriptor is the ATA status return (code 9, 14 bytes): byte 13 is the
    // count register, byte 21 the ATA status, whose ERR bit means the disk
    // refused the command.
    if (!checkCondition || o.status != KPLAT_SAM_CHECK_CONDITION || o.sense == nullptr || o.senseLen < 22 ||
        (o.sense[0] & 0x7F) != 0x72 || o.sense[8] != 0x09 || (o.sense[21] & 0x01) != 0)
        return -1;
    *pCount = o.sense[13];
    *pHasCount = true;
    return 0;
}

}  // namespace kstor
