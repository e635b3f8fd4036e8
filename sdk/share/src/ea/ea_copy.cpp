#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "ea_notify.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/fs.h"

namespace {

constexpr mode_t kWorkingMode = 0777;
constexpr int kGoOn = 1; // a step's result that lets the operation go on

bool IsAdVolume(int fsType)
{
    return fsType == KESTEA_FS_FAT || fsType == KESTEA_FS_NTFS;
}

// An entry's folder (opened here when first needed, or the caller's open
// one) and its @eaDir, opened without following a link.
struct CopySide {
    struct Folder {
        eaat::Fd own;
        int borrowed = -1;
        int get() const { return borrowed >= 0 ? borrowed : own.get(); }
    } parent;
    std::string dir, name;
    bool located = false;
    eaat::Fd eaDir;
    bool eaDirOpened = false;
    // The folder and name of szPath, nothing opened yet. False with EINVAL.
    bool Locate(const char *szPath)
    {
        if (!located) located = eaat::SplitParent(szPath, &dir, &name);
        return located;
    }
    // The folder, opened when first asked for; -1 with errno.
    int Parent()
    {
        if (parent.get() < 0 && located) parent.own.Reset(eaat::OpenFolder(dir));
        return parent.get();
    }
    bool Open(const char *szPath)
    {
        if (!Locate(szPath) || Parent() < 0) return false;
        OpenEaDir();
        return true;
    }
    // @eaDir through the open folder, else by its path (the folder is then
    // not opened at all when nothing else needs it).
    void OpenEaDir()
    {
        if (parent.get() >= 0) {
            eaDir.Reset(eaat::OpenDirAt(parent.get(), KESTEA_DIR_NAME));
        } else {
            int fd;
            do {
                fd = open(((dir == "/" ? "" : dir) + "/" + KESTEA_DIR_NAME).c_str(), eaat::kDirFlags);
            } while (fd < 0 && errno == EINTR);
            eaDir.Reset(fd);
        }
        eaDirOpened = true;
    }
    // The caller's open folder of szPath (a path without a trailing '/');
    // @eaDir is opened when it is needed.
    void Adopt(int folderFd, const char *szPath)
    {
        parent.borrowed = folderFd;
        name = eaat::BaseName(szPath);
        located = true;
    }
};

// The "._" path; kGoOn, 0 (a name too long for a companion ends the
// operation) or -1.
int CompanionPath(const char *szPath, char (&out)[4096])
{
    if (KESTEAAdPath(szPath, out, sizeof out) == 0) return kGoOn;
    if (KLIBCErrGet() == ERR_NAME_TOO_LONG) {
        syslog(LOG_ERR, "%s:%d filename too long: [%s].", KLIB_SRC, __LINE__, szPath);
        return 0;
    }
    return -1;
}

// After a move, the source's copy is gone only once the destination has it.
void DropMovedCompanion(const CopySide &src)
{
    if (unlinkat(src.parent.get(), ("._" + src.name).c_str(), 0) != 0 && errno != ENOENT) KLIB_ERR(ERR_CHILD_FAILED);
}

// Both sides keep "._" companions.
int CarryCompanion(const char *szSrc, const char *szDst, bool move)
{
    char srcAd[4096], dstAd[4096];
    int rc = CompanionPath(szSrc, srcAd);
    if (rc == kGoOn) rc = CompanionPath(szDst, dstAd);
    if (rc != kGoOn) return rc;
    CopySide src, dst;
    if (!src.Open(szSrc) || !dst.Open(szDst)) return -1;
    const char *from = eaat::BaseName(srcAd), *to = eaat::BaseName(dstAd);
    if (move) {
        rc = eaat::MoveFileAt(src.parent.get(), from, dst.parent.get(), to, kWorkingMode);
        if (rc > 0) KLIB_ERR(ERR_CHILD_FAILED);
    } else {
        rc = eaat::CopyFileAt(src.parent.get(), from, dst.parent.get(), to, kWorkingMode);
    }
    // A missing companion is nothing to carry.
    if (rc < 0 && errno != ENOENT) syslog(LOG_ERR, "%s:%d(%s) Failed to cp -f %s.\n", KLIB_SRC, __LINE__, "KESTEACopy", srcAd);
    return kGoOn;
}

// The source's companion becomes the destination's resource working file.
int CompanionToWorkingFile(const char *szSrc, const char *szDst, bool move)
{
    char srcAd[4096], dstRes[4096], dir[4096];
    int rc = CompanionPath(szSrc, srcAd);
    if (rc != kGoOn) return rc;
    if (KESTEAPath(1, szDst, KESTEA_SUFFIX_RESOURCE, dstRes, sizeof dstRes) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate path.[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    if (eaCopyDstDirPrepare(1, szDst, dir, sizeof dir) != 0) return -1;
    if ((rc = EACopyAdoubleV2(srcAd, dstRes, KESTEA_AD_FROM_COMPANION)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy %s to %s, reason = %d.\n", KLIB_SRC, __LINE__, srcAd, dstRes, rc);
        return -1;
    }
    CopySide src;
    if (move && src.Open(szSrc)) DropMovedCompanion(src);
    return kGoOn;
}

// The source's resource working file becomes the destination's companion;
// only the Finder info and the resource fork reach such a volume.
int WorkingFileToCompanion(const char *szSrc, const char *szDst, bool move, bool withFolder)
{
    int up = KESTEAUpgradeBySuffix(szSrc, KESTEA_SUFFIX_RESOURCE);
    if (up == 2) return 0;
    if (up < 0) {
        syslog(LOG_ERR, "%s:%d Fail to upgrade %s. KestErr=[0x%04X %s:%d]", KLIB_SRC, __LINE__, szSrc, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    char srcRes[4096], dstAd[4096], dstFat[4096];
    if (KESTEAPath(1, szSrc, KESTEA_SUFFIX_RESOURCE, srcRes, sizeof srcRes) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to generate path of %s.", KLIB_SRC, __LINE__, szSrc);
        return -1;
    }
    int rc = CompanionPath(szDst, dstAd);
    if (rc != kGoOn) return rc;
    if (KESTCopyStrReplaceFatReservedChar(dstAd, dstFat, sizeof dstFat) != 0) return -1;
    if ((rc = EACopyAdoubleV2(srcRes, dstFat, KESTEA_AD_TO_COMPANION)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy %s to %s, reason = %d.", KLIB_SRC, __LINE__, srcRes, dstFat, rc);
        return -1;
    }
    CopySide src;
    if (!move || !src.Open(szSrc) || src.eaDir.get() < 0) return kGoOn;
    char streamPath[4096];
    if (KESTEAPath(1, szSrc, KESTEA_SUFFIX_STREAM, streamPath, sizeof streamPath) == 0)
        unlinkat(src.eaDir.get(), eaat::BaseName(streamPath), 0);
    if (!withFolder && eaat::RemoveTreeAt(src.eaDir.get(), src.name.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s/@eaDir/%s. %m", KLIB_SRC, __LINE__, szSrc, src.name.c_str());
    unlinkat(src.eaDir.get(), eaat::BaseName(srcRes), 0);
    return kGoOn;
}

// The destination's @eaDir, made when missing (and refused when it is no
// real folder, as eaCopyDstDirPrepare has it). False after the log line.
bool DstEaDirReady(const char *szDst, const char *szSrcPath, CopySide &dst)
{
    if (dst.Locate(szDst)) {
        dst.OpenEaDir();
        if (dst.eaDir.get() >= 0) return true;
    }
    char dir[4096];
    if (eaCopyDstDirPrepare(1, szDst, dir, sizeof dir) == 0 && dst.Locate(szDst)) {
        dst.OpenEaDir();
        if (dst.eaDir.get() >= 0) return true;
    }
    syslog(LOG_ERR, "%s:%d Failed to cp -f %s.", KLIB_SRC, __LINE__, szSrcPath);
    return false;
}

// Both sides keep @eaDir working files: the resource fork, then the stream.
// Each side's folders are opened once for both files; the destination's stay
// open in dst for the caller.
void CarryWorkingFiles(const char *szSrc, const char *szDst, bool move, CopySide &src, CopySide &dst)
{
    bool dstReady = false;
    if (!src.Locate(szSrc)) return;
    src.OpenEaDir();
    // Without @eaDir the folder itself is looked at (a companion there).
    if (src.eaDir.get() < 0 && src.Parent() < 0) return;
    for (const char *suffix : {KESTEA_SUFFIX_RESOURCE, KESTEA_SUFFIX_STREAM}) {
        char srcPath[4096], dstPath[4096];
        if (KESTEAPath(1, szSrc, suffix, srcPath, sizeof srcPath) != 0 ||
            KESTEAPath(1, szDst, suffix, dstPath, sizeof dstPath) != 0)
            continue;
        const char *from = eaat::BaseName(srcPath), *to = eaat::BaseName(dstPath);
        // A current-format file needs no conversion: the upgrade would answer 1.
        // Without @eaDir only a companion can become a stream file.
        if (src.eaDir.get() < 0 && (std::strcmp(suffix, KESTEA_SUFFIX_STREAM) != 0 ||
                                    !eaat::ExistsAt(src.Parent(), ("._" + src.name).c_str())))
            continue;
        // A copy opens the file at once: only a missing one is looked for
        // in the older forms.
        struct stat st;
        eaat::Fd in(!move && src.eaDir.get() >= 0 ? eaat::OpenRegularAt(src.eaDir.get(), from, &st) : -1);
        const bool there = in.get() >= 0 || (src.eaDir.get() >= 0 && (move ? eaat::ExistsAt(src.eaDir.get(), from)
                                                                             : errno != ENOENT));
        if (!there) {
            int up = KESTEAUpgradeBySuffix(szSrc, suffix);
            if (up != 0 && up != 1) continue;
            if (src.eaDir.get() < 0 && src.Parent() >= 0) src.OpenEaDir();
            if (!move && src.eaDir.get() >= 0) in.Reset(eaat::OpenRegularAt(src.eaDir.get(), from, &st));
        }
        if (!dstReady && !(dstReady = DstEaDirReady(szDst, srcPath, dst))) continue;
        if (src.eaDir.get() < 0) {
            syslog(LOG_ERR, "%s:%d Failed to cp -f %s.", KLIB_SRC, __LINE__, srcPath);
            continue;
        }
        int rc = move            ? eaat::MoveFileAt(src.eaDir.get(), from, dst.eaDir.get(), to, kWorkingMode)
                 : in.get() >= 0 ? eaat::CopyOpenFileAt(in.get(), st, dst.eaDir.get(), to, kWorkingMode)
                                 : -1;
        if (rc < 0) syslog(LOG_ERR, "%s:%d Failed to cp -f %s.", KLIB_SRC, __LINE__, srcPath);
    }
}

// The entry's own working folder, file by file. kGoOn, or -1 when the
// destination's folder cannot be prepared (the source's stays).
int CarryFolder(const char *szSrc, const char *szDst, bool move, CopySide &src)
{
    struct stat st;
    if (!src.Locate(szSrc)) return kGoOn;
    if (!src.eaDirOpened) src.OpenEaDir();
    if (src.eaDir.get() < 0 || fstatat(src.eaDir.get(), src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return kGoOn;
    eaat::Fd srcFolder(eaat::OpenDirAt(src.eaDir.get(), src.name.c_str()));
    if (srcFolder.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to opendir %s/@eaDir/%s, reason = %s.", KLIB_SRC, __LINE__, szSrc,
               src.name.c_str(), strerror(errno));
        return kGoOn;
    }
    char dstFolderPath[4096];
    if (eaCopyDstDirPrepare(0, szDst, dstFolderPath, sizeof dstFolderPath) != 0) return -1;
    eaat::Fd dstFolder(open(dstFolderPath, eaat::kDirFlags));
    DIR *dir = fdopendir(srcFolder.get());
    if (dstFolder.get() < 0 || dir == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to opendir %s, reason = %s.", KLIB_SRC, __LINE__, dstFolderPath, strerror(errno));
        if (dir != nullptr) closedir(dir);
        return kGoOn;
    }
    srcFolder.release(); // the listing owns it now
    bool carried = true;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool regular = e->d_type == DT_REG;
        // Listings without types are examined: no working file is dropped.
        if (e->d_type == DT_UNKNOWN)
            regular = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        if (!regular) {
            if (move) eaat::RemoveTreeAt(dirfd(dir), e->d_name);
            continue;
        }
        int rc = move ? eaat::MoveFileAt(dirfd(dir), e->d_name, dstFolder.get(), e->d_name, kWorkingMode)
                      : eaat::CopyFileAt(dirfd(dir), e->d_name, dstFolder.get(), e->d_name, kWorkingMode);
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d Failed to cp -f %s. %m", KLIB_SRC, __LINE__, e->d_name);
            carried = false;
        }
    }
    closedir(dir);
    if (!move || !carried) return kGoOn;
    if (eaat::RemoveTreeAt(src.eaDir.get(), src.name.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to rm -rf %s/@eaDir/%s. %m", KLIB_SRC, __LINE__, szSrc, src.name.c_str());
    char folderPath[4096];
    if (KESTEADirPath(0, szSrc, folderPath, sizeof folderPath) == 0) EARemoveEADir(folderPath);
    return kGoOn;
}

void Notify(const KESTEANOTIFY *n, const char *szSrc, const char *szDst, bool move)
{
    if (move) {
        if (eanotify::WantsMedia(n)) eanotify::Media(n, szDst, szSrc, eanotify::kMediaRenamed);
        if (eanotify::WantsFindex(n)) {
            eanotify::Findex(n, szSrc, nullptr, eanotify::kFindexDeletedEntry);
            eanotify::Findex(n, szDst, nullptr, eanotify::kFindexAdded);
        }
        return;
    }
    struct stat st;
    if (eanotify::WantsMedia(n)) {
        const bool isDir = stat(szDst, &st) == 0 && S_ISDIR(st.st_mode);
        eanotify::Media(n, szDst, nullptr, isDir ? eanotify::kMediaAddedFolder : eanotify::kMediaAddedFile);
    }
    if (eanotify::WantsFindex(n)) eanotify::Findex(n, szDst, nullptr, eanotify::kFindexAdded);
}

// A type code, looked up when -1. False after the log line.
bool ResolveType(const char *szPath, int *fsType)
{
    if (*fsType != -1) return true;
    if ((*fsType = KESTGetFSType(szPath, 1)) >= 0) return true;
    syslog(LOG_ERR, "%s:%d(%s) Failed to get fs type of %s.\n", KLIB_SRC, __LINE__, "KESTEACopy", szPath);
    return false;
}

// The folder part of a path ("/" for an entry below the root); false without one.
bool FolderOf(const char *szPath, std::string *dir)
{
    const char *slash = std::strrchr(szPath, '/');
    if (slash == nullptr) return false;
    *dir = slash == szPath ? std::string("/") : std::string(szPath, size_t(slash - szPath));
    return true;
}

} // namespace

int eaat::CopyAt(const char *szSrc, const char *szDst, int move, int withFolder, int srcFsType, int dstFsType,
                 int toFindex, int toMediaIndex, int srcFolderFd, int dstFolderFd, bool archived, bool srcBare)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szSrc) || !KLIB_ARG_OK(KLIB_NULL != szDst)) {
        return -1;
    }
    // A moved source is gone already: its folder answers for it (the lookup
    // would answer for the current folder instead).
    std::string srcDir, dstDir;
    struct stat st;
    if (srcFsType == -1 &&
        !ResolveType(lstat(szSrc, &st) != 0 && FolderOf(szSrc, &srcDir) ? srcDir.c_str() : szSrc, &srcFsType))
        return -1;
    if (dstFsType == -1) {
        if (!FolderOf(szDst, &dstDir)) {
            syslog(LOG_ERR, "%s:%d(%s) Failed to strrchr '/' of %s, reason=%s.\n", KLIB_SRC, __LINE__, "KESTEACopy",
                   szDst, strerror(ENOENT));
            return -1;
        }
        if (!ResolveType(dstDir.c_str(), &dstFsType)) return -1;
    }
    const bool srcAd = IsAdVolume(srcFsType), dstAd = IsAdVolume(dstFsType);
    int rc = kGoOn;
    CopySide src, dst; // opened by the steps that use them twice
    // The caller's open folders stand for the paths' only where they name
    // the same entries (no trailing '/').
    const size_t srcLen = std::strlen(szSrc), dstLen = std::strlen(szDst);
    if (srcFolderFd >= 0 && srcLen > 0 && szSrc[srcLen - 1] != '/' && std::strchr(szSrc, '/') != nullptr)
        src.Adopt(srcFolderFd, szSrc);
    if (dstFolderFd >= 0 && dstLen > 0 && szDst[dstLen - 1] != '/' && std::strchr(szDst, '/') != nullptr)
        dst.Adopt(dstFolderFd, szDst);
    if (srcAd && dstAd) {
        rc = CarryCompanion(szSrc, szDst, move);
    } else if (srcAd) {
        rc = CompanionToWorkingFile(szSrc, szDst, move);
    } else if (dstAd) {
        rc = WorkingFileToCompanion(szSrc, szDst, move, withFolder);
    } else if (!srcBare) {
        CarryWorkingFiles(szSrc, szDst, move, src, dst);
    }
    if (rc != kGoOn) return rc;

    const KESTEANOTIFY notify = {toFindex, toMediaIndex};
    if (((!srcAd && !dstAd) || withFolder) && !srcBare) {
        if (CarryFolder(szSrc, szDst, move, src) != kGoOn) {
            // The source keeps what could not be carried; the entry itself moved.
            if (move) Notify(&notify, szSrc, szDst, true);
            return -1;
        }
    }
    if (move && !srcAd) {
        char folderPath[4096];
        if (KESTEADirPath(0, szSrc, folderPath, sizeof folderPath) == 0) EARemoveEADir(folderPath);
    }
    Notify(&notify, szSrc, szDst, move);
    if (archived) return 0;
    // Through the destination's folder where it is open already.
    if (dst.parent.get() >= 0 && dstLen > 0 && szDst[dstLen - 1] != '/')
        eaat::ArchiveBitSetAt(dst.parent.get(), dst.name.c_str());
    else
        KESTEAArchiveBitSet(szDst);
    return 0;
}

int KESTEACopy(const char *szSrc, const char *szDst, int move, int withFolder, int srcFsType, int dstFsType,
               int toFindex, int toMediaIndex)
{
    return eaat::CopyAt(szSrc, szDst, move, withFolder, srcFsType, dstFsType, toFindex, toMediaIndex, -1, -1);
}
