#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"
#include "kestcore/file_rewrite.h"

namespace {

// The first line of a mark that records contents; marks of earlier builds
// (empty, or one line of file states a pair) do not start so.
constexpr std::string_view kMarkHead = "dump-content 1";
// The first line once the dump is being taken back: a settle killed then goes
// on taking it back.
constexpr std::string_view kMarkHeadBack = "dump-content 1 back";

// What a path holds: "-" when nothing, "s<size>:<SHA-256>" for a regular file,
// "t<type bits>" for anything else; "?" when it cannot be read.
std::string Content(const char *szPath)
{
    struct stat st {};
    if (lstat(szPath, &st) != 0) return errno == ENOENT ? "-" : "?";
    char head[48];
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(head, sizeof head, "t%o", unsigned(st.st_mode & S_IFMT));
        return head;
    }
    uint64_t size = 0;
    std::string hex;
    if (!kacct::FileSha256(szPath, &size, &hex)) return "?";
    std::snprintf(head, sizeof head, "s%" PRIu64 ":", size);
    return head + hex;
}

// Where a target's content before the dump is kept while the mark stands: a
// second link of the old file (a copy where links cannot be made).
std::string BackupOf(const char *szTarget)
{
    return std::string(szTarget) + ".dump-old";
}

std::string DirOf(const char *szPath)
{
    const char *slash = std::strrchr(szPath, '/');
    return slash == nullptr ? std::string(".") : std::string(szPath, size_t(slash - szPath));
}

// Keeps the target's content at its backup name; true when there is none to keep.
bool BackupMake(const char *szTarget)
{
    const std::string backup = BackupOf(szTarget);
    struct stat st {};
    if (lstat(szTarget, &st) != 0) return errno == ENOENT;
    // A folder or the like at the name: its rename fails, nothing to keep.
    if (S_ISDIR(st.st_mode)) return true;
    if (link(szTarget, backup.c_str()) == 0) return true;
    // A killed dump's, left after its mark went.
    if (errno == EEXIST && unlink(backup.c_str()) == 0 && link(szTarget, backup.c_str()) == 0) return true;
    if (!S_ISREG(st.st_mode)) return false;
    // No second link here: a copy with the file's owner and mode, whole before
    // it takes the name.
    const std::string tmp = backup + ".tmp";
    unlink(tmp.c_str());
    const int in = open(szTarget, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0 && fchown(out, st.st_uid, st.st_gid) == 0 && fchmod(out, st.st_mode & 07777) == 0;
    static thread_local char buf[65536];
    for (ssize_t got; ok;) {
        got = read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write(out, buf, size_t(got)) == got;
    }
    ok = ok && fsync(out) == 0;
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0) ok = false;
    ok = ok && rename(tmp.c_str(), backup.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

void BackupsDrop(const kacct::DumpPair *pairs, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const std::string backup = BackupOf(pairs[i].target);
        if (unlink(backup.c_str()) != 0 && errno != ENOENT)
            syslog(LOG_ERR, "%s:%d Remove [%s] failed! errno=%d/%m", KLIB_SRC, __LINE__, backup.c_str(), errno);
    }
}

// The recorded contents: each pair's sealed temporary and its target before
// the first rename. False when the mark is not this build's.
bool MarkRead(const char *szMark, size_t n, std::vector<std::string> *pNew, std::vector<std::string> *pOld,
              bool *pfBack)
{
    const int fd = open(szMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buf[1024];
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size < 8192;
    for (ssize_t got; ok && (got = read(fd, buf, sizeof buf)) != 0;) {
        if (got < 0) ok = false;
        else text.append(buf, size_t(got));
    }
    close(fd);
    std::string_view rest = text;
    const size_t headEnd = rest.find('\n');
    ok = ok && headEnd != std::string_view::npos;
    *pfBack = ok && rest.substr(0, headEnd) == kMarkHeadBack;
    ok = ok && (*pfBack || rest.substr(0, headEnd) == kMarkHead);
    if (ok) rest.remove_prefix(headEnd + 1);
    for (size_t i = 0; ok && i < n; ++i) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        const size_t sp = line.find(' ');
        ok = nl != std::string_view::npos && sp != std::string_view::npos && sp > 0 && sp + 1 < line.size();
        if (!ok) break;
        pNew->emplace_back(line.substr(0, sp));
        pOld->emplace_back(line.substr(sp + 1));
        ok = (*pNew)[i][0] == 's' && (*pOld)[i] != "?";
        rest.remove_prefix(nl + 1);
    }
    return ok && rest.empty();
}

// The mark replaced whole (never torn), flushed with its folder.
bool MarkPut(const char *szMark, std::string_view head, const std::vector<std::string> &newC,
             const std::vector<std::string> &oldC)
{
    std::string text(head);
    text += '\n';
    for (size_t i = 0; i < newC.size(); ++i) text += newC[i] + " " + oldC[i] + "\n";
    kfile::FileRewrite rw;
    return rw.BeginReplace(szMark, 0600) == 0 && kfile::Put(rw.Out(), text) && rw.Commit() == 0;
}

void DirsSync(const kacct::DumpPair *pairs, size_t n)
{
    std::vector<std::string> done;
    for (size_t i = 0; i < n; ++i) {
        const std::string dir = DirOf(pairs[i].target);
        bool seen = false;
        for (const std::string &d : done) seen = seen || d == dir;
        if (seen) continue;
        kacct::SyncDir(dir.c_str());
        done.push_back(dir);
    }
}

// Puts the targets the dump replaced back from their backups: the change goes
// whole. The temporaries go first, so that a settle killed half-way can only
// go on taking the dump back. A target changed since the kill is kept
// (logged). False when a target could not be put back (the mark stays).
bool TakeBack(const char *szSrc, const char *szMark, const kacct::DumpPair *pairs, size_t n,
              const std::vector<std::string> &newC, const std::vector<std::string> &oldC, bool fBack)
{
    if (!fBack && !MarkPut(szMark, kMarkHeadBack, newC, oldC)) {
        syslog(LOG_ERR, "%s:%d fail to open file[%s]", szSrc, __LINE__, szMark);
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    for (size_t i = 0; i < n; ++i)
        if (unlink(pairs[i].tmp) != 0 && errno != ENOENT)
            syslog(LOG_ERR, "%s:%d Remove [%s] failed! errno=%d/%m", szSrc, __LINE__, pairs[i].tmp, errno);
    DirsSync(pairs, n);
    bool ok = true;
    for (size_t i = 0; i < n; ++i) {
        const std::string now = Content(pairs[i].target);
        if (now == oldC[i]) continue;
        if (now != newC[i]) {
            syslog(LOG_ERR, "%s:%d [%s] changed since the dump of [%s] was stopped, kept as it is", szSrc, __LINE__,
                   pairs[i].target, szMark);
            continue;
        }
        const std::string backup = BackupOf(pairs[i].target);
        bool back;
        if (oldC[i] == "-")
            back = unlink(pairs[i].target) == 0 || errno == ENOENT;
        else if (Content(backup.c_str()) == oldC[i])
            back = rename(backup.c_str(), pairs[i].target) == 0;
        else {
            syslog(LOG_ERR, "%s:%d the old [%s] of [%s] is gone, the new one kept", szSrc, __LINE__, pairs[i].target,
                   szMark);
            continue;
        }
        if (!back) {
            syslog(LOG_WARNING, "%s:%d put back [%s] failed! errno=%d/%m", szSrc, __LINE__, pairs[i].target, errno);
            ok = false;
        }
    }
    DirsSync(pairs, n);
    if (!ok) KLIB_ERR(ERR_RENAME_FAILED);
    return ok;
}

} // namespace

bool kacct::FileSha256(const char *szPath, uint64_t *pSize, std::string *pHex)
{
    const int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    errno = 0;  // a failure past the open is not the file's absence
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    uint64_t size = 0;
    static thread_local char buf[65536];
    for (ssize_t got; ok;) {
        got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        size += uint64_t(got);
        ok = EVP_DigestUpdate(ctx, buf, size_t(got)) == 1;
    }
    close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned cb = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &cb) == 1 && cb == 32;
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    static const char kHex[] = "0123456789abcdef";
    pHex->clear();
    for (unsigned i = 0; i < cb; ++i) {
        *pHex += kHex[md[i] >> 4];
        *pHex += kHex[md[i] & 15];
    }
    *pSize = size;
    return true;
}

bool kacct::DumpMarkWrite(const char *szMark, const DumpPair *pairs, size_t n)
{
    std::vector<std::string> newC, oldC;
    bool ok = true;
    for (size_t i = 0; ok && i < n; ++i) {
        newC.push_back(Content(pairs[i].tmp));
        oldC.push_back(Content(pairs[i].target));
        ok = newC[i][0] == 's' && oldC[i] != "?";
    }
    // The mark before the kept files, and gone only after them: a kill on
    // either side leaves no kept file without its mark. Until the first
    // rename the targets hold what the mark records, so a take-back needs
    // none of them yet.
    ok = ok && MarkPut(szMark, kMarkHead, newC, oldC);
    for (size_t i = 0; ok && i < n; ++i) ok = BackupMake(pairs[i].target);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d fail to open file[%s]", KLIB_SRC, __LINE__, szMark);
        BackupsDrop(pairs, n);
        DirsSync(pairs, n);
        unlink(szMark);
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    DirsSync(pairs, n);
    return true;
}

void kacct::DumpMarkDone(const char *szMark, const DumpPair *pairs, size_t n)
{
    BackupsDrop(pairs, n);
    DirsSync(pairs, n);
    unlink(szMark);
    SyncDir(DirOf(szMark).c_str());
}

bool kacct::DumpMarkTakeBack(const char *szSrc, const char *szMark, const DumpPair *pairs, size_t n)
{
    ErrKeep keep;
    std::vector<std::string> newC, oldC;
    bool back = false;
    if (!MarkRead(szMark, n, &newC, &oldC, &back)) return false;
    if (!TakeBack(szSrc, szMark, pairs, n, newC, oldC, back)) return false;
    DumpMarkDone(szMark, pairs, n);
    return true;
}

bool kacct::DumpMarkSettle(const char *szSrc, const char *szMark, const DumpPair *pairs, size_t n)
{
    struct stat st {};
    if (lstat(szMark, &st) != 0) return true;
    std::vector<std::string> newC, oldC;
    bool back = false;
    if (!MarkRead(szMark, n, &newC, &oldC, &back)) {
        // An earlier build's mark (empty, or file states): its temporaries
        // were sealed whole before it, and that build renamed the rest.
        syslog(LOG_ERR, "%s:%d a killed dump's mark [%s] records no contents: its files are renamed as its build did",
               szSrc, __LINE__, szMark);
        for (size_t i = 0; i < n; ++i)
            if (rename(pairs[i].tmp, pairs[i].target) != 0 && errno != ENOENT) {
                syslog(LOG_WARNING, "%s:%d rename %s file failed!", szSrc, __LINE__, pairs[i].tmp);
                KLIB_ERR(ERR_RENAME_FAILED);
                return false;
            }
        DumpMarkDone(szMark, pairs, n);
        return true;
    }
    // Finished when each target not yet replaced still holds the content it
    // had, with the sealed temporary beside it; a target already replaced
    // (its temporary gone) stays, edited since or not.
    bool finish = !back;
    std::vector<bool> pending(n, false);
    for (size_t i = 0; finish && i < n; ++i) {
        const std::string now = Content(pairs[i].target);
        const std::string tmp = now == newC[i] ? std::string() : Content(pairs[i].tmp);
        if (now == newC[i] || (tmp == "-" && now != oldC[i])) continue;
        pending[i] = true;
        finish = now == oldC[i] && tmp == newC[i];
    }
    for (size_t i = 0; finish && i < n; ++i)
        if (pending[i] && rename(pairs[i].tmp, pairs[i].target) != 0) {
            syslog(LOG_WARNING, "%s:%d rename %s file failed!", szSrc, __LINE__, pairs[i].tmp);
            finish = false;
        }
    if (!finish) {
        syslog(LOG_ERR, "%s:%d a killed dump's files [%s] cannot be finished: taken back", szSrc, __LINE__, szMark);
        if (!TakeBack(szSrc, szMark, pairs, n, newC, oldC, back)) return false;
    }
    DumpMarkDone(szMark, pairs, n);
    return true;
}
