/*
 * Reads temperature attribute 190 from a values block, -1 when absent.
 */
#include "smartctl_internal.h"

int SmartAttr190Get(const uint8_t values[512])
{
    return kstor::SmartAttrRawGet(values, 190);
}
