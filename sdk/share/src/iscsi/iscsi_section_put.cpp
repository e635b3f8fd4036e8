// The one section writer and remover of the four iSCSI files.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "iscsi_internal.h"
#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file.h"

namespace {

// One pair per line, indented by a tab; adding and replacing a section share it, so both write the
// same layout.
constexpr const char *kLineFormat = "\t%s=%s\n";

bool Exists(const char *szPath)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // missing.
    return lstat(szPath, &st) == 0;
}

// The target file holds the CHAP secrets: made 0600 by an exclusive create,
// and an existing one that others may read is closed to them.
bool PrepareSecretFile(const char *szPath)
{
    struct stat st;
    if (lstat(szPath, &st) != 0) {
        uint32_t e = kfile::CreateNew(szPath, 0600, {});
        // Another process may create the file between the lstat and this call; that is accepted as
        // long as the file is regular.
        return e == 0 || (e == ERR_EXISTS && KLIBCFileIsRegular(szPath));
    }
    // A symbolic link ends here too, because lstat describes the link itself.
    if (!S_ISREG(st.st_mode))
        return false;
    // The mask covers the group and other bits: mode 0600 gives 0 and is left alone, while 0644
    // gives 044 and is tightened below.
    if ((st.st_mode & 077) == 0)
        return true;
    // O_NOFOLLOW refuses a link put in place since the lstat, and fchmod then acts on the very
    // file that was opened.
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    close(fd);
    return ok;
}

} // namespace

namespace iscsi {

// Adds the section or replaces the one of that name, all under the file's lock. The fill callback
// supplies the pairs and returns false when it cannot set one, which is reported as out of memory.
int PutSection(const char *szSrc, const File &file, const char *szSection,
               const std::function<bool(KLIBSZHASH **ppHash)> &fill)
{
    Lock lock(file.lockId);
    if (!TakeLock(szSrc, file, &lock))
        return -1;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(128);
    if (hash == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc pshHash", szSrc, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Frees the hash on every return below. It keeps the address of the variable, not its value,
    // because later calls receive &hash and may change it.
    struct HashFree {
        KLIBSZHASH **pp;
        ~HashFree() { KLIBCSzHashFree(*pp); }
    } freeHash{&hash};

    bool present = false;
    if (Exists(file.path)) {
        // Read only to learn whether the section has keys. The old pairs are cleared afterwards,
        // so a key that fill does not set is not carried over.
        int n = KLIBCFileGetSection(file.path, szSection, &hash);
        if (n < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get section: %s from %s, errno=0x%X", szSrc, __LINE__, szSection,
                   file.path, KLIBCErrGet());
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        present = n > 0;
        KLIBCSzHashClear(hash);
    }
    if (!fill(&hash)) {
        syslog(LOG_ERR, "%s:%d Failed to alloc pshHash", szSrc, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Done before any pair is written, so the secrets never go into a file that others may read.
    if (file.secret && !PrepareSecretFile(file.path)) {
        syslog(LOG_ERR, "%s:%d Failed to touch %s", szSrc, __LINE__, file.path);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // A header without keys also arrives here, as the read above gave 0. The add then returns 0,
    // and present is set so that the replace below does the work.
    if (!present) {
        if (KLIBCFileTouch(file.path) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to touch %s", szSrc, __LINE__, file.path);
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
        int r = KLIBCFileAddSection(file.path, szSection, hash, kLineFormat);
        if (r == 0) // a header that stands without keys: replace it
            present = true;
        else if (r < 1) {
            syslog(LOG_ERR, "%s:%d Failed to add section: %s from %s, errno=0x%X", szSrc, __LINE__, szSection,
                   file.path, KLIBCErrGet());
            KLIB_ERR(ERR_SYSTEM);
            return -1;
        }
    }
    // Replacing nothing counts as a failure too, since the new pairs would not be in the file.
    if (present && KLIBCFileSetSection(file.path, szSection, nullptr, hash, kLineFormat) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to set section: %s from %s, errno=0x%X", szSrc, __LINE__, szSection,
               file.path, KLIBCErrGet());
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}

// The lock is released on return, so a caller may take another file's lock next without holding
// both.
int DropSection(const char *szSrc, const File &file, const char *szSection)
{
    Lock lock(file.lockId);
    if (!TakeLock(szSrc, file, &lock))
        return -1;
    // Without a file there is nothing to remove, and that is success.
    if (!Exists(file.path))
        return 0;
    if (KLIBCFileRemoveSection(file.path, szSection) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove section: %s from %s, errno=0x%X", szSrc, __LINE__, szSection,
               file.path, KLIBCErrGet());
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}

} // namespace iscsi
