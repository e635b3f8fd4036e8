#include "smartctl_internal.h"

int SmartIsBigEndian(void)
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;
}
