#include <cstring>
#include <syslog.h>

#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"
#include "updt_unfinished_internal.h"

using namespace updt_boot;

namespace {

// kestb@ckup, for root alone: it holds the boot images.
bool MakeBackupDir()
{
    const std::string dir = updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return chmod(dir.c_str(), 0700) == 0;
}

// Why the backup failed, for the installer's line.
void BlameBackup(const std::string &what, int err)
{
    updt_check::SetFault(UPDT_ERR_BACKUP, updt_check::WithErrno(what, err));
}

// "<name>.none" in the backup: the partition had no such file.
std::string NoneMark(const char *szName)
{
    return InBackup(szName) + ".none";
}

// Saves one file of the boot partition: UPDT_BOOT_SAVED, UPDT_BOOT_NONE_INSTALLED
// when the partition has none (noted in the backup), or UPDT_BOOT_NOT_SAVED.
int Save(const char *szName)
{
    const std::string backup = InBackup(szName);
    // A file of an earlier run must not pass for this run's.
    for (const std::string &old : {backup, NoneMark(szName)})
        if (unlink(old.c_str()) != 0 && errno != ENOENT)
            return UPDT_BOOT_NOT_SAVED;
    struct stat st;
    if (lstat(OnBoot(szName).c_str(), &st) != 0 && errno == ENOENT) {
        int fd = open(NoneMark(szName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return UPDT_BOOT_NOT_SAVED;
        close(fd);
        return UPDT_BOOT_NONE_INSTALLED;
    }
    return CopyFile(OnBoot(szName), backup, 0600) ? UPDT_BOOT_SAVED : UPDT_BOOT_NOT_SAVED;
}

// What a kept backup holds of one file, as Save answered. A file the killed
// run did not save, it did not change either: saved now.
int Kept(const char *szName)
{
    struct stat st;
    if (lstat(InBackup(szName).c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? UPDT_BOOT_SAVED : UPDT_BOOT_NOT_SAVED;
    if (lstat(NoneMark(szName).c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? UPDT_BOOT_NONE_INSTALLED : UPDT_BOOT_NOT_SAVED;
    return errno == ENOENT ? Save(szName) : UPDT_BOOT_NOT_SAVED;
}

// A missing optional image is simply not saved; one that is there but could
// not be saved would be lost by a restore.
bool Usable(int saved, const UPDTPATCHINFO &row)
{
    return saved == UPDT_BOOT_SAVED || (saved == UPDT_BOOT_NONE_INSTALLED && row.frequired != 1);
}

// The backup of an unfinished earlier run, taken as this run's: what it
// holds of each image to be replaced. false when it lacks a required image.
bool AdoptKept()
{
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        if (row.fneedupdate != 1)
            continue;
        gUpdt.aBootSaved[i] = Kept(row.file);
        if (!Usable(gUpdt.aBootSaved[i], row))
            return false;
    }
    gUpdt.bootListSaved = Kept(CKSUM_LIST_NAME);
    return gUpdt.bootListSaved != UPDT_BOOT_NOT_SAVED;
}

}  // namespace

int KESTBootBackupImages(void)
{
    memset(gUpdt.aBootSaved, 0, sizeof gUpdt.aBootSaved);
    gUpdt.bootListSaved = UPDT_BOOT_NOT_SAVED;
    gUpdt.fBootBaselineKept = 0;
    // A run killed after its backup may have left the partition half written:
    // its backup is the only copy of the original images and is kept as it is.
    if (updt_unfinished::Found(UPDT_BOOT_BACKUP_DIR)) {
        syslog(LOG_ERR, "%s:%d an unfinished run's %s is kept as the baseline", KLIB_SRC, __LINE__,
               UPDT_BOOT_BACKUP_DIR);
        const std::string kept = updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR);
        const bool whole = AdoptKept();
        if (!whole || !updt_unfinished::SyncDir(kept)) {
            if (whole)
                BlameBackup("the backup " + kept + " that an unfinished run left cannot be synced", errno);
            else
                BlameBackup("the backup " + kept + " that an unfinished run left lacks an image", 0);
            syslog(LOG_ERR, "%s:%d fail to backup images. %s lacks an image", KLIB_SRC, __LINE__,
                   UPDT_BOOT_BACKUP_DIR);
            return -1;
        }
        gUpdt.fBootBaselineKept = 1;
        return 0;
    }
    if (!MakeBackupDir()) {
        BlameBackup("the backup folder " + updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR) + " cannot be made", errno);
        syslog(LOG_ERR, "%s:%d fail to create %s.", KLIB_SRC, __LINE__, UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &row = gUpdt.patchInfo[i];
        if (row.fneedupdate != 1)
            continue;
        gUpdt.aBootSaved[i] = Save(row.file);
        if (!Usable(gUpdt.aBootSaved[i], row)) {
            if (gUpdt.aBootSaved[i] == UPDT_BOOT_NONE_INSTALLED)
                BlameBackup("the boot partition has no " + OnBoot(row.file) + " to save", 0);
            else
                BlameBackup(OnBoot(row.file) + " cannot be saved to " + InBackup(row.file), errno);
            syslog(LOG_ERR, "%s:%d fail to backup images. cp -f %s/%s %s/%s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT,
                   row.file, updt_check::UpdateDir(), UPDT_BOOT_BACKUP_DIR);
            return -1;
        }
    }
    gUpdt.bootListSaved = Save(CKSUM_LIST_NAME);
    if (gUpdt.bootListSaved == UPDT_BOOT_NOT_SAVED) {
        BlameBackup(OnBoot(CKSUM_LIST_NAME) + " cannot be saved to " + InBackup(CKSUM_LIST_NAME), errno);
        syslog(LOG_ERR, "%s:%d fail to backup images. cp -f %s/%s %s/%s", KLIB_SRC, __LINE__, UPDT_BOOT_MOUNT,
               CKSUM_LIST_NAME, updt_check::UpdateDir(), UPDT_BOOT_BACKUP_DIR);
        return -1;
    }
    // Whole and on disk: from here on the partition may change.
    if (!updt_unfinished::Mark(UPDT_BOOT_BACKUP_DIR)) {
        BlameBackup("the backup in " + updt_check::InUpdateDir(UPDT_BOOT_BACKUP_DIR) + " cannot be marked unfinished",
                    errno);
        syslog(LOG_ERR, "%s:%d fail to mark the run unfinished [%m]", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}
