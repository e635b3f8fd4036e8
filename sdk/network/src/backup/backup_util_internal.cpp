/*
 * Shared helpers for the backup code. One group looks after the backup folder and the lock file in
 * use for the working list: WorkingLockTake readies the folder, then returns a locked descriptor
 * that must go back through WorkingLockRelease. The others check or parse text (process ids, task
 * names, folder paths, nmblookup output) and build quoted command lines.
 */
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "backup_util_internal.h"
#include "kest/proc.h"
#include "kestcore/move_aside.h"

namespace kbkp {

bool BkpDirReady()
{
    // A folder of root's that others could write may hold what they put in
    // it: it goes aside whole.
    struct stat st;
    // Mask 022 picks the group and other write bits: 0777 gives 022 and the folder is moved, 0755
    // gives 0 and it stays. ENOENT means the folder has gone meanwhile, which is just as good.
    if (lstat(kBkpDir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) != 0 &&
        !kfile::MoveAside(kBkpDir, KLIB_SRC, "was not root's own folder") && errno != ENOENT)
        return false;
    // Made or accepted without the name ever being free: a user planting at
    // it as fast as it is freed would otherwise refuse root's call.
    return kfile::RootDirMake(kBkpDir, KLIB_SRC);
}

int WorkingLockTake(bool *pfLockFailed)
{
    *pfLockFailed = false;
    if (!BkpDirReady()) return -1;
    // O_NOFOLLOW refuses a link at this name, and O_CLOEXEC keeps a program started later from
    // inheriting the descriptor and holding the lock on.
    int fd = open(kWorkingLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // Checked on the open descriptor, so the file tested is the very one that gets locked.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        close(fd);
        return -1;
    }
    int rc;
    do {
        // Waits until the current holder lets go; a signal can interrupt the wait, which is then
        // started again.
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *pfLockFailed = true;
        close(fd);
        return -1;
    }
    return fd;
}

// Closes the descriptor even when the unlock fails, so fd must not be used after this call.
bool WorkingLockRelease(int fd)
{
    bool ok = flock(fd, LOCK_UN) == 0;
    close(fd);
    return ok;
}

bool PidKeyAlive(const char *szKey)
{
    if (szKey == nullptr) return false;
    const char *end = szKey + std::strlen(szKey);
    long pid = 0;
    auto [p, ec] = std::from_chars(szKey, end, pid, 10);
    // "-1", "0", "+5", " 5" and "5x" name no one process.
    if (ec != std::errc() || p != end || pid <= 0 || pid > INT32_MAX || szKey[0] < '0' || szKey[0] > '9')
        return false;
    return KLIBCProcIsPidAlive(pid_t(pid)) == 1;
}

bool TaskNameValid(const char *szName)
{
    if (szName == nullptr) return false;
    // Reading stops at 251 bytes, enough to tell that a name is over the limit of 250.
    size_t n = strnlen(szName, 251);
    return n >= 1 && n <= 250 && std::strchr(szName, '/') == nullptr && std::strcmp(szName, ".") != 0 &&
           std::strcmp(szName, "..") != 0;
}

// Takes the part between the first and second slash: "/photo/a" gives "photo". Text before the
// first slash is skipped, and "photo" or "//a" gives false with *pName untouched.
bool FolderShareName(std::string_view folder, std::string *pName)
{
    size_t first = folder.find('/');
    if (first == std::string_view::npos) return false;
    std::string_view rest = folder.substr(first + 1);
    std::string_view name = rest.substr(0, rest.find('/'));
    if (name.empty()) return false;
    pName->assign(name);
    return true;
}

// Takes the first word of the first line that starts with a tab: "\tNAS01  <00>" gives "NAS01".
// Lines without the tab are passed over.
bool NmbStatusNameParse(std::string_view out, std::string *pName)
{
    while (!out.empty()) {
        size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        // A last line without a newline leaves out empty, which ends the loop.
        out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        if (line.empty() || line[0] != '\t') continue;
        size_t b = line.find_first_not_of(" \t\r\v\f", 1);
        if (b == std::string_view::npos) continue;
        size_t e = line.find_first_of(" \t\r\v\f", b);
        std::string_view word = line.substr(b, e == std::string_view::npos ? e : e - b);
        // Keeps at most 16 characters of the word.
        pName->assign(word.substr(0, 16));
        return true;
    }
    return false;
}

namespace {

// Codes 7 to 13 include tab, newline and carriage return.
bool IsCmdControl(unsigned char c) { return c >= 7 && c <= 13; }

}  // namespace

// Fills a command template in which only %s and %% are allowed, putting each argument in double
// quotes. It returns -1 on a control character, another specifier or a full buffer; the buffer
// then holds a cut-off command that must not be run.
int CmdFormat(char *szBuf, int cbBuf, const char *szFormat, CmdArgs &args)
{
    if (szBuf == nullptr || szFormat == nullptr || cbBuf < 1) return -1;
    std::memset(szBuf, 0, size_t(cbBuf));
    // One byte is held back, so the zeroed buffer always ends in a NUL.
    const size_t room = size_t(cbBuf) - 1;
    size_t n = 0;
    // Every character written goes through here; false once the buffer is full.
    auto put = [&](char c) {
        if (n >= room) return false;
        szBuf[n++] = c;
        return true;
    };
    for (const char *p = szFormat; *p != '\0'; ++p) {
        if (IsCmdControl(static_cast<unsigned char>(*p))) return -1;
        if (*p != '%') {
            if (!put(*p)) return -1;
            continue;
        }
        ++p;
        if (*p == '%') {
            if (!put('%')) return -1;
            continue;
        }
        // A lone % at the end of the format lands on the NUL and is refused here, before the loop
        // could step past it.
        if (*p != 's') return -1;
        const char *arg = args.Next();
        // A null or empty argument adds nothing, not even a pair of quotes.
        if (arg == nullptr || *arg == '\0') continue;
        if (!put('"')) return -1;
        for (const char *a = arg; *a != '\0'; ++a) {
            if (IsCmdControl(static_cast<unsigned char>(*a))) return -1;
            // These four stay special to a shell inside double quotes, so each gets a backslash:
            // a$b becomes "a\$b".
            if ((*a == '\\' || *a == '$' || *a == '`' || *a == '"') && !put('\\')) return -1;
            if (!put(*a)) return -1;
        }
        if (!put('"')) return -1;
    }
    return 0;
}

}  // namespace kbkp
