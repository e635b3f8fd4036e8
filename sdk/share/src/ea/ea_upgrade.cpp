#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "ea_io.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"

namespace {

constexpr size_t kAttrNameMax = 254; // the stream's length byte also counts the NUL

// An older attribute file: neither the appliance's own "KEST..." names nor
// names holding ':'.
bool IsAttrName(const char *szName)
{
    return std::strncmp(szName, "KEST", 4) != 0 && std::strchr(szName, ':') == nullptr;
}

// The listing of the older folder, closed on scope exit.
struct Listing {
    DIR *dir = nullptr;
    ~Listing()
    {
        if (dir) closedir(dir);
    }
};

// Latest access time of the attribute files; files that are not regular
// files (links included) do not count.
time_t LatestAttrTime(DIR *dir)
{
    time_t latest = 0;
    rewinddir(dir);
    while (const char *name = eaNextDirEntry(dir)) {
        struct stat st;
        if (!IsAttrName(name) || fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (st.st_atime > latest) latest = st.st_atime;
    }
    return latest;
}

// Access time of a companion that may become the stream file: it must be one
// (the magic alone made any client file the stream file). 0 otherwise. The
// time is taken before the checks read the file and move it.
time_t CompanionTime(const char *szPath, int parentFd, const std::string &adName)
{
    struct stat before, st;
    if (fstatat(parentFd, adName.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || KESTEACheckAdFile(szPath) != 0)
        return 0;
    int fd = eaat::OpenRegularAt(parentFd, adName.c_str(), &st);
    if (fd < 0) return 0;
    eaat::Fd guard(fd);
    if (st.st_ino != before.st_ino || st.st_dev != before.st_dev) return 0;
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_READ);
    if (eas == nullptr) return 0;
    KESTEASClose(eas);
    return before.st_atime;
}

// Growable value buffer.
struct ValueBuf {
    char *p = nullptr;
    size_t cap = 0;
    ~ValueBuf() { std::free(p); }
    bool Reserve(size_t n)
    {
        if (n <= cap) return true;
        char *q = static_cast<char *>(std::malloc(n));
        if (q == nullptr) return false;
        std::free(p);
        p = q;
        cap = n;
        return true;
    }
};

// One attribute file into the stream being built; it stays until the stream
// is whole.
void ConvertAttr(KESTEAS *eas, int folderFd, const char *szPath, const char *szName, ValueBuf *buf)
{
    char attrPath[4096];
    if (KESTEAPath(0, szPath, szName, attrPath, sizeof attrPath) != 0) {
        syslog(LOG_ERR, "%s:%d cannot EAPath[%s][%s] KestErr=[0x%04X %s:%d]", KLIB_SRC, __LINE__, szPath, szName,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return;
    }
    struct stat st;
    if (fstatat(folderFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        KLIB_ERR(ERR_CHILD_FAILED);
        return;
    }
    // A link named "comment" pointing at /etc/shadow must not be read as root.
    int fd = eaat::OpenRegularAt(folderFd, szName, &st);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return;
    }
    eaat::Fd file(fd);
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX || !buf->Reserve(static_cast<size_t>(st.st_size) + 1)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (eaio::PreadFull(fd, buf->p, size, 0) != size) {
        KLIB_ERR(ERR_READ_FAILED);
        return;
    }
    if (KESTEASWrite(eas, szName, buf->p, static_cast<uint32_t>(size), 0, KESTEAS_WRITE_REPLACE) < 0) {
        syslog(LOG_ERR, "%s:%d KESTEASWrite error, KestErr=[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return;
    }
}

// The name a whole new stream file has while the attribute files it holds
// are removed: the record that the conversion is to be finished, not begun.
std::string WholeName(const char *szStreamName)
{
    return std::string(".") + szStreamName + ".whole";
}

// Finishes a conversion from its whole stream file: the attribute files whose
// values it holds removed, then the file given its name. A stream file that
// came meanwhile wins: the whole one goes and the attribute files stay.
// 0, 1 or -1.
int FinishWhole(int eaDirFd, const char *szFolderName, const char *szStreamName)
{
    const std::string whole = WholeName(szStreamName);
    if (eaat::ExistsAt(eaDirFd, szStreamName)) {
        unlinkat(eaDirFd, whole.c_str(), 0);
        return 1;
    }
    struct stat st;
    int fd = eaat::OpenRegularAt(eaDirFd, whole.c_str(), &st);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    eaat::Fd file(fd);
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_READ);
    if (eas == nullptr) return -1;
    Listing older;
    int dfd = eaat::OpenDirAt(eaDirFd, szFolderName);
    if (dfd >= 0 && (older.dir = fdopendir(dfd)) == nullptr) close(dfd);
    while (older.dir != nullptr) {
        const char *name = eaNextDirEntry(older.dir);
        if (name == nullptr) break;
        if (IsAttrName(name) && EASSearch(eas, name) >= 0) unlinkat(dirfd(older.dir), name, 0);
    }
    KESTEASClose(eas);
    if (eaat::PublishAt(eaDirFd, whole.c_str(), szStreamName) != 0) {
        if (errno == EEXIST) {
            unlinkat(eaDirFd, whole.c_str(), 0);
            return 1;
        }
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    fsync(eaDirFd);
    return 0;
}

// Step 6: a new stream file from the attribute files, written whole under a
// temporary name (one a killed call left goes first) and kept as the whole
// file before any attribute file goes. 0, 1 or -1.
int BuildStream(int eaDirFd, const char *szPath, const char *szFolderName, const char *szStreamName, DIR *dir)
{
    if (eaat::ExistsAt(eaDirFd, szStreamName)) return 1;
    std::string tmp;
    int fd = eaat::CreateTempAt(eaDirFd, szStreamName, &tmp, O_RDWR);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    eaat::Fd stream(fd);
    fchmod(fd, 0777); // working files are the connected users' too
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_WRITE);
    if (eas == nullptr) {
        unlinkat(eaDirFd, tmp.c_str(), 0);
        return -1;
    }
    ValueBuf buf;
    rewinddir(dir);
    while (const char *name = eaNextDirEntry(dir)) {
        if (!IsAttrName(name)) continue;
        if (std::strlen(name) > kAttrNameMax) {
            syslog(LOG_ERR, "%s:%d attribute name too long, skipped [%s]", KLIB_SRC, __LINE__, name);
            continue;
        }
        // eaNextDirEntry's buffer is reused by nobody inside: safe to pass on.
        ConvertAttr(eas, dirfd(dir), szPath, name, &buf);
    }
    const bool torn = eas->torn != 0;
    KESTEASClose(eas);
    if (torn || fsync(fd) != 0 || renameat(eaDirFd, tmp.c_str(), eaDirFd, WholeName(szStreamName).c_str()) != 0) {
        unlinkat(eaDirFd, tmp.c_str(), 0);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    fsync(eaDirFd);
    stream.Reset();
    return FinishWhole(eaDirFd, szFolderName, szStreamName);
}

// Step 5: the companion becomes the stream file as it is. 0, 1 or -1.
int AdoptCompanion(const char *szPath, int parentFd, const char *szAdName, eaat::Fd *eaDir, const char *szStreamName)
{
    char eaDirPath[4096];
    if (KESTEADirPath(1, szPath, eaDirPath, sizeof eaDirPath) != 0 || KESTEAMkdir(0, eaDirPath) != 0) return -1;
    if (eaDir->get() < 0) eaDir->Reset(eaat::OpenDirAt(parentFd, KESTEA_DIR_NAME));
    if (eaDir->get() < 0 || kfile::RenameNoReplaceAt(parentFd, szAdName, eaDir->get(), szStreamName) != 0) {
        if (eaDir->get() >= 0 && errno == EEXIST) return 1;
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}

} // namespace

int KESTEAUpgrade(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    char streamPath[4096], folderPath[4096], adPath[4096];
    if (KESTEAPath(1, szPath, KESTEA_SUFFIX_STREAM, streamPath, sizeof streamPath) != 0 ||
        KESTEADirPath(0, szPath, folderPath, sizeof folderPath) != 0)
        return -1;
    const char *streamName = eaat::BaseName(streamPath);
    eaat::Fd parent, eaDir;
    std::string name;
    unsigned err = 0;
    if (int rc = eaat::OpenParentForUpgrade(szPath, &parent, &name, &err)) {
        if (rc < 0) KLIB_ERR(err);
        return rc;
    }
    eaDir.Reset(eaat::OpenDirAt(parent.get(), KESTEA_DIR_NAME));
    // A conversion killed once its stream file was whole is finished first.
    if (eaDir.get() >= 0 && eaat::ExistsAt(eaDir.get(), WholeName(streamName).c_str())) {
        int rc = FinishWhole(eaDir.get(), name.c_str(), streamName);
        if (rc >= 0 && eaat::RemoveDirIfEmptyAt(eaDir.get(), name.c_str()) != 0) {
            KLIB_ERR(ERR_REMOVE_FAILED);
            rc = -1;
        }
        return rc;
    }
    if (eaDir.get() >= 0 && eaat::ExistsAt(eaDir.get(), streamName)) {
        // An older folder a conversion killed before its last step left empty.
        eaat::RemoveDirIfEmptyAt(eaDir.get(), name.c_str());
        return 1;
    }

    // The older folder; a link in its place is no folder of ours.
    Listing older;
    if (eaDir.get() >= 0) {
        int fd = eaat::OpenDirAt(eaDir.get(), name.c_str());
        if (fd >= 0 && (older.dir = fdopendir(fd)) == nullptr) close(fd);
    }
    const time_t attrTime = older.dir ? LatestAttrTime(older.dir) : 0;

    // A name too long for a companion has none.
    time_t adTime = 0;
    std::string adName = "._" + name;
    if (KESTEAAdPath(szPath, adPath, sizeof adPath) == 0) {
        adTime = CompanionTime(adPath, parent.get(), adName);
    } else if (KLIBCErrGet() != ERR_NAME_TOO_LONG) {
        return -1;
    }

    int result = 2;
    if (attrTime == 0 && adTime == 0) {
        result = 2;
    } else if (adTime >= attrTime) {
        result = AdoptCompanion(szPath, parent.get(), adName.c_str(), &eaDir, streamName);
    } else {
        result = BuildStream(eaDir.get(), szPath, name.c_str(), streamName, older.dir);
    }
    if (older.dir != nullptr) {
        closedir(older.dir);
        older.dir = nullptr;
        if (eaat::RemoveDirIfEmptyAt(eaDir.get(), name.c_str()) != 0) {
            KLIB_ERR(ERR_REMOVE_FAILED);
            result = -1;
        }
    }
    return result;
}
