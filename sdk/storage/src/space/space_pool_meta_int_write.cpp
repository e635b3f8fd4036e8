/*
 * Writes a number as 4 big-endian bytes, the form PoolMetaIntRead expects: 1 is stored as 00 00 00
 * 01.
 */
#include <syslog.h>

#include "kest/byteorder.h"
#include "kest/space.h"
#include "space_internal.h"

int PoolMetaIntWrite(int fd, uint32_t value)
{
    uint8_t raw[4];
    store_be32(raw, value);
    int put = kspace::FullWrite(fd, raw, 4);
    if (put != 4) {
        syslog(LOG_ERR, "%s:%d Failed to write int: ret = %d(total should be %d), errno=%m", KLIB_SRC, __LINE__, put, 4);
        return -1;
    }
    return 0;
}
