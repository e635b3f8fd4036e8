#include <cstring>
#include <syslog.h>
#include <vector>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"
#include "updt_flash_internal.h"
#include "updt_unfinished_internal.h"

using namespace updt_boot;

namespace {

// The file on the partition is a regular file holding exactly the saved bytes.
bool HoldsSaved(const std::string &saved, const std::string &onBoot)
{
    PlainFd a(UPDTOpenRegular(saved.c_str()));
    PlainFd b(UPDTOpenRegular(onBoot.c_str()));
    struct stat sa, sb;
    if (a.get() < 0 || b.get() < 0 || fstat(a.get(), &sa) != 0 || fstat(b.get(), &sb) != 0 ||
        sa.st_size != sb.st_size)
        return false;
    std::vector<char> x(65536), y(65536);
    for (;;) {
        const ssize_t n = ReadFull(a.get(), x.data(), x.size(), false);
        if (n < 0 || ReadFull(b.get(), y.data(), y.size(), false) != n || memcmp(x.data(), y.data(), size_t(n)) != 0)
            return false;
        if (n == 0)
            return true;
    }
}

// Puts one file of the boot partition back as this run's backup has it. Files
// the install added go in the first pass, so their room serves the copies of
// the second.
bool PutBack(const char *szName, int saved, bool fCopyPass)
{
    if (saved == UPDT_BOOT_NONE_INSTALLED) {
        // With what a killed copy may have left beside it.
        unlink((OnBoot(szName) + ".new").c_str());
        return fCopyPass || unlink(OnBoot(szName).c_str()) == 0 || errno == ENOENT;
    }
    if (!fCopyPass)
        return true;
    if (saved != UPDT_BOOT_SAVED)
        return false;
    // Still as saved (the install stopped before it, or put it back already):
    // nothing to write, so no room is needed for a copy beside it.
    if (HoldsSaved(InBackup(szName), OnBoot(szName))) {
        unlink((OnBoot(szName) + ".new").c_str());
        // A rewrite of the list killed before its rename left its temporary
        // beside it: opening the list for a rewrite clears that.
        if (strcmp(szName, CKSUM_LIST_NAME) == 0) {
            kfile::FileRewrite rw;
            rw.Open(OnBoot(szName).c_str());
        }
        return true;
    }
    // The list through its own rewrite, which also clears what a killed one left.
    std::string list;
    if (strcmp(szName, CKSUM_LIST_NAME) == 0)
        return ReadWhole(InBackup(szName), &list) && WriteList(list);
    return ReplaceFile(InBackup(szName), OnBoot(szName));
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
    // The partition holds the original images again: the run is no longer unfinished.
    if (result == 0 && !updt_unfinished::Clear(UPDT_BOOT_BACKUP_DIR)) {
        syslog(LOG_ERR, "%s(%d): fail to clear the unfinished mark [%m]", "KESTBootRestoreImages", __LINE__);
        result = -1;
    }
    return result;
}
