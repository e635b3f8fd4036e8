/*
 * Turns a resource file into the short two-entry form (header, two descriptors, 32 bytes of Finder
 * info, resource fork), or copies it byte for byte in the plain modes. The conversion checks the
 * source's header, descriptors and size before it opens the destination, so a rejected source
 * leaves an existing destination as it was. From that open on, Dest removes the destination on any
 * return that comes before Keep(). Results are 0 or a negative code that tells open, read, write
 * and name failures apart.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_io.h"
#include "kest/byteorder.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"
#include "kestcore/file_lines.h"

namespace {

constexpr uint32_t kAdVersion1 = 0x00010000;
// The version sits at byte 4 and the 16-bit entry count at byte 24, so the descriptors begin right
// after it, at 26.
constexpr size_t kHeadSize = 26;
constexpr size_t kBlock = 16384;

// The result for a failed read or write.
int IoResult(int err)
{
    return err == EIO ? -13 : err == ENOSPC || err == EDQUOT ? -9 : -5;
}

int OpenSource(const char *szSrc, struct stat *st)
{
    int fd;
    do {
        // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test below then
        // turns away. O_NOFOLLOW makes a link as the last component fail.
        fd = open(szSrc, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        // Set after close(), which may change errno. It also keeps this case apart from ENOENT,
        // which EACopyAdoubleV2 answers with success.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The destination, removed again unless Keep() is called.
class Dest {
public:
    explicit Dest(const char *szPath) : m_path(szPath) {}
    ~Dest()
    {
        // A destination that could not be opened is not ours to remove; whatever has that name
        // stays.
        if (m_fd < 0) return;
        close(m_fd);
        if (!m_keep) unlink(m_path);
    }
    // Truncated, never through a link. New files get mode (umask applied).
    bool Open(mode_t mode)
    {
        do {
            m_fd = open(m_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (m_fd < 0 && errno == EINTR);
        return m_fd >= 0;
    }
    // Created when missing: *created tells which.
    bool OpenKeepMode(mode_t mode, bool *created)
    {
        // O_EXCL is what tells a new file from an old one. Only EEXIST leads to the second open,
        // which has no O_CREAT and so fails if the file has vanished in between.
        do {
            m_fd = open(m_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (m_fd < 0 && errno == EINTR);
        *created = m_fd >= 0;
        if (m_fd < 0 && errno == EEXIST) {
            do {
                m_fd = open(m_path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            } while (m_fd < 0 && errno == EINTR);
        }
        return m_fd >= 0;
    }
    int fd() const { return m_fd; }
    void Keep() { m_keep = true; }

private:
    // Borrowed: the string must outlive this object, since the destructor unlinks by it.
    const char *m_path;
    int m_fd = -1;
    bool m_keep = false;
};

// The plain copy, in-process: a shell once ran a quote in a file name. 0 or -1.
int PlainCopy(const char *szSrc, const char *szDst)
{
    struct stat st;
    // A missing source is a failure here (-1), unlike in the conversion, and nothing has been
    // created yet.
    kfile::Fd src(OpenSource(szSrc, &st));
    if (src.get() < 0) return -1;
    Dest dst(szDst);
    bool created = false;
    // With 0600 a new file stays closed to other users until fchmod below, which the umask does
    // not affect, sets the final bits.
    if (!dst.OpenKeepMode(0600, &created)) return -1;
    // A new file gets the source's permission bits, an old one keeps its mode.
    if (created && fchmod(dst.fd(), st.st_mode & 0777) != 0) return -1;
    static thread_local char s_buf[65536];
    for (;;) {
        ssize_t n = read(src.get(), s_buf, sizeof s_buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        if (!eaio::WriteFull(dst.fd(), s_buf, static_cast<size_t>(n))) return -1;
    }
    dst.Keep();
    return 0;
}

// Bytes [at, at + len) of src to the destination's current position.
int CopyPiece(int src, const char *szSrc, int dst, const char *szDst, uint64_t at, uint64_t len)
{
    static thread_local char s_buf[kBlock];
    while (len > 0) {
        // A length of 40000 goes over in pieces of 16384, 16384 and 7232 bytes.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(len, kBlock));
        const size_t got = eaio::PreadFull(src, s_buf, want, at);
        if (got != want) {
            // Also a source shorter than its descriptor says: the written
            // descriptor would point past the end of the companion.
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) failed to read %s, cRead=%d, cToRead=%d, reason=%s.\n", KLIB_SRC, __LINE__,
                   "EACopyAdoubleV2", szSrc, static_cast<int>(got), static_cast<int>(want),
                   err ? strerror(err) : "end of file");
            return err == EIO ? -13 : -5;
        }
        if (!eaio::WriteFull(dst, s_buf, want)) {
            int err = errno;
            syslog(LOG_ERR, "%s:%d(%s) failed to write %s, reason=%s.\n", KLIB_SRC, __LINE__, "EACopyAdoubleV2", szDst,
                   strerror(err));
            return IoResult(err);
        }
        at += want;
        len -= want;
    }
    return 0;
}

// True when the source names its Finder info and its resource fork once each:
// the companion's header announces exactly these two.
bool HasBothEntries(const uint8_t *desc, int count)
{
    int finder = 0, fork = 0;
    for (int i = 0; i < count; ++i) {
        // Descriptors are 12 bytes each and big-endian, with the id at 0 and the length at 8. Id 9
        // is the Finder info, id 2 the resource fork.
        uint32_t id = load_be32(desc + 12 * i);
        finder += id == 9;
        fork += id == 2;
    }
    return finder == 1 && fork == 1;
}

// Call it after HasBothEntries: exactly one fork descriptor then exists, and the final 0 is not
// reached.
uint32_t ForkLength(const uint8_t *desc, int count)
{
    for (int i = 0; i < count; ++i)
        if (load_be32(desc + 12 * i) == 2) return load_be32(desc + 12 * i + 8);
    return 0;
}

// Reserved in a companion's name on the volumes that get one.
bool BadCompanionName(const char *szDst, int *result)
{
    const char *slash = std::strrchr(szDst, '/');
    const char *base = slash ? slash + 1 : szDst;
    // The + 2 skips the "._" prefix, so "._Icon\r" gives -32 in any letter case. This test has to
    // come first, because the '\r' would otherwise match the set below and give -33.
    if (std::strlen(base) >= 2 && strcasecmp(base + 2, "Icon\r") == 0) {
        *result = -32;
        return true;
    }
    if (std::strpbrk(base, "\\/:*?\"><|\r\n") != nullptr) {
        *result = -33;
        return true;
    }
    return false;
}

} // namespace

// A result of 0 does not prove that szDst exists: a missing or empty source also gives 0, with the
// destination untouched. The range test on mode needs KESTEA_AD_TO_COMPANION to stay the lowest
// value and KESTEA_AD_PLAIN_COMPANION the highest.
int EACopyAdoubleV2(const char *szSrc, const char *szDst, int mode)
{
    if (szSrc == nullptr || szDst == nullptr || mode < KESTEA_AD_TO_COMPANION || mode > KESTEA_AD_PLAIN_COMPANION)
        return -1;
    int result = 0;
    if ((mode == KESTEA_AD_TO_COMPANION || mode == KESTEA_AD_PLAIN_COMPANION) && BadCompanionName(szDst, &result))
        return result;
    if (mode == KESTEA_AD_PLAIN || mode == KESTEA_AD_PLAIN_COMPANION) return PlainCopy(szSrc, szDst);

    struct stat st;
    kfile::Fd src(OpenSource(szSrc, &st));
    if (src.get() < 0) {
        if (errno == ENOENT) return 0;
        syslog(LOG_ERR, "%s:%d failed to open %s, reason=%s.\n", KLIB_SRC, __LINE__, szSrc, strerror(errno));
        return -2;
    }
    if (st.st_size == 0) return 0;
    uint8_t head[kHeadSize];
    if (eaio::PreadFull(src.get(), head, sizeof head, 0) != sizeof head) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d failed to read %s, reason=%s.\n", KLIB_SRC, __LINE__, szSrc,
               err ? strerror(err) : "end of file");
        return err == EIO ? -13 : -5;
    }
    const uint32_t version = load_be32(head + 4);
    const unsigned entries = load_be16(head + 24);
    int count = 0;
    uint64_t finderAt = 0, forkAt = 0;
    if (version == kAdVersion1) {
        // This version's count is fixed, whatever the header says. The fork follows the Finder
        // info directly: 557 + 32 = 589.
        count = 5;
        finderAt = 557;
        forkAt = 589;
    } else if (version == KESTEAS_AD_VERSION) {
        // Two entries are already the wanted form. Failures on this path come back as -1, without
        // the finer codes.
        if (entries == 2) return PlainCopy(szSrc, szDst);
        // The cap keeps count within desc, which has room for 13 descriptors: 20 announced entries
        // give 13.
        count = static_cast<int>(std::min(entries, 13u));
        finderAt = 653;
        forkAt = 741;
    } else {
        return -1;
    }
    // Only the 13-entry layout has its data at the offsets read below.
    if (count != 5 && count != 13) return -1;
    uint8_t desc[13 * 12];
    if (eaio::PreadFull(src.get(), desc, 12u * count, kHeadSize) != 12u * static_cast<size_t>(count)) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) failed to read %s, reason=%s.\n", KLIB_SRC, __LINE__, "EACopyAdoubleV2", szSrc,
               err ? strerror(err) : "end of file");
        return err == EIO ? -13 : -5;
    }
    if (!HasBothEntries(desc, count)) return -1;
    const uint32_t forkLength = ForkLength(desc, count);
    // The sum is 64-bit and cannot wrap. With version 1 and a fork of 1000 bytes, the source needs
    // at least 589 + 1000 = 1589 bytes. The 82 equals 26 + 2 * 12 + 32, the bytes ahead of the
    // fork in the result, so the fork's end still fits in 32 bits.
    if (static_cast<uint64_t>(st.st_size) < forkAt + forkLength || forkLength > UINT32_MAX - 82u) {
        syslog(LOG_ERR, "%s:%d(%s) failed to read %s, cRead=%d, cToRead=%d, reason=%s.\n", KLIB_SRC, __LINE__,
               "EACopyAdoubleV2", szSrc, static_cast<int>(st.st_size), static_cast<int>(forkAt + forkLength),
               "end of file");
        return -5;
    }

    Dest dst(szDst);
    if (!dst.Open(0777)) {
        syslog(LOG_ERR, "%s:%d(%s) failed to open %s, reason=%s.\n", KLIB_SRC, __LINE__, "EACopyAdoubleV2", szDst,
               strerror(errno));
        return -2;
    }
    uint8_t out[kHeadSize];
    // The rest of the header is carried over from the source; only the version and the entry count
    // are replaced.
    std::memcpy(out, head, sizeof out);
    store_be32(out + 4, KESTEAS_AD_VERSION);
    store_be16(out + 24, 2);
    if (!eaio::WriteFull(dst.fd(), out, sizeof out)) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d(%s) failed to write to %s, reason=%s.\n", KLIB_SRC, __LINE__, "EACopyAdoubleV2", szDst,
               strerror(err));
        return IoResult(err);
    }
    uint32_t written = 0;
    // These three calls write at the destination's current position, so their order is the file's
    // layout. Reads from the source give their own offsets.
    if ((result = eaAdEntriesWrite(dst.fd(), desc, count, &written)) != 0) return result;
    if ((result = CopyPiece(src.get(), szSrc, dst.fd(), szDst, finderAt, 32)) != 0) return result;
    if ((result = CopyPiece(src.get(), szSrc, dst.fd(), szDst, forkAt, forkLength)) != 0) return result;
    // The mode given to open is cut by the umask and does nothing for an existing file, so the
    // bits are set here. It precedes Keep() so that a failure removes the file.
    if (fchmod(dst.fd(), 0777) != 0) return errno == EIO ? -13 : -14;
    dst.Keep();
    return 0;
}
