/*
 * Walks the FIS directory on a device entry by entry, up to the first one that starts with 0xFF,
 * and returns how many it passed. Callers run it twice: without a buffer to learn the byte size,
 * then with a buffer of that size. Failures after the argument check also record a cause for the
 * installer's message.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>

#include "updt_check_internal.h"
#include "updt_flash_internal.h"

// Why the directory could not be had, for the installer's line.
static void BlameDirectory(const char *szPath, const char *szWhat, int err)
{
    updt_check::SetFault(UPDT_ERR_PART_INFO,
                         updt_check::WithErrno(std::string("the FIS directory on ") + szPath + " " + szWhat, err));
}

int KESTMTDGetPartitionInfo(const char *szPath, void *pBuf, int cbBuf, int *pcbSize)
{
    // A null buffer must come with size 0 and a real one with a positive size; other pairs are
    // refused.
    if (szPath == nullptr || pcbSize == nullptr || (pBuf != nullptr && cbBuf < 1) ||
        (pBuf == nullptr && cbBuf != 0)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    MtdFd fd(KPlatMtdOpen(szPath, O_RDONLY));
    if (fd.get() < 0) {
        BlameDirectory(szPath, "cannot be opened", errno);
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    unsigned char entry[UPDT_FIS_ENTRY_SIZE];
    int count = 0;
    for (;;) {
        // Lets the code below tell a read error from a device that simply ends, which leaves errno
        // at 0.
        errno = 0;
        if (KPlatMtdRead(fd.get(), entry, sizeof entry) != ssize_t(sizeof entry)) {
            BlameDirectory(szPath, errno != 0 ? "cannot be read" : "ends before its last entry", errno);
            syslog(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__, szPath, errno);
            return -1;
        }
        // Erased flash reads as 0xFF, so this is the first unused slot. It is neither counted nor
        // copied, and a buffer of exactly the counted size is enough.
        if (entry[0] == 0xFF)
            break;
        // The end offset if this entry is taken: with count 2 it is three entry sizes. Widening to
        // 64 bits lets the INT_MAX test work before the int size could overflow.
        int64_t end = (int64_t(count) + 1) * UPDT_FIS_ENTRY_SIZE;
        if ((pBuf != nullptr && end > cbBuf) || end > INT_MAX) {
            BlameDirectory(szPath, "has more entries than its buffer holds", 0);
            syslog(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
            return -1;
        }
        if (pBuf != nullptr)
            memcpy(static_cast<unsigned char *>(pBuf) + size_t(count) * UPDT_FIS_ENTRY_SIZE, entry, sizeof entry);
        ++count;
    }
    *pcbSize = count * UPDT_FIS_ENTRY_SIZE;
    return count;
}
