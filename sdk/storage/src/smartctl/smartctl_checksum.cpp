/*
 * Sums a block modulo 256; callers take 0 as intact.
 */
#include "smartctl_internal.h"

uint8_t SmartChecksum(const uint8_t block[512])
{
    unsigned sum = 0;
    for (int i = 0; i < SMART_BLOCK_SIZE; ++i)
        sum += block[i];
    return uint8_t(sum);
}
