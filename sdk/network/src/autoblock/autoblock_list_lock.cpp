#include <fcntl.h>
#include <sys/file.h>

#include "autoblock_internal.h"

int KESTAutoBlockListLock(void)
{
    // Never replaced, so every holder locks the same inode; the deny file
    // itself is replaced by each rebuild and cannot carry the lock.
    return kautoblock::OpenLocked(SZF_AUTOBLOCK_DENY_LOCK, O_RDWR | O_CREAT | O_NOFOLLOW, LOCK_EX | LOCK_NB, 0600);
}
