/*
 * Reads one 4-byte number of a block, big-endian by rule. A short read fails and sets the value to
 * 0.
 */
#include <syslog.h>

#include "kest/byteorder.h"
#include "kest/space.h"
#include "space_internal.h"

int SpaceBlockIntRead(int fd, uint32_t version, uint32_t *pValue, int cbValue)
{
    if (fd < 0 || pValue == nullptr || cbValue != 4) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    uint8_t bytes[4];
    int total = kspace::FullRead(fd, bytes, 4);
    if (total != 4) {
        syslog(LOG_ERR, "%s:%d Failed to kest-block int: ret = %d(total should be %d), errno=%m", KLIB_SRC,
               __LINE__, total, 4);
        *pValue = 0;
        return -1;
    }
    // In a version-1 block the bytes 04 00 00 00 read as 0x04000000, which is over the limit, so
    // they are read again as little-endian 4.
    uint32_t value = load_be32(bytes);
    // Version-1 blocks were also written by little-endian units.
    if (version <= 1 && value >= 0x01000000u)
        value = load_le32(bytes);
    *pValue = value;
    return 0;
}
