/*
 * Makes a single write() call, logs a short count like an error, and returns the raw result.
 */
#include <syslog.h>
#include <unistd.h>

#include "kest/log.h"

ssize_t KESTLogWriteByte(int fd, const void *pBuf, size_t count)
{
    ssize_t r = write(fd, pBuf, count);
    if (r != ssize_t(count))
        syslog(LOG_ERR, "KESTLogWriteByte(): write() error!, input count is [%d]", int(count));
    return r;
}
