/*
 * Reads text files line by line and picks keys, values and matches out of the lines. An open
 * function yields a descriptor, LineReader cuts its bytes into views of its own buffer, and the
 * helpers below work on those views, copying into a Buf where they need a terminated or changeable
 * text. A view from the reader lasts only until the next read or Rewind, since Fill may move or
 * reallocate the bytes. Running out of memory is reported apart from a plain "no", through an oom
 * flag or an error code.
 */
#include "kestcore/file_lines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "kest/err.h"
#include "kest/str.h"
#include "kest/unicode.h"
#include "../str/string_trim.h"

namespace kfile {

// Keeps capacity strictly above cap, so a terminator fits after cap bytes: with 64 bytes held,
// Reserve(64) grows to 128. When it fails, the old block and its text remain.
bool Buf::Reserve(size_t cap)
{
    if (cap < cap_ && p_) return true;
    size_t want = cap_ ? cap_ : 64;
    while (want <= cap) {
        // Another doubling would wrap around, and the loop would then never get past cap.
        if (want > (SIZE_MAX >> 1)) return false;
        want <<= 1;
    }
    auto *p = static_cast<char *>(std::realloc(p_, want));
    if (!p) return false;
    p_ = p;
    cap_ = want;
    p_[n_] = '\0';
    return true;
}

bool Buf::Assign(std::string_view s)
{
    n_ = 0;
    return Append(s);
}

// The source must not lie in this buffer, because Reserve may move the block before the copy.
bool Buf::Append(std::string_view s)
{
    if (!Reserve(n_ + s.size())) return false;
    if (!s.empty()) std::memcpy(p_ + n_, s.data(), s.size());
    Resize(n_ + s.size());
    return true;
}

// Returns a descriptor for a regular file, or -1 with errno set; a directory gives EISDIR, other
// kinds EINVAL.
int OpenRegular(const char *szPath, int flags)
{
    int fd;
    do {
        // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before its type
        // could be checked. The flag is taken off again once the file proves regular.
        fd = open(szPath, flags | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st{};
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err != 0) {
        close(fd);
        // close may overwrite errno, so the first error is put back for the caller.
        errno = err;
        return -1;
    }
    return fd;
}

int OpenRead(const char *szPath) { return OpenRegular(szPath, O_RDONLY); }

int OpenReadNoLink(const char *szPath) { return OpenRegular(szPath, O_RDONLY | O_NOFOLLOW); }

namespace {
// Small enough that the buffers of a rewrite (this and the output stream's)
// stay on the heap and are reused: larger ones are mapped and unmapped, or the
// heap trimmed, at every call, which costs more than the extra reads.
constexpr size_t kChunk = 32 * 1024;
}

// Reads more bytes after the pending part of the buffer; false at the end or on failure.
bool LineReader::Fill()
{
    if (eof_ || failed_) return false;
    // Moving the pending part to the front leaves scanned_ valid, as it counts from begin_.
    if (begin_ > 0) {
        std::memmove(buf_, buf_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        buf_[end_] = '\0';
    }
    // Grows only when less than 16 KiB is free after the move: 20 KiB of an unfinished line in a
    // 32 KiB buffer leaves 12 KiB, so it doubles to 64 KiB.
    if (cap_ - end_ < kChunk / 2) {
        size_t want = cap_ ? cap_ * 2 : kChunk;
        if (want < cap_ || want < end_ + kChunk / 2) {
            failed_ = oom_ = true;
            return false;
        }
        auto *p = static_cast<char *>(std::realloc(buf_, want));
        if (!p) {
            failed_ = oom_ = true;
            return false;
        }
        buf_ = p;
        cap_ = want;
    }
    for (;;) {
        // One byte is held back for the terminator written after each read.
        ssize_t n = read(fd_, buf_ + end_, cap_ - end_ - 1);
        if (n > 0) {
            end_ += size_t(n);
            buf_[end_] = '\0';
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) {
            failed_ = true;
            return false;
        }
    }
}

bool LineReader::Next(std::string_view *line) { return Take(line, false); }

bool LineReader::NextLines(std::string_view *lines) { return Take(lines, true); }

// One line, or (fAll) every whole line the buffer holds.
bool LineReader::Take(std::string_view *out, bool fAll)
{
    for (;;) {
        if (begin_ + scanned_ < end_) {
            const char *from = buf_ + begin_ + scanned_;
            const size_t n = end_ - begin_ - scanned_;
            const void *nl = fAll ? memrchr(from, '\n', n) : std::memchr(from, '\n', n);
            if (nl) {
                size_t len = size_t(static_cast<const char *>(nl) - (buf_ + begin_)) + 1;
                *out = std::string_view(buf_ + begin_, len);
                begin_ += len;
                scanned_ = 0;
                lastNl_ = true;
                sawData_ = true;
                return true;
            }
            // Remembers what has been searched, so a long line read in several pieces isn't
            // scanned from its start each time.
            scanned_ = end_ - begin_;
        }
        if (!Fill()) return LastLine(out);
    }
}

// Hands out a final line that has no newline, once; lastNl_ then tells that the data ended without
// one.
bool LineReader::LastLine(std::string_view *line)
{
    // A read error ends the scan: the pending part of a line is not handed out.
    if (failed_ || begin_ == end_) return false;
    *line = std::string_view(buf_ + begin_, end_ - begin_);
    begin_ = end_;
    scanned_ = 0;
    lastNl_ = false;
    sawData_ = true;
    return true;
}

// Needs a seekable descriptor. The buffer is kept for the second pass, and the flags return to
// those of a reader that has seen nothing.
bool LineReader::Rewind()
{
    if (lseek(fd_, 0, SEEK_SET) != 0) {
        failed_ = true;
        return false;
    }
    begin_ = end_ = scanned_ = 0;
    eof_ = failed_ = oom_ = false;
    lastNl_ = true;
    sawData_ = false;
    return true;
}

// Finds the first non-empty stretch between '=' signs, as raw offsets: "==a=b" gives 2 to 3 with
// hasEq set, "abc" gives 0 to 3 without it, and "==" gives false.
bool FindKeyPiece(std::string_view line, KeyPiece *kp)
{
    size_t pos = 0;
    while (pos < line.size()) {
        size_t eq = line.find('=', pos);
        if (eq == std::string_view::npos) {
            *kp = {pos, line.size(), false};
            return true;
        }
        if (eq > pos) {
            *kp = {pos, eq, true};
            return true;
        }
        pos = eq + 1;
    }
    return false;
}

// The result views scratch, so it lasts only until scratch is next changed.
bool Trim(std::string_view s, Buf *scratch, std::string_view *out)
{
    if (!scratch->Assign(s)) return false;
    int n = KLIBCStrTrimSpace(scratch->data(), nullptr);
    scratch->Resize(n > 0 ? size_t(n) : 0);
    *out = scratch->view();
    return true;
}

// kp keeps the untrimmed offsets: in " port = 80" the piece is 0 to 6 and compares as "port". A
// false result may mean lack of memory, so callers must look at *oom too.
bool IsKeyLine(std::string_view line, std::string_view key, KeyPiece *kp, Buf *scratch, bool *oom)
{
    if (IsComment(line) || !FindKeyPiece(line, kp)) return false;
    std::string_view piece = line.substr(kp->begin, kp->end - kp->begin);
    // The trimmed piece lies inside the raw one: most lines fail this cheap test.
    if (piece.size() < key.size() || (!key.empty() && piece.find(key) == std::string_view::npos))
        return false;
    std::string_view trimmed;
    if (!Trim(piece, scratch, &trimmed)) {
        *oom = true;
        return false;
    }
    return trimmed == key;
}

// Everything after the key's '=' counts, further '=' signs included: "k=a=b" gives "a=b". An empty
// value returns false, like a missing '='.
bool RawValue(std::string_view line, const KeyPiece &kp, std::string_view *value)
{
    if (!kp.hasEq) return false;
    std::string_view rest = StripNewline(line.substr(kp.end + 1));
    if (rest.empty()) return false;
    *value = rest;
    return true;
}

namespace {

// Upper-cases a text into a buffer of its length + 1; false when that fails
// or the text would grow.
bool Upper(std::string_view in, Buf *in0, Buf *out, bool *oom)
{
    if (!in0->Assign(in) || !out->Reserve(in.size())) {
        *oom = true;
        return false;
    }
    int cb = int(in.size() + 1);
    // A length that doesn't fit an int fails here instead of reaching the conversion as a wrong
    // size.
    if (size_t(cb) != in.size() + 1) return false;
    int n = KLIBCUnicodeUTF8StrUpper(in0->c_str(), out->data(), cb);
    if (n < 0 || n >= cb) return false;
    out->Resize(size_t(n));
    return true;
}

std::string_view CText(std::string_view s) { return s.substr(0, s.find('\0')); }

} // namespace

// Flag 0x400 ignores case, 0x2 asks for a prefix and wins over 0x4, which asks for a suffix;
// otherwise the pattern may stand anywhere. Comment lines never match.
bool LineMatches(std::string_view line, std::string_view pattern, int flags, bool *oom)
{
    line = CText(line);
    pattern = CText(pattern);
    if (IsComment(line)) return false;
    Buf lineUp, patUp, scratch;
    if (flags & 0x400) {
        if (!Upper(line, &scratch, &lineUp, oom) || !Upper(pattern, &scratch, &patUp, oom))
            return false;
        line = lineUp.view();
        pattern = patUp.view();
    }
    if (flags & 0x2) return line.substr(0, pattern.size()) == pattern;
    if (flags & 0x4) {
        // The newline is cut off first, or "conf" would not match the end of "a.conf\n".
        std::string_view head = line.substr(0, line.find('\n'));
        return head.size() >= pattern.size() && head.substr(head.size() - pattern.size()) == pattern;
    }
    return line.find(pattern) != std::string_view::npos;
}

// Numbers lines from 0, comments included. With matches at 2 and 5, *match is 2, or 5 when flag
// 0x1 is set; without a match it stays -1 and the result is still 0. On success the reader is back
// at the start.
uint32_t FindMatch(LineReader *in, std::string_view pattern, int flags, long *match)
{
    std::string_view line;
    bool oom = false;
    *match = -1;
    for (long n = 0; in->Next(&line); ++n) {
        if (LineMatches(line, pattern, flags, &oom)) {
            *match = n;
            if (!(flags & 0x1)) break;
        } else if (oom) {
            break;
        }
    }
    // Tested before Failed(), because Fill sets both flags when memory runs out.
    if (oom || in->OutOfMemory()) return ERR_OUT_OF_MEMORY;
    if (in->Failed() || !in->Rewind()) return ERR_READ_FAILED;
    return 0;
}

// False without *oom means the hash refused the pair; a line that can't be split is skipped and
// returns true.
bool StorePair(std::string_view line, Buf *copy, KLIBSZLIST **ppPair, KLIBSZHASH **ppHash, bool *oom)
{
    if (!copy->Assign(line)) {
        *oom = true;
        return false;
    }
    // Split in the private copy: KLIBCStrSepPair would copy the line again and
    // push both halves into a list, per line of every section read. A line it
    // refuses is still handed to it, so the error record is the one it leaves.
    char *szKey = copy->data();
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a".
    char *pEq = std::strchr(szKey, '=');
    if (pEq != nullptr) {
        *pEq = '\0';
        if (strtrim::Trim(szKey, nullptr, SIZE_MAX) > 0) {
            char *szValue = pEq + 1;
            strtrim::Trim(szValue, nullptr, SIZE_MAX);
            return KLIBCSzHashSetValue(ppHash, szKey, szValue) >= 0;
        }
    }
    // The attempt above may have cut the copy at '=' and trimmed it, so the whole line is
    // restored.
    if (!copy->Assign(line)) {
        *oom = true;
        return false;
    }
    KLIBCSzListClear(*ppPair);
    if (KLIBCStrSepPair(copy->c_str(), ppPair) != 0 || (*ppPair)->nItem < 2) return true;
    return KLIBCSzHashSetValue(ppHash, (*ppPair)->items[0], (*ppPair)->items[1]) >= 0;
}

} // namespace kfile
