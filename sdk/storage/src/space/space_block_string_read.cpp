/*
 * Reads a fixed-width text field of a block. The field must be there in full, and its last byte is
 * overwritten, so a 16-byte field yields at most 15 characters.
 */
#include <syslog.h>

#include "kest/space.h"
#include "space_internal.h"

int SpaceBlockStringRead(int fd, char *szBuf, int cbBuf)
{
    if (fd < 0 || szBuf == nullptr || cbBuf <= 0) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    int total = kspace::FullRead(fd, szBuf, cbBuf);
    if (total != cbBuf) {
        syslog(LOG_ERR, "%s:%d Failed to kest-block string: ret = %d(total should be %d), errno=%m", KLIB_SRC,
               __LINE__, total, cbBuf);
        return -1;
    }
    // Outside bytes: the text ends inside its field whatever they hold.
    szBuf[cbBuf - 1] = '\0';
    return 0;
}
