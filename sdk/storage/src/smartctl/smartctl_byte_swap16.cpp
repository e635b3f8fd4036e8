/*
 * Swaps the two bytes of a 16-bit field in place.
 */
#include "smartctl_internal.h"

void SmartByteSwap16(uint8_t field[2])
{
    uint8_t t = field[0];
    field[0] = field[1];
    field[1] = t;
}
