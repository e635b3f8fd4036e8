/*
 * Moves one form of an entry's working files from the old name's @eaDir to the new name's. The old
 * side is opened as it is, while the new side's @eaDir is made if needed. Both renames work
 * between the two open directories, and afterwards the old @eaDir is removed if that left it
 * empty.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

namespace {

// The entry's folder and its @eaDir, opened; the @eaDir made when asked.
struct RenameSide {
    // Both descriptors are needed: eaDir for the rename, parent to remove @eaDir itself
    // afterwards.
    eaat::Fd parent, eaDir;
    std::string name;
};

bool OpenRenameSide(const char *szPath, bool make, RenameSide *side)
{
    if (!eaat::OpenParent(szPath, &side->parent, &side->name)) return false;
    if (make) {
        // The 0 makes only @eaDir and not its parent; one that is already there counts as success.
        char eaDirPath[4096];
        if (KESTEADirPath(1, szPath, eaDirPath, sizeof eaDirPath) != 0 || KESTEAMkdir(0, eaDirPath) != 0)
            return false;
    }
    side->eaDir.Reset(eaat::OpenDirAt(side->parent.get(), KESTEA_DIR_NAME));
    return side->eaDir.get() >= 0;
}

int RenameFileForm(const char *szOldPath, const char *szNewPath, const char *szSuffix)
{
    int up = KESTEAUpgradeBySuffix(szOldPath, szSuffix);
    // A 2 ends the call as a success with nothing moved.
    if (up == 2) return 0;
    if (up < 0) return -1;
    char oldPath[4096], newPath[4096];
    if (KESTEAPath(1, szOldPath, szSuffix, oldPath, sizeof oldPath) != 0 ||
        KESTEAPath(1, szNewPath, szSuffix, newPath, sizeof newPath) != 0)
        return -1;
    RenameSide from, to;
    // The old side is opened first, so a missing source does not leave a new, empty @eaDir at the
    // destination.
    if (!OpenRenameSide(szOldPath, false, &from) || !OpenRenameSide(szNewPath, true, &to)) {
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    // Replaces what is at the new name (a link itself, never its target).
    if (renameat(from.eaDir.get(), eaat::BaseName(oldPath), to.eaDir.get(), eaat::BaseName(newPath)) != 0) {
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    // Within one folder both sides share the @eaDir, which now holds the renamed file, so this
    // fails and leaves it.
    unlinkat(from.parent.get(), KESTEA_DIR_NAME, AT_REMOVEDIR);
    return 0;
}

int RenameFolderForm(const char *szOldPath, const char *szNewPath)
{
    RenameSide from, to;
    struct stat oldSt, newSt;
    // Without an old @eaDir there is no folder to move, which is no error.
    if (!OpenRenameSide(szOldPath, false, &from)) return 0;
    if (fstatat(from.eaDir.get(), from.name.c_str(), &oldSt, AT_SYMLINK_NOFOLLOW) != 0) {
        // Moved already (by a call killed before its last step): an @eaDir
        // left empty goes as the call would have removed it.
        unlinkat(from.parent.get(), KESTEA_DIR_NAME, AT_REMOVEDIR);
        return 0;
    }
    if (!S_ISDIR(oldSt.st_mode)) {
        syslog(LOG_ERR, "%s:%d %s/@eaDir/%s is not a working folder, left alone.", KLIB_SRC, __LINE__, szOldPath,
               from.name.c_str());
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    if (!OpenRenameSide(szNewPath, true, &to)) {
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    // A directory cannot be renamed over one that has entries, so the old tree at the new name
    // goes first. If both names lead to the same folder it must stay, or the source itself would
    // be deleted.
    if (fstatat(to.eaDir.get(), to.name.c_str(), &newSt, AT_SYMLINK_NOFOLLOW) == 0 &&
        (newSt.st_dev != oldSt.st_dev || newSt.st_ino != oldSt.st_ino) &&
        eaat::RemoveTreeAt(to.eaDir.get(), to.name.c_str()) != 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    if (renameat(from.eaDir.get(), from.name.c_str(), to.eaDir.get(), to.name.c_str()) != 0) {
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    unlinkat(from.parent.get(), KESTEA_DIR_NAME, AT_REMOVEDIR);
    return 0;
}

} // namespace

int eaRenameForm(int fileForm, const char *szOldPath, const char *szNewPath, const char *szSuffix)
{
    // Only the file form uses a suffix, so the folder form may pass null.
    if (!KLIB_ARG_OK(KLIB_NULL != szOldPath) || !KLIB_ARG_OK(KLIB_NULL != szNewPath) ||
        !KLIB_ARG_OK(!fileForm || KLIB_NULL != szSuffix)) {
        return -1;
    }
    return fileForm ? RenameFileForm(szOldPath, szNewPath, szSuffix) : RenameFolderForm(szOldPath, szNewPath);
}
