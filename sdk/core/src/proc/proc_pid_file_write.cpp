/*
 * Writes the caller's own pid and a newline to a file, replacing its content.
 */
#include "kest/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int KLIBCProcPidFileWrite(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    // Never through a planted symbolic link.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -1;
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%u\n", static_cast<unsigned int>(getpid()));
    bool ok = write(fd, text, static_cast<size_t>(len)) == len;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}
