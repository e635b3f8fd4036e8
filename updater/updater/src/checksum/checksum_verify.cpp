/*
 * Refuses a null or empty directory, then verifies its checksum list without requiring the trailer
 * line.
 */
#include "kest/updt_cksum.h"

int KESTChecksumVerify(const char *szDir)
{
    if (szDir == nullptr || *szDir == '\0')
        return CKSUM_ERR_NO_DIR;
    return KESTChecksumListVerify(szDir, 0);
}
