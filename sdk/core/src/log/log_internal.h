// Pieces the event-log sources share: the class table, positioned reads and
// writes of the big-endian header and records, the writer's lock, and the
// engines that take a path (the fuzz target drives those directly).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/byteorder.h"
#include "kest/log.h"
#include "kest/plat_time.h"

namespace kestlog {

struct ClassInfo {
    const char *fileKey;
    const char *defaultFile;
    const char *sizeKey;
    int defaultMax;
    const char *tag;  // syslog forwarding tag
};

// Index = log class; class 4 (current connections) has no file.
inline constexpr ClassInfo kClasses[9] = {
    {nullptr, nullptr, nullptr, 0, ""},
    {"syslogfile", "/var/log/kestsys.log", "syslogfilesize_MAX", 131072, "System"},
    {"manlogfile", "/var/log/kestman1.log", "manlogfilesize_MAX", 65536, "System"},
    {"connlogfile", "/var/log/kestconn.log", "connlogfilesize_MAX", 65536, "Connection"},
    {nullptr, nullptr, nullptr, 0, "CurrentConnection"},
    {"bkplogfile", "/var/log/kestbackup.log", "bkplogfilesize_MAX", 65536, "Backup"},
    {"copylogfile", "/var/log/kestcopy.log", "copylogfilesize_MAX", 65536, "UsbCopy"},
    {"netbkplogfile", "/var/log/kestnetbkp.log", "netbkplogfilesize_MAX", 65536, "NetworkBackup"},
    {"surlogfile", "/var/log/kestsur.log", "surlogfilesize_MAX", 65536, ""},
};

inline constexpr uint32_t kHeader = KEST_LOG_HEADER_SIZE;
inline constexpr uint32_t kFixed = KEST_LOG_RECORD_FIXED;

// Sets the file-creation mask for one scope and puts the caller's back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t old_;
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A read that fails unless the whole count was read.
inline bool ReadAt(int fd, uint64_t off, void *buf, size_t n)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(off));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
        off += uint64_t(r);
    }
    return true;
}

// Positions the descriptor and writes through KESTLogWriteByte; true when all went out.
inline bool WriteAt(int fd, uint64_t off, const void *buf, size_t n)
{
    if (lseek(fd, off_t(off), SEEK_SET) == off_t(-1))
        return false;
    return KESTLogWriteByte(fd, buf, n) == ssize_t(n);
}

inline bool ReadU32(int fd, uint64_t off, uint32_t *v)
{
    uint8_t b[4];
    if (!ReadAt(fd, off, b, 4))
        return false;
    *v = load_be32(b);
    return true;
}

// The 16-bit length at off; false when it cannot be read whole.
inline bool ReadLen(int fd, uint64_t off, uint32_t *len)
{
    uint8_t b[2];
    if (!ReadAt(fd, off, b, 2))
        return false;
    *len = load_be16(b);
    return true;
}

// The head goes out first and is then synced.
inline bool StoreHead(int fd, uint32_t head)
{
    uint8_t b[4];
    store_be32(b, head);
    if (!WriteAt(fd, 8, b, 4) || fsync(fd) != 0) {
        syslog(LOG_ERR, "sdk/kestlog1: line 160");
        return false;
    }
    return true;
}

// Records are synced before the tail points past them.
inline bool StoreTail(int fd, uint32_t tail)
{
    uint8_t b[4];
    store_be32(b, tail);
    if (fsync(fd) != 0 || !WriteAt(fd, 12, b, 4)) {
        syslog(LOG_ERR, "sdk/kestlog1: line 138");
        return false;
    }
    return true;
}

// Takes the exclusive lock without blocking for good: retries with growing pauses
// (1 ms doubling up to 100 ms) until ten seconds of pauses were asked for, so a
// short hold by another writer costs milliseconds while a stuck holder makes us
// give up instead of writing unlocked.
inline bool LockExclusive(int fd)
{
    unsigned long pause = 1000, waited = 0;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited >= 10000000UL)
            return false;
        KPlatUSleep(pause);
        waited += pause;
        pause = pause * 2 > 100000UL ? 100000UL : pause * 2;
    }
}

// After the lock is held: true when fd is still the file at path. A trim replaces
// the log by rename, and a lock on the old file guards nothing.
inline bool SameFile(int fd, const char *path)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Ends the record sequence at off: an end marker where the maximum leaves room for
// it, else the file is cut there (the end of the file ends the sequence as well).
// Called where no record lives past off, so a file longer than the maximum
// is cut back to it.
inline bool EndMarker(int fd, uint32_t off, int64_t maxSize)
{
    if (int64_t(off) + 2 <= maxSize) {
        static const uint8_t zero[2] = {0, 0};
        struct stat st;
        return WriteAt(fd, off, zero, 2) &&
               (fstat(fd, &st) != 0 || st.st_size <= maxSize || ftruncate(fd, off_t(maxSize)) == 0);
    }
    return ftruncate(fd, off_t(off)) == 0;
}

// The short name of the running program.
inline const char *ProgramName()
{
    const char *name = program_invocation_name ? program_invocation_name : "";
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// A text with its control characters (line breaks and tabs among them) as
// \xNN: a text from outside can neither break a line of the dump or of a
// forwarded message nor a field of the dump. A backslash that would read as
// the start of such an escape (before an x, or last, where the event text
// goes on) is \x5C, so every \x shown is one; other bytes stay as they are
// (a domain user's DOMAIN\name too).
inline std::string Escaped(const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F || (*p == '\\' && (p[1] == 'x' || p[1] == '\0'))) {
            out += "\\x";
            out += hex[*p >> 4];
            out += hex[*p & 0xF];
        } else {
            out += char(*p);
        }
    }
    return out;
}

// A language code names a folder of event texts: only the appliance's languages.
bool LanguageOk(const char *lang);

// The record writer. texts: program, user, arguments 1 to 4 (none NULL).
int RecordWrite(const char *path, int64_t maxSize, int level, uint32_t eventId, time_t when,
                const char *const texts[6]);

// Shortens the log at path by at least excess bytes of its oldest records.
// The caller holds the log's lock on lockedFd (the open log).
int Trim(int lockedFd, const char *path, int64_t excess);

// The dump engine; textsDir holds one folder of event texts per language.
int DumpFile(const char *logPath, const char *outPath, const char *lang, const char *textsDir);

// The event's text with its arguments in place (heap, freed with free()), or NULL.
char *EventText(uint32_t eventId, const char *lang, const char *const args[4], const char *textsDir);
// Texts in process-wide buffers, overwritten by the next call.
const char *LevelText(int level, const char *lang, const char *textsDir);
const char *TimeText(time_t t);
// Drops the process-wide cache of event texts.
void EventCacheFree();

}  // namespace kestlog
