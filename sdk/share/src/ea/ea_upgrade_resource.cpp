#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "ea_io.h"
#include "kest/byteorder.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"

namespace {

constexpr uint32_t kIdFinderInfo = 9;
constexpr uint32_t kIdAfpFileInfo = 14;
constexpr uint16_t kAfpHidden = 0x1;
constexpr uint16_t kAfpReadOnly = 0x20;
constexpr uint16_t kFinderHidden = 0x4000;

struct ResFlags {
    bool hidden = false;
    bool readOnly = false;
};

// The Mac hidden and read-only flags of a resource working file. 0 or the
// error code that ends the flag step.
unsigned ReadResFlags(int fd, ResFlags *flags)
{
    uint8_t head[26];
    if (eaio::PreadFull(fd, head, sizeof head, 0) != sizeof head) return ERR_READ_FAILED;
    if (load_be32(head + 4) != KESTEAS_AD_VERSION) return ERR_BAD_FORMAT;
    uint64_t finderAt = 0, afpAt = 0;
    bool finder = false, afp = false;
    const unsigned count = load_be16(head + 24);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t d[12];
        if (eaio::PreadFull(fd, d, sizeof d, sizeof head + 12ull * i) != sizeof d) return ERR_READ_FAILED;
        if (load_be32(d) == kIdFinderInfo) {
            finder = true;
            finderAt = uint64_t{load_be32(d + 4)} + 8;
        } else if (load_be32(d) == kIdAfpFileInfo) {
            afp = true;
            afpAt = uint64_t{load_be32(d + 4)} + 2;
        }
    }
    if (!finder && !afp) return ERR_BAD_FORMAT;
    uint8_t b[2];
    if (afp) {
        if (eaio::PreadFull(fd, b, sizeof b, afpAt) != sizeof b) return ERR_READ_FAILED;
        flags->hidden = load_be16(b) & kAfpHidden;
        flags->readOnly = load_be16(b) & kAfpReadOnly;
    }
    if (finder) {
        if (eaio::PreadFull(fd, b, sizeof b, finderAt) != sizeof b) return ERR_READ_FAILED;
        if (load_be16(b) & kFinderHidden) flags->hidden = true;
    }
    return 0;
}

// Carries the flags onto the main file. A link in its place is left alone:
// root's chmod must not reach the file it points at.
void ApplyResFlags(int parentFd, const std::string &name, const char *szPath, ResFlags flags)
{
    int fd;
    do {
        fd = openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d failed to open %s, reason=%m.", KLIB_SRC, __LINE__, szPath);
        return;
    }
    eaat::Fd main(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    if (!(st.st_mode & 0222)) flags.readOnly = true;
    uint32_t attr = 0;
    if (KPlatSmbAttrGetFd(fd, &attr, nullptr) == 0 && (attr & KPLAT_SMB_HIDDEN)) flags.hidden = true;
    // Not read-only leaves the mode alone: setting 0222 made a 0644 file 0666.
    if (flags.readOnly && fchmod(fd, st.st_mode & 07555) != 0)
        syslog(LOG_ERR, "%s:%d chmod %s failed, reason=%m.", KLIB_SRC, __LINE__, szPath);
    KPlatSmbHiddenSet(szPath, flags.hidden ? KPLAT_SMB_HIDDEN_SET : KPLAT_SMB_HIDDEN_CLEAR);
}

} // namespace

int eaUpgradeResource(const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    char oldPath[4096], newPath[4096];
    if (KESTEAPath(0, szPath, KESTEA_SUFFIX_OLD_RESOURCE, oldPath, sizeof oldPath) != 0 ||
        KESTEAPath(1, szPath, KESTEA_SUFFIX_RESOURCE, newPath, sizeof newPath) != 0)
        return -1;
    const char *newName = eaat::BaseName(newPath);

    eaat::Fd parent, eaDir, entryDir;
    std::string name;
    unsigned err = 0;
    if (int rc = eaat::OpenParentForUpgrade(szPath, &parent, &name, &err)) {
        if (rc < 0) KLIB_ERR(err);
        return rc;
    }
    eaDir.Reset(eaat::OpenDirAt(parent.get(), KESTEA_DIR_NAME));
    if (eaDir.get() < 0) return 2;
    entryDir.Reset(eaat::OpenDirAt(eaDir.get(), name.c_str()));
    if (eaat::ExistsAt(eaDir.get(), newName)) {
        // A move the old kernel's fallback left half-way (two names of one
        // file, or the old one parked) is finished by the same move again;
        // any other file at the old name stays.
        if (entryDir.get() >= 0) {
            kfile::RenameNoReplaceAt(entryDir.get(), KESTEA_SUFFIX_OLD_RESOURCE, eaDir.get(), newName);
            entryDir.Reset();
            eaat::RemoveDirIfEmptyAt(eaDir.get(), name.c_str());
        }
        return 1;
    }
    struct stat st;
    // Only a real file moves in: a link would later be read as root.
    if (entryDir.get() < 0 || fstatat(entryDir.get(), KESTEA_SUFFIX_OLD_RESOURCE, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return 2;
    if (kfile::RenameNoReplaceAt(entryDir.get(), KESTEA_SUFFIX_OLD_RESOURCE, eaDir.get(), newName) != 0) {
        if (errno == EEXIST) return 1;
        KLIB_ERR(ERR_RENAME_FAILED);
        return -1;
    }

    // The flags are a courtesy: a resource file that does not carry them
    // readably still counts as converted.
    int fd = eaat::OpenRegularAt(eaDir.get(), newName, &st);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
    } else {
        eaat::Fd res(fd);
        ResFlags flags;
        if (unsigned e = ReadResFlags(fd, &flags)) {
            KLIB_ERR(e);
        } else {
            ApplyResFlags(parent.get(), name, szPath, flags);
        }
    }
    entryDir.Reset();
    if (eaat::RemoveDirIfEmptyAt(eaDir.get(), name.c_str()) != 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    return 0;
}
