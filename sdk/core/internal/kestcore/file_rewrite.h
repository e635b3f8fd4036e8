// The one rewrite of a configuration file, and the in-place writes beside it.
//
// A rewrite copies the target into a temporary file in the same directory
// (target + "." + six characters), changing lines on the way, gives it the
// target's owner, group and mode bits, flushes and fsyncs it and renames it
// over the target: readers see the old or the new file, never a mix. Every
// failure before the rename leaves the target as it was and removes the
// temporary file. A temporary file is locked (flock) while its rewrite runs and
// its name carries a check on the target's name, so a later successful rewrite
// can remove what a killed one left behind without touching anything else.
//
//     kfile::FileRewrite rw;
//     if (uint32_t e = rw.Open(szFile)) ...        // rw.Missing(): no such file
//     if (uint32_t e = rw.Begin()) ...             // (or both at once: rw.Start(szFile))
//     kfile::LineReader in(rw.Source());  ... kfile::Put(rw.Out(), ...) ...
//     if (uint32_t e = rw.Commit()) ...            // (or rw.Finish(in, ...))
//
// The functions return 0 or an error code (kest/err.h) for the caller to record.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "kestcore/file_lines.h"
#include "kest/szhash.h"

namespace kfile {

class FileRewrite {
public:
    FileRewrite() = default;
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;
    // An unfinished rewrite removes its temporary file.
    ~FileRewrite();

    // Opens the target for reading and takes its status: 0, ERR_STAT_FAILED or
    // ERR_OPEN_FAILED (also for a directory; Missing() tells a target that does
    // not exist).
    uint32_t Open(const char *szPath);
    bool Missing() const { return missing_; }
    int Source() const { return src_.get(); }

    // The temporary file beside the opened target: 0 or ERR_OPEN_FAILED.
    uint32_t Begin();
    // For a missing target: the new file gets `mode` and the process's owner and group.
    uint32_t BeginNew(const char *szPath, mode_t mode);
    // Open and Begin.
    uint32_t Start(const char *szPath);

    FILE *Out() { return out_; }

    // Flush, owner, group and mode, fsync, close, rename over the target:
    // 0, ERR_WRITE_FAILED or ERR_RENAME_FAILED (the temporary file is then removed).
    uint32_t Commit();
    // Drops the temporary file; the target stays as it was.
    void Abort();
    // The end of a copy through `in`: ERR_OUT_OF_MEMORY when the reader ran out
    // of memory, ERR_WRITE_FAILED when a write failed (!writeOk), readErr when a
    // read failed, ERR_NOT_FOUND (target left alone) when nothing changed,
    // else what Commit answers.
    uint32_t Finish(const LineReader &in, bool writeOk, uint32_t readErr, bool changed);

private:
    uint32_t MakeTemp();

    Buf path_;
    Buf tmp_;
    Buf iobuf_; // the stream's buffer, large enough for most files in one write
    Fd src_;
    FILE *out_ = nullptr; // on the temporary file; its descriptor holds the lock
    bool missing_ = false;
    uid_t uid_ = 0; // what the new file gets
    gid_t gid_ = 0;
    mode_t mode_ = 0;
    uid_t tmpUid_ = 0; // what the temporary file was created with
    gid_t tmpGid_ = 0;
};

// Writing a file in place: creating a missing target, or appending to one.
// The data is flushed and fsynced; on any failure the file is cut back to the
// size it had, so no partial line stays behind.
class InPlaceWrite {
public:
    InPlaceWrite() = default;
    InPlaceWrite(const InPlaceWrite &) = delete;
    InPlaceWrite &operator=(const InPlaceWrite &) = delete;
    ~InPlaceWrite();

    // Opens the file for writing, creating it (as fopen "w"): 0 or ERR_OPEN_FAILED.
    uint32_t Create(const char *szPath);
    // Takes over a descriptor open for reading and writing and writes at its end:
    // 0, ERR_STAT_FAILED or ERR_OPEN_FAILED. *pEndsWithNewline tells whether
    // the file is empty or its last byte is '\n'.
    uint32_t Append(int fd, bool *pEndsWithNewline);

    FILE *Out() { return out_; }
    // Flush, fsync, close: 0, or ERR_WRITE_FAILED (the file is cut back).
    uint32_t Finish();

private:
    void CutBack();

    FILE *out_ = nullptr;
    off_t start_ = 0;
};

// Creates a missing file in place holding the line and "\n" (nothing for
// NULL), flushed and fsynced: 0, ERR_OPEN_FAILED or ERR_WRITE_FAILED.
uint32_t CreateWithLine(const char *szPath, const char *szLine);

inline bool Put(FILE *out, std::string_view s)
{
    return s.empty() || std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

// Whether the text holds a line break (CR or LF), which would add lines to the file.
inline bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}
// Whether a key or value of the hash holds a line break; false for NULL.
// Memory running out counts as true (*pOom set), so the write is refused.
bool HashHasLineBreak(const KLIBSZHASH *pHash, bool *pOom);

} // namespace kfile
