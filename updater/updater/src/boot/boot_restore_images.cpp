#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"

using namespace updt_boot;

namespace {

// Puts one file of the boot partition back as this run's backup has it. Files
// the install added go in the first pass, so their room serves the copies of
// the second.
bool PutBack(const char *szName, int saved, bool fCopyPass)
{
    if (saved == UPDT_BOOT_NONE_INSTALLED)
        return fCopyPass || unlink(OnBoot(szName).c_str()) == 0 || errno == ENOENT;
    if (!fCopyPass)
        return true;
    return saved == UPDT_BOOT_SAVED && CopyFile(InBackup(szName), OnBoot(szName), 0644);
}

}  // namespace

int KESTBootRestoreImages(void)
{
    // Under -g nothing was backed up, so there is nothing of this run to restore.
    if (gUpdt.fGroupUpdate)
        return 0;
    int result = 0;
    for (bool fCopyPass : {false, true}) {
        for (int i = 0; i < gUpdt.patchCount; ++i) {
            // One image that cannot be put back does not keep the others from it.
            if (gUpdt.afBootStarted[i] && !PutBack(gUpdt.patchInfo[i].file, gUpdt.aBootSaved[i], fCopyPass)) {
                syslog(LOG_ERR, "%s(%d): fail to restore images.", "KESTBootRestoreImages", __LINE__);
                result = -1;
            }
        }
        if (gUpdt.fBootListReplaced && !PutBack(CKSUM_LIST_NAME, gUpdt.bootListSaved, fCopyPass)) {
            syslog(LOG_ERR, "%s(%d): fail to restore images.", "KESTBootRestoreImages", __LINE__);
            result = -1;
        }
    }
    return result;
}
