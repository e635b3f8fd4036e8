#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "kest/file.h"

void KLIBCFileTruncate(const char *szPath)
{
    if (szPath == nullptr) return;
    // Cut only once it is known not to be a link planted in /tmp (OpenTarget).
    int fd = kfile::OpenTarget(szPath, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) kfile::CreateNew(szPath, 0644, {});
        return;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) fsync(fd);
    close(fd);
}
