/*
 * Writes one number of a block as 4 big-endian bytes, whatever the host order, so that
 * SpaceBlockIntRead can read it back. A short write fails.
 */
#include <syslog.h>

#include "kest/byteorder.h"
#include "kest/space.h"
#include "space_internal.h"

int SpaceBlockIntWrite(int fd, uint32_t value)
{
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    uint8_t bytes[4];
    store_be32(bytes, value);
    int total = kspace::FullWrite(fd, bytes, 4);
    if (total != 4) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", KLIB_SRC, __LINE__,
               total, 4);
        return -1;
    }
    return 0;
}
