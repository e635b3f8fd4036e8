#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "kest/file.h"

void KLIBCFileTruncate(const char *szPath)
{
    if (szPath == nullptr) return;
    // Never through a link: what it points at would be cut.
    int fd = kfile::OpenInPlace(szPath, O_WRONLY | O_NONBLOCK, KLIB_SRC, __LINE__);
    if (fd < 0) {
        if (errno == ENOENT) kfile::CreateNew(szPath, 0644, {});
        return;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0) fsync(fd);
    close(fd);
}
