// Internal helpers of the key=value and section sources: a buffer that never
// throws, a line reader for lines of any length, and the key piece of a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "kest/szhash.h"
#include "kest/szlist.h"

namespace kfile {

// Opens a regular file (close-on-exec) with the open flags given (no
// O_CREAT): the open never blocks (a FIFO or device planted at the name is
// opened non-blocking, seen and refused), and the descriptor handed back is
// blocking again. -1 with errno: EISDIR for a folder, EINVAL for any other
// entry that is not a regular file, ELOOP for a link when flags hold O_NOFOLLOW.
int OpenRegular(const char *szPath, int flags);
// OpenRegular for reading, following links.
int OpenRead(const char *szPath);
// OpenRegular for reading a file at a fixed name where no link belongs: a
// link at the name is refused (ELOOP), never followed.
int OpenReadNoLink(const char *szPath);

// Growable byte buffer, always NUL-terminated; a failed growth returns false.
class Buf {
public:
    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { std::free(p_); }

    bool Reserve(size_t cap);
    bool Assign(std::string_view s);
    bool Append(std::string_view s);
    void Clear() { Resize(0); }
    // n must not exceed what was reserved.
    void Resize(size_t n)
    {
        n_ = n;
        if (p_) p_[n] = '\0';
    }
    char *data() { return p_; }
    const char *c_str() const { return p_ ? p_ : ""; }
    size_t size() const { return n_; }
    std::string_view view() const { return {c_str(), n_}; }

private:
    char *p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
};

// Descriptor closed on scope exit.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Reads a descriptor line by line. Each line comes with its '\n' (a last line
// may lack one); lines may be of any length. The view stays valid until the
// next call.
class LineReader {
public:
    // Reads a descriptor the caller keeps.
    explicit LineReader(int fd) : fd_(fd) {}
    // Reads a file of its own, once Open() succeeded.
    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader()
    {
        std::free(buf_);
        if (owned_) close(fd_);
    }

    // Opens the regular file for reading (OpenRead, or with fNoLink
    // OpenReadNoLink); false with errno.
    bool Open(const char *szPath, bool fNoLink = false)
    {
        fd_ = fNoLink ? OpenReadNoLink(szPath) : OpenRead(szPath);
        owned_ = fd_ >= 0;
        return owned_;
    }

    // False at the end of the file, or when a read failed or memory ran out
    // (Failed() then tells so).
    bool Next(std::string_view *line);
    // Every whole line the buffer holds at once (at least one), as Next() would
    // hand them out one after the other: for callers that only look closer at
    // a few lines and copy the rest as it is. What was read after them follows
    // in memory and ends in a NUL, so C string searches may run over the view.
    bool NextLines(std::string_view *lines);
    bool Failed() const { return failed_; }
    bool OutOfMemory() const { return oom_; }
    // Back to the top of the file for a second pass; false when seeking fails.
    bool Rewind();
    // Whether the last line handed out ended with '\n' (true before any line).
    bool LastEndedWithNewline() const { return lastNl_; }
    // Whether any line was handed out since the start (or the last rewind).
    bool SawData() const { return sawData_; }

private:
    bool Fill();
    // At the end of the file: the last line when it lacks its '\n'.
    bool LastLine(std::string_view *line);
    bool Take(std::string_view *out, bool fAll);

    int fd_ = -1;
    bool owned_ = false;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t scanned_ = 0; // bytes after begin_ known to hold no '\n'
    bool eof_ = false;
    bool failed_ = false;
    bool oom_ = false;
    bool lastNl_ = true;
    bool sawData_ = false;
};

// The line without one final '\n'.
inline std::string_view StripNewline(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

inline bool IsComment(std::string_view line)
{
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

// Key piece of a line: the first non-empty piece when the line is cut at '='.
struct KeyPiece {
    size_t begin = 0; // offset of the piece
    size_t end = 0;   // offset of the '=' that ended it, or the line's length
    bool hasEq = false;
};
// False when the line has no such piece (a comment is not excluded here).
bool FindKeyPiece(std::string_view line, KeyPiece *kp);

// s trimmed as KLIBCStrTrimSpace trims (blanks, then one pair of quotes), in
// scratch; false when memory ran out.
bool Trim(std::string_view s, Buf *scratch, std::string_view *out);

// Whether the line (not a comment) is a key line of szKey; false with *oom
// when memory ran out. kp receives the key piece.
bool IsKeyLine(std::string_view line, std::string_view key, KeyPiece *kp, Buf *scratch,
               bool *oom);

// The value text of a key line: what follows the '=' that ended the key piece,
// without the line's newline. False when there is none (nothing after the '=',
// or no '=').
bool RawValue(std::string_view line, const KeyPiece &kp, std::string_view *value);

// Whether the line matches the pattern under the flags 0x2, 0x4 and 0x400
// (KLIBCFileLineMatch); false with *oom when memory ran out. Both texts end at
// their first NUL, as C texts do.
bool LineMatches(std::string_view line, std::string_view pattern, int flags, bool *oom);

// First pass of the line writers: the number of the matching line (the first,
// or the last with flag 0x1; -1 for none), then back to the top of the file.
// 0, ERR_OUT_OF_MEMORY or ERR_READ_FAILED.
uint32_t FindMatch(LineReader *in, std::string_view pattern, int flags, long *match);

// Splits a line with KLIBCStrSepPair and stores the pair in the hash; lines
// without '=' or with an empty key are skipped. False when copying the line
// (*oom) or storing the pair failed.
bool StorePair(std::string_view line, Buf *copy, KLIBSZLIST **ppPair, KLIBSZHASH **ppHash, bool *oom);

// C-locale white space, as isspace() in the C locale.
inline bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A "[name]" header: '[' first, and ']' as the last byte other than white
// space, at a later position than the '['.
inline bool IsSectionLine(std::string_view line)
{
    if (line.size() < 2 || line[0] != '[') return false;
    size_t i = line.size() - 1;
    while (i > 0 && IsCSpace(line[i])) --i;
    return i > 0 && line[i] == ']';
}

// The header of exactly this section: '[' + name + ']' and white space only.
inline bool MatchSection(std::string_view line, std::string_view name)
{
    if (line.size() < name.size() + 2 || line[0] != '[' || line.substr(1, name.size()) != name ||
        line[name.size() + 1] != ']')
        return false;
    for (size_t i = name.size() + 2; i < line.size(); ++i)
        if (!IsCSpace(line[i])) return false;
    return true;
}

// Section names go between brackets on one line.
inline bool BadSectionName(std::string_view name)
{
    return name.find_first_of("]\r\n") != std::string_view::npos;
}

} // namespace kfile
