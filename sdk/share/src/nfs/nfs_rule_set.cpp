#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/nfs.h"
#include "kest/unicode.h"
#include "keststorage/volume_name.h"
#include "nfs/nfs_internal.h"

namespace {

// lock_exports: the appliance's other writers of /etc/exports take it too.
constexpr unsigned kExportsLockExclusive = 0x206;
constexpr unsigned kExportsLockBits = 0x200;
constexpr int kLockTimeout = 5;

bool ReadAll(int fd, std::string *pText)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        pText->append(buf, size_t(n));
    }
}

int Rewrite(const char *szFile, const char *szPath, const KESTNFSRULELIST *pList)
{
    kfile::FileRewrite rw;
    std::string text;
    uint32_t e = rw.Open(szFile);
    if (e != 0 && rw.Missing()) {
        e = rw.BeginNew(szFile, 0644); // a missing file holds only the new rules
    } else if (e != 0 || !ReadAll(rw.Source(), &text)) {
        syslog(LOG_ERR, "%s:%d %s NOT found, errno=%s", KLIB_SRC, __LINE__, szFile, std::strerror(errno));
        KLIB_ERR(e != 0 ? e : ERR_READ_FAILED);
        return -1;
    } else {
        e = rw.Begin();
    }
    if (e != 0) {
        syslog(LOG_ERR, "%s:%d failed to open %s, errno=%s", KLIB_SRC, __LINE__, szFile, std::strerror(errno));
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    // Other paths' lines are copied byte for byte: options this library does
    // not know (sec=krb5p ...) and lines it cannot read stay as written.
    bool atLineStart = true;
    for (const knfs::Line &l : knfs::SplitLogicalLines(text)) {
        if (!l.path.empty() && KLIBCUnicodeUTF8StrCaseCmp(l.path.c_str(), szPath) == 0) continue;
        kfile::Put(out, l.raw);
        atLineStart = l.raw.back() == '\n';
    }
    if (pList != nullptr && pList->pRule != nullptr) {
        if (!atLineStart) std::fputc('\n', out);
        std::string path = knfs::EscapedPath(pList->path);
        std::fwrite(path.data(), 1, path.size(), out);
        for (const KESTNFSRULE *r = pList->pRule; r != nullptr; r = r->next) {
            KPLAT_EXPORTENT entry;
            knfs::EntryFromRule(*r, &entry);
            NFSEntryWrite(out, &entry);
        }
        std::fputc('\n', out);
    }
    if (std::ferror(out)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    e = rw.Commit();
    if (e != 0) {
        if (e == ERR_RENAME_FAILED || e == ERR_EXISTS)
            syslog(LOG_ERR, "%s:%d failed to rename %s to %s, errno=%s", KLIB_SRC, __LINE__, "the temporary file",
                   szFile, std::strerror(errno));
        KLIB_ERR(e == ERR_EXISTS ? ERR_RENAME_FAILED : e);
        return -1;
    }
    return 0;
}

// The list path as the NFS server will find it, its links followed: a
// folder, or a link on the way, that leads out of the path's volume (to
// /etc, or another volume) would export what it leads to. A part of the path
// not made yet is taken as written; a link to nothing is refused (what it
// names may be made later).
bool PathStaysInItsVolume(const char *szPath)
{
    std::string head = szPath, tail;
    kvol::VolumeName name{};
    if (!kvol::VolumeNameParse(head, &name))
        return false;
    const std::string volume = head.substr(0, name.length);
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved) != nullptr) {
            const std::string found = resolved + tail;
            return found.compare(0, volume.size(), volume) == 0 &&
                   (found.size() == volume.size() || found[volume.size()] == '/');
        }
        struct stat st{};
        if (errno != ENOENT || lstat(head.c_str(), &st) == 0)
            return false;
        if (head.size() <= volume.size())
            return true; // no volume there: nothing to follow
        size_t slash = head.rfind('/');
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
}

} // namespace

int KESTNFSRuleSet(const char *szFile, const char *szPath, const KESTNFSRULELIST *pList)
{
    if (szFile == nullptr || *szFile == '\0' || szPath == nullptr || std::strncmp(szPath, "/volume", 7) != 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The list's path is written as given: it must be a volume's, ended in its field.
    if (pList != nullptr &&
        (strnlen(pList->path, sizeof pList->path) == sizeof pList->path || !NFSRulePathIsVolume(pList->path))) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pList != nullptr && !PathStaysInItsVolume(pList->path)) {
        syslog(LOG_ERR, "%s:%d %s leads out of its volume", KLIB_SRC, __LINE__, pList->path);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A blank, '(' or a line break in a client name would add hosts or options.
    for (const KESTNFSRULE *r = pList != nullptr ? pList->pRule : nullptr; r != nullptr; r = r->next) {
        if (!knfs::ClientIsValid(r->client)) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    if (KLIBCFileLock(kExportsLockExclusive, kLockTimeout) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int ret = Rewrite(szFile, szPath, pList);
    if (KLIBCFileUnlock(kExportsLockBits) != 0 && ret == 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        ret = -1;
    }
    return ret;
}
