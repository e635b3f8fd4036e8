/*
 * Renames the "._" companion of an entry and, once that has worked, the entry's folder form.
 * Notifications are sent in either case, and past the argument check the result is 0 even if
 * nothing was moved.
 */
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ea_at.h"
#include "ea_notify.h"
#include "kest/ea.h"
#include "kest/err.h"

int eaRenameAppleDouble(const char *szOldPath, const char *szNewPath, const KESTEANOTIFY *pNotify)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szOldPath) || !KLIB_ARG_OK(KLIB_NULL != szNewPath)) {
        return -1;
    }
    eaat::Fd oldParent, newParent;
    std::string oldName, newName;
    struct stat oldSt, newSt;
    if (eaat::OpenParent(szOldPath, &oldParent, &oldName) && eaat::OpenParent(szNewPath, &newParent, &newName)) {
        const std::string oldAd = "._" + oldName, newAd = "._" + newName;
        if (fstatat(oldParent.get(), oldAd.c_str(), &oldSt, AT_SYMLINK_NOFOLLOW) == 0) {
            bool clear = true;
            // Equal device and inode mean both names reach the same file, as with a change of
            // letter case on a case-insensitive volume. Unlinking the new name would then destroy
            // the file about to be renamed.
            if (fstatat(newParent.get(), newAd.c_str(), &newSt, AT_SYMLINK_NOFOLLOW) == 0 &&
                (newSt.st_dev != oldSt.st_dev || newSt.st_ino != oldSt.st_ino))
                clear = unlinkat(newParent.get(), newAd.c_str(), 0) == 0;
            if (clear && renameat(oldParent.get(), oldAd.c_str(), newParent.get(), newAd.c_str()) == 0)
                eaRenameForm(0, szOldPath, szNewPath, nullptr);
        }
    }
    if (eanotify::WantsMedia(pNotify)) eanotify::Media(pNotify, szNewPath, szOldPath, eanotify::kMediaRenamed);
    if (eanotify::WantsFindex(pNotify)) eanotify::Findex(pNotify, szNewPath, szOldPath, eanotify::kFindexRenamed);
    return 0;
}
