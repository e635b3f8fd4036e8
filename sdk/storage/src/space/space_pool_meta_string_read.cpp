#include <syslog.h>

#include "kest/space.h"
#include "space_internal.h"

int PoolMetaStringRead(int fd, char *szBuf, int cb)
{
    int got = kspace::FullRead(fd, szBuf, cb);
    if (got != cb) {
        syslog(LOG_ERR, "%s:%d Failed to kest-block string: ret = %d(total should be %d), errno=%m", KLIB_SRC,
               __LINE__, got, cb);
        return -1;
    }
    szBuf[cb] = '\0';  // a field may fill its bytes: the buffer holds one more
    return 0;
}
