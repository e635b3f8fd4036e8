/*
 * Path form of eaat::ArchiveBitSetAt, with relative paths taken from the working directory.
 */
#include <fcntl.h>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

int KESTEAArchiveBitSet(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    return eaat::ArchiveBitSetAt(AT_FDCWD, szPath);
}
