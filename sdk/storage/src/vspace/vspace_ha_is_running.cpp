#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/file.h"
#include "kest/vspace.h"

namespace {

// A marker counts only as a regular file of root: /tmp is anyone's.
bool HaMarker(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

}  // namespace

int KESTHAIsRunning(void)
{
    if (HaMarker(VSPACE_HA_RUNNING))
        return 1;
    if (HaMarker(VSPACE_HA_NOT_RUNNING))
        return 0;
    if (KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_ha", "yes", 0) == 1 &&
        KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "runha", "yes", 0) == 1)
        return 1;
    // The negative answer is kept until the next boot; never through a link.
    int fd = open(VSPACE_HA_NOT_RUNNING, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        fchmod(fd, 0644);
        close(fd);
    }
    return 0;
}
