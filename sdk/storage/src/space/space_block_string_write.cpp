/*
 * Writes a fixed-width text field: all cbBuf bytes go out, also those after the NUL, so the buffer
 * must be that long.
 */
#include <syslog.h>

#include "kest/space.h"
#include "space_internal.h"

int SpaceBlockStringWrite(int fd, const char *szBuf, int cbBuf)
{
    if (fd < 0 || szBuf == nullptr || cbBuf <= 0) {
        syslog(LOG_ERR, "%s:%d bad paramters", KLIB_SRC, __LINE__);
        return -1;
    }
    int total = kspace::FullWrite(fd, szBuf, cbBuf);
    if (total != cbBuf) {
        syslog(LOG_ERR, "%s:%d Failed to write string: ret = %d(total should be %d), errno=%m", KLIB_SRC, __LINE__,
               total, cbBuf);
        return -1;
    }
    return 0;
}
