#include <fcntl.h>
#include <unistd.h>

#include "kest/file.h"

void KLIBCFileTruncate(const char *szPath)
{
    if (szPath == nullptr) return;
    int fd = open(szPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
