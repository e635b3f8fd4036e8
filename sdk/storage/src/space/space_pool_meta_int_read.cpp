/*
 * Reads one 4-byte number from the meta area into host order.
 */
#include <syslog.h>

#include "kest/byteorder.h"
#include "kest/space.h"
#include "space_internal.h"

int PoolMetaIntRead(int fd, uint32_t *pValue, int cb)
{
    uint8_t raw[4];
    // A size other than 4 reads nothing and fails through the same check as a short read.
    int got = cb == 4 ? kspace::FullRead(fd, raw, 4) : -1;
    if (got != 4) {
        syslog(LOG_ERR, "%s:%d Failed to kest-block int: ret = %d(total should be %d), errno=%m", KLIB_SRC, __LINE__,
               got, cb);
        return -1;
    }
    *pValue = load_be32(raw);  // big-endian on every host: the disks move between units
    return 0;
}
