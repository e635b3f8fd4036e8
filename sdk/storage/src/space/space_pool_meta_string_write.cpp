/*
 * Writes a text as a field of exactly cb bytes, with zeros after it that also cover a longer old
 * text.
 */
#include <cstring>
#include <syslog.h>
#include <vector>

#include "kest/space.h"
#include "space_internal.h"

int PoolMetaStringWrite(int fd, const char *szText, int cb)
{
    std::vector<char> field(size_t(cb), '\0');
    // A text of cb bytes or more is cut and stored without a terminator; PoolMetaStringRead adds
    // one.
    memcpy(field.data(), szText, strnlen(szText, size_t(cb)));
    int put = kspace::FullWrite(fd, field.data(), cb);
    if (put != cb) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", KLIB_SRC, __LINE__,
               put, cb);
        return -1;
    }
    return 0;
}
