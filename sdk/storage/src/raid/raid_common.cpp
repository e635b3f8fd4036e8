/*
 * Small helpers shared by the RAID sources: they turn md paths and level numbers into the
 * library's terms, map a failed md request to a library error, and read /proc texts.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"

#include "raid_internal.h"

namespace kraid {

// "/dev/md3" gives 3; a null path is refused here, so callers need not test it first.
bool MdNumberParse(const char *szPath, int *pN)
{
    return szPath != nullptr && sscanf(szPath, "/dev/md%d", pN) == 1;
}

// Level 4, for example, has no bit: the result is 0 and false, and callers decide whether that is
// fatal.
bool LevelBitOf(int mdLevel, uint32_t *pBit)
{
    switch (mdLevel) {
    case -1: *pBit = RAID_LEVEL_LINEAR; return true;
    case 0: *pBit = RAID_LEVEL_RAID0; return true;
    case 1: *pBit = RAID_LEVEL_RAID1; return true;
    case 5: *pBit = RAID_LEVEL_RAID5; return true;
    case 6: *pBit = RAID_LEVEL_RAID6; return true;
    case 10: *pBit = RAID_LEVEL_RAID10; return true;
    default: *pBit = 0; return false;
    }
}

int MdRequestFailed(const char *szSrc, int line, const char *szWhat)
{
    // errno must still be that of the failed request, so call this directly after it.
    if (errno == ENODEV) {
        KLIBCErrSet(ERR_NO_DEVICE, szSrc, line);
        return -1;
    }
    syslog(LOG_DEBUG, "%s:%d %s, errno=%m", szSrc, line, szWhat);
    KLIBCErrSet(ERR_UNKNOWN, szSrc, line);
    return -1;
}

bool ProcTextRead(const char *szPath, std::string *pText)
{
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Cleared after the open, so a file that cannot be opened leaves the caller's text as it was.
    pText->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && pText->size() < (1u << 20))
        pText->append(buf, size_t(n));
    close(fd);
    return true;
}

}  // namespace kraid
