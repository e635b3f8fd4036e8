/*
 * Moves an entry's working files to its new name, then notifies listeners under both names; FAT
 * and NTFS are handed to eaRenameAppleDouble.
 */
#include <syslog.h>

#include "ea_notify.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"

int KESTEARename(const char *szOldPath, const char *szNewPath, int fsType, const KESTEANOTIFY *pNotify)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szOldPath) || !KLIB_ARG_OK(KLIB_NULL != szNewPath)) {
        return -1;
    }
    if (fsType == -1 && (fsType = KESTGetFSType(szNewPath, 1)) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to detect FileSystem type. Need ABSOLUTE PATH.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (fsType == KESTEA_FS_FAT || fsType == KESTEA_FS_NTFS) return eaRenameAppleDouble(szOldPath, szNewPath, pNotify);
    // Each call gives 0 or -1 and all three run, so the sum goes from 0 to -3: two failures return
    // -2. The file forms go first, so their upgrade step runs while the old name's folder is still
    // in place.
    int sum = eaRenameForm(1, szOldPath, szNewPath, KESTEA_SUFFIX_RESOURCE);
    sum += eaRenameForm(1, szOldPath, szNewPath, KESTEA_SUFFIX_STREAM);
    sum += eaRenameForm(0, szOldPath, szNewPath, nullptr);
    if (eanotify::WantsMedia(pNotify)) eanotify::Media(pNotify, szNewPath, szOldPath, eanotify::kMediaRenamed);
    if (eanotify::WantsFindex(pNotify)) eanotify::Findex(pNotify, szNewPath, szOldPath, eanotify::kFindexRenamed);
    KESTEAArchiveBitSet(szNewPath);
    return sum;
}
