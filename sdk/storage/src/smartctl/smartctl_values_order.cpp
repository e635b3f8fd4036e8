#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

namespace kstor {

void SmartValuesOrder(uint8_t values[512], bool bigEndian)
{
    if (!bigEndian)
        return;
    SmartByteSwap16(values);           // revision
    for (int i = 0; i < SMART_ATTR_COUNT; ++i)
        SmartByteSwap16(values + 2 + i * SMART_ATTR_SIZE + 1); // flags
    SmartByteSwap16(values + 364);     // total time of off-line collection
    SmartByteSwap16(values + 368);     // SMART capability
}

}  // namespace kstor
