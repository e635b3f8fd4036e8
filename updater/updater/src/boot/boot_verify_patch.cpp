/*
 * Returns 0 when the mounted boot partition passes its checksum check, or unchecked for a group
 * update, else -1.
 */
#include <syslog.h>

#include "kest/updt_boot.h"
#include "kest/updt_cksum.h"

int KESTBootVerifyPatch(void)
{
    if (gUpdt.fGroupUpdate)
        return 0;
    if (KESTChecksumVerify(UPDT_BOOT_MOUNT) != CKSUM_OK) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}
