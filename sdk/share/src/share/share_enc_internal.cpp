/*
 * Supplies the checks and file steps the share-encryption code builds on: which names and pass
 * phrases may be used, where a key and its backup lie, and how a key file is replaced. A
 * replacement starts with NewTempFile, which leaves an empty, closed file; a writer fills it by
 * path, and SyncRename puts it in place. KeyCopy runs that whole chain itself. BackupOf finds by
 * search what NewBackupName named by time. No state is kept between calls.
 */
#include "share/share_enc_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "kest/err.h"

namespace kshareenc {

bool NameUsable(const char *szName)
{
    if (szName == nullptr || BlKLIBIsShareName(szName) != 1) return false;
    return std::strcmp(szName, ".") != 0 && std::strcmp(szName, "..") != 0;
}

bool PhraseUsable(std::string_view phrase)
{
    // The explicit length 3 keeps the NUL in the searched set; a view made from the bare literal
    // would end before it.
    return phrase.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool CtxPhraseUsable(const KESTSHAREENCCTX *pCtx)
{
    // strnlen gives the full field size when no NUL is found, so a phrase that fills its field is
    // refused.
    const size_t len = strnlen(pCtx->szPassphrase, sizeof pCtx->szPassphrase);
    return len < sizeof pCtx->szPassphrase && PhraseUsable(std::string_view(pCtx->szPassphrase, len));
}

std::string KeyFileOf(const KESTSHAREENCCTX *pCtx)
{
    if (pCtx->szKeyFile[0] != '\0') return std::string(pCtx->szKeyFile, strnlen(pCtx->szKeyFile, sizeof pCtx->szKeyFile));
    return std::string(SZD_SHARE_ENC_KEY) + "/" + pCtx->szName;
}

int KeyDirEnsure(const char *szDir, const char *szFailLog)
{
    struct stat st{};
    if (lstat(szDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A link or a file standing there is not the key folder.
        unlink(szDir);
        if (mkdir(szDir, 0700) != 0 && errno != EEXIST) {
            if (szFailLog != nullptr) syslog(LOG_ERR, szFailLog, KLIB_SRC, __LINE__);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        // After EEXIST something else made the entry, so its type is checked again. This call also
        // refills st, which the owner check below reads.
        if (lstat(szDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (st.st_uid != geteuid()) {
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    if (chmod(szDir, 0700) != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

long long RegularSize(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

std::string NewTempFile(const std::string &dir)
{
    // '@' first: never a share name, never a backup of one.
    std::string tmpl = dir + "/@new.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return "";
    }
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(buf.data());
        KLIB_ERR(ERR_WRITE_FAILED);
        return "";
    }
    close(fd);
    return std::string(buf.data());
}

int SyncRename(const std::string &tmp, const std::string &target)
{
    // The bytes are synced before the name moves; otherwise a crash could leave target naming an
    // incomplete file. A failure removes tmp and leaves target as it was.
    int fd = open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    close(fd);
    if (rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int KeyCopy(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string dir = dst.substr(0, dst.rfind('/'));
    // The temp file lies in dst's own folder because rename cannot cross file systems. For "/k"
    // the part before the slash is empty, so "/" is used.
    std::string tmp = NewTempFile(dir.empty() ? "/" : dir);
    if (tmp.empty()) {
        close(in);
        return -1;
    }
    int out = open(tmp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = out >= 0;
    char buf[4096];
    while (ok) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take only part of the block: if it takes 1000 of 4096 bytes, the next call
        // starts at buf + 1000 with 3096 left.
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
    }
    close(in);
    // close can report a write error that came late, so its failure also fails the copy.
    if (out >= 0 && close(out) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return SyncRename(tmp, dst);
}

std::string NewBackupName(const char *szName)
{
    return std::string(SZD_SHARE_ENC_KEY) + "/" + szName + "@" + std::to_string(long(time(nullptr)));
}

std::string BackupOf(const char *szName)
{
    char entry[512];
    if (EncKeyFileFind(SZD_SHARE_ENC_KEY, szName, entry, sizeof entry) != 1) return "";
    return std::string(SZD_SHARE_ENC_KEY) + "/" + entry;
}

// A mount point as /proc/self/mountinfo writes it: blank, tab, newline and
// backslash as octal escapes.
static std::string MountInfoUnescape(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3') {
            // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A first digit of at most 3
            // keeps octal values within one byte.
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool IsMountPoint(const std::string &path)
{
    FILE *fp = std::fopen("/proc/self/mountinfo", "re");
    if (fp == nullptr) return false;
    bool found = false;
    char *line = nullptr;
    size_t cap = 0;
    while (!found && getline(&line, &cap, fp) > 0) {
        std::string_view rest(line);
        // id, parent, major:minor, root, then the mount point.
        for (int i = 0; i < 4 && !rest.empty(); ++i) {
            // Each pass drops one field: "36 25 8:1 / /mnt/a rw" is left as "/mnt/a rw" after
            // four.
            size_t sp = rest.find(' ');
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        }
        std::string_view point = rest.substr(0, rest.find(' '));
        // The texts must match exactly, so a path with a trailing slash or one leading through a
        // link is not found.
        found = !point.empty() && MountInfoUnescape(point) == path;
    }
    std::free(line);
    std::fclose(fp);
    return found;
}

}  // namespace kshareenc
