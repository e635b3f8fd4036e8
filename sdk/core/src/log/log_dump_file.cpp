/*
 * Turns a binary log into tab-separated text, one line per record, in stored order. DumpFile opens
 * the output, locks the log, reads the head and tail offsets from its header and lets a Dumper
 * walk the records between them, in two runs when the log has wrapped. The position where the walk
 * stops is then compared with the tail, which is moved if they differ. The lock is held
 * throughout, so the offsets and records stay consistent with writers that take it.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "log_internal.h"

namespace kestlog {
namespace {

// Holds what is the same for the whole dump, plus a buffer that grows to the largest record and is
// reused. It owns only buf; fd and out belong to DumpFile.
struct Dumper {
    int fd;
    FILE *out;
    const char *lang;
    const char *textsDir;
    uint8_t *buf = nullptr;  // one record, its six texts copied behind it with terminators
    size_t cbBuf = 0;

    ~Dumper() { free(buf); }

    // Writes one record (p: n bytes after its length field) as a text line; a record
    // whose lengths overrun it, or whose event has no text, is left out.
    void Format(const uint8_t *p, size_t n, char *texts)
    {
        if (n < kFixed - 2)
            return;
        KESTLOGRECORD r{};
        r.level = load_be16(p);
        r.time = load_be32(p + 2);
        r.cbProgram = load_be16(p + 6);
        r.cbUser = load_be16(p + 8);
        r.eventId = load_be32(p + 10);
        size_t cb[6] = {r.cbProgram, r.cbUser};
        // Six 16-bit lengths cannot overflow size_t, so this sum can be compared with n before any
        // text is copied.
        size_t need = kFixed - 2 + r.cbProgram + r.cbUser;
        for (int i = 0; i < 4; ++i) {
            r.cbArg[i] = load_be16(p + 14 + 2 * i);
            cb[2 + i] = r.cbArg[i];
            need += r.cbArg[i];
        }
        if (need > n)
            return;
        const char *src = reinterpret_cast<const char *>(p + kFixed - 2);
        const char *t[6];
        for (int i = 0; i < 6; ++i) {
            memcpy(texts, src, cb[i]);
            texts[cb[i]] = '\0';
            t[i] = texts;
            texts += cb[i] + 1;
            src += cb[i];
        }
        // safe points into these strings, so they must live until the line is written.
        std::string shown[6];
        const char *safe[6];
        for (int i = 0; i < 6; ++i) {
            shown[i] = Escaped(t[i]);
            safe[i] = shown[i].c_str();
        }
        // The text is freed here on both paths. A record without one is skipped, yet One still
        // returns kOk and the walk goes on.
        char *text = EventText(r.eventId, lang, safe + 2, textsDir);
        if (!text || !*text) {
            char id[9];
            snprintf(id, sizeof id, "%lX", static_cast<unsigned long>(r.eventId));
            syslog(LOG_ERR,
                   "Can not get the log szEvent id = %s, szLang = %s, szArg1 = [%s], szArg2 = [%s], "
                   "szArg3 = [%s], szArg4 = [%s], szSource = %s",
                   id, lang, safe[2], safe[3], safe[4], safe[5], safe[0]);
            free(text);
            return;
        }
        char level[12];
        snprintf(level, sizeof level, "%s", LevelText(r.level & 0xFF, lang, textsDir));
        fprintf(out, "%d\t%s\t%s\t%s\t%s\t%s\n", int(r.level), level, TimeText(time_t(r.time)), safe[0],
                safe[1], text);
        free(text);
    }

    // kEof: no length can be read there; kMarker: a zero length where the sequence
    // may end; kBad: a length below 2; kShort: the record's body is cut off.
    enum Step { kOk, kEof, kMarker, kBad, kShort };

    // Reads the record at *pos and moves *pos past it only on kOk, so after any other result it
    // still marks where reading stopped. errLine is only printed in the syslog message, to tell
    // the calling loops apart.
    Step One(uint64_t *pos, int errLine, bool zeroEnds)
    {
        uint32_t len = 0;
        if (!ReadLen(fd, *pos, &len))
            return kEof;
        if (len == 0 && zeroEnds)
            return kMarker;
        if (len < 2) {
            syslog(LOG_ERR, "Log format error line%d", errLine);
            return kBad;
        }
        // The record fills the first len - 2 bytes and the copied texts start at offset len. For
        // len 100 that makes 206 bytes: the texts take under 98 plus 6 terminators.
        size_t need = 2 * size_t(len) + 6;
        if (cbBuf < need) {
            void *n = realloc(buf, need);
            if (!n)
                return kShort;
            buf = static_cast<uint8_t *>(n);
            cbBuf = need;
        }
        if (!ReadAt(fd, *pos + 2, buf, len - 2))
            return kShort;
        Format(buf, len - 2, reinterpret_cast<char *>(buf + len));
        *pos += len;
        return kOk;
    }
};

}  // namespace

int DumpFile(const char *logPath, const char *outPath, const char *lang, const char *textsDir)
{
    if (!KLIB_ARG_OK(KLIB_NULL != logPath) || !KLIB_ARG_OK(KLIB_NULL != outPath) ||
        !KLIB_ARG_OK(LanguageOk(lang)))
        return -1;
    struct stat st;
    if (!*logPath || stat(logPath, &st) != 0) {
        syslog(LOG_DEBUG, "Tarvenik log file %s not exist", logPath);
        KLIB_ERR(ERR_NOT_EXIST);
        return -1;
    }

    FILE *out = nullptr;
    {
        // With the umask cleared, a new output file gets exactly mode 0600; O_NOFOLLOW refuses a
        // link as its last path component.
        ScopedUmask mask(0);
        int ofd = open(outPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        out = ofd >= 0 ? fdopen(ofd, "w") : nullptr;
        if (!out) {
            int e = errno;
            syslog(LOG_ERR, "output log file open failed [%d].\n", e);
            if (ofd >= 0)
                close(ofd);
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
    }
    // Closes the output on every return below, and with it the descriptor fdopen took over.
    struct OutCloser {
        FILE *f;
        ~OutCloser() { fclose(f); }
    } outCloser{out};

    Fd fd;
    for (int reopen = 0; reopen < 100; ++reopen) {
        fd.reset(open(logPath, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        if (!LockExclusive(fd.get())) {
            syslog(LOG_ERR, "log file lock failed");
            KLIB_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        // The log may have been replaced between the open and the lock; the lock then sits on the
        // old file, so the path is opened again.
        if (SameFile(fd.get(), logPath))
            break;
        fd.reset();
    }
    if (!fd) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }

    char magic[4];
    uint32_t H = 0, T = 0;
    if (!ReadAt(fd.get(), 0, magic, 4) || !ReadU32(fd.get(), 8, &H) || !ReadU32(fd.get(), 12, &T)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (memcmp(magic, KEST_LOG_MAGIC, 4) != 0 || H < kHeader || T < kHeader) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }

    Dumper d{fd.get(), out, lang, textsDir};
    uint64_t pos = H;
    // H is where the oldest record starts and T is the end of the newest. With H equal to T
    // nothing is read; with H 500 and T 200 the walk goes from 500 to the end marker or the end of
    // the file, then from kHeader to 200.
    if (H <= T) {
        if (H < T) {
            uint32_t first = 0;
            if (!ReadLen(fd.get(), H, &first) || first == 0) {
                KLIB_ERR(ERR_BAD_FORMAT);
                return -1;
            }
        }
        while (pos < T && d.One(&pos, 118, false) == Dumper::kOk) {
        }
    } else {
        Dumper::Step s;
        while ((s = d.One(&pos, 153, true)) == Dumper::kOk) {
        }
        // Only a proper end of the first run leads on to the start of the file; a bad or cut-off
        // record ends the walk there.
        if ((s == Dumper::kMarker || s == Dumper::kEof) && T != kHeader) {
            pos = kHeader;
            while (pos < T && d.One(&pos, 193, false) == Dumper::kOk) {
            }
        }
    }

    // OutCloser drops the result of fclose, so write errors are caught here, before the log's tail
    // is touched.
    if (fflush(out) != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // The log ends before the first record that could not be read. The lock is
    // still held, so nothing appended meanwhile is cut off.
    if (pos != T) {
        // fd is read-only, so the tail is stored through a second descriptor. The flock held on fd
        // does not block plain writes, but taking it again on this one would conflict.
        Fd rw(open(logPath, O_RDWR | O_CLOEXEC));
        if (rw && SameFile(rw.get(), logPath))
            StoreTail(rw.get(), uint32_t(pos));
    }
    flock(fd.get(), LOCK_UN);
    return 0;
}

}  // namespace kestlog
