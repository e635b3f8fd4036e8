/*
 * Unlocks and closes a list file; a negative descriptor is ignored, and a failed unlock is only
 * logged.
 */
#include <cerrno>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/autoblock.h"

void KESTAutoBlockFileClose(int fd)
{
    if (fd < 0) return;
    if (flock(fd, LOCK_UN) != 0)
        syslog(LOG_ERR, "%s:%d Fail to unlock autoblock file, errno=[%d/%m]", KLIB_SRC, __LINE__, errno);
    close(fd);
}
