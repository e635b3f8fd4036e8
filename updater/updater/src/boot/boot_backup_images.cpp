#include <cstring>
#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"

using namespace updt_boot;

namespace {

// kestb@ckup, for root alone: it holds the boot images.
bool MakeBackupDir()
{
    const std::string dir = updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && chmod(dir.c_str(), 0700) == 0;
}

// Saves one file of the boot partition: UPDT_BOOT_SAVED, UPDT_BOOT_NONE_INSTALLED
// when the partition has none, or UPDT_BOOT_NOT_SAVED.
int Save(const char *szName)
{
    const std::string backup = InBackup(szName);
    // A file of an earlier run must not pass for this run's.
    if (unlink(backup.c_str()) != 0 && errno != ENOENT)
        return UPDT_BOOT_NOT_SAVED;
    struct stat st;
    if (lstat(OnBoot(szName).c_str(), &st) != 0 && errno == ENOENT)
        return UPDT_BOOT_NONE_INSTALLED;
    return CopyFile(OnBoot(szName), backup, 0600) ? UPDT_BOOT_SAVED : UPDT_BOOT_NOT_SAVED;
}

}  // namespace

int KESTBootBackupImages(void)
{
    memset(gUpdt.aBootSaved, 0, sizeof gUpdt.aBootSaved);
    gUpdt.bootListSaved = UPDT_BOOT_NOT_SAVED;
    if (!MakeBackupDir()) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", KLIB_SRC, __LINE__, UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        if (row.fneedupdate != 1)
            continue;
        gUpdt.aBootSaved[i] = Save(row.file);
        // A missing optional image is simply not saved.
        if (gUpdt.aBootSaved[i] != UPDT_BOOT_SAVED && row.frequired == 1) {
            syslog(LOG_ERR, "%s:%d fail to backup images. cp -f %s/%s %s/%s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT,
                   row.file, updt_check::UpdateDir(), UPDT_BOOT_BACKUP_DIR);
            return -1;
        }
    }
    gUpdt.bootListSaved = Save(CKSUM_LIST_NAME);
    if (gUpdt.bootListSaved == UPDT_BOOT_NOT_SAVED) {
        syslog(LOG_ERR, "%s:%d fail to backup images. cp -f %s/%s %s/%s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT,
               CKSUM_LIST_NAME, updt_check::UpdateDir(), UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    return 0;
}
