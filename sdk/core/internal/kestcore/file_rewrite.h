// The one rewrite of a configuration file, and the in-place writes beside it.
//
// A rewrite copies the target into a temporary file in the same directory
// (target + "." + six characters), changing lines on the way, gives it the
// target's owner, group and mode bits, flushes and fsyncs it and renames it
// over the target: readers see the old or the new file, never a mix. Every
// failure before the rename leaves the target as it was and removes the
// temporary file. A temporary file is locked (flock) while its rewrite runs and
// its name carries a check on the target's name, so a later rewrite of the
// target (at its Open, whether it changes anything or not, or at the Commit of
// a new file) removes what a killed one left behind, and nothing else.
//
//     kfile::FileRewrite rw;
//     if (uint32_t e = rw.Open(szFile)) ...        // rw.Missing(): no such file
//     if (uint32_t e = rw.Begin()) ...             // (or both at once: rw.Start(szFile))
//     kfile::LineReader in(rw.Source());  ... kfile::Put(rw.Out(), ...) ...
//     if (uint32_t e = rw.Commit()) ...            // (or rw.Finish(in, ...))
//
// The rename is followed by an fsync of the folder, so a completed rewrite
// survives a power cut. A missing file is created the same way: complete or
// not at all, by a rename that never replaces what another process (or a
// planted link) put there meanwhile.
//
// The functions return 0 or an error code (kest/err.h) for the caller to record.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "kestcore/file_lines.h"
#include "kest/szhash.h"

namespace kfile {

// Opens an existing regular file that is to be rewritten or written in place
// (open flags without O_CREAT; OpenRegular: never blocks on a FIFO, refuses
// anything but a regular file). A link in a sticky, world-writable folder
// (/tmp) is followed only when it is the caller's or the folder owner's, as
// the kernel's protected-symlinks rule has it, so nobody can point our writes
// at a file of their choosing: -1 with EACCES. With O_NOFOLLOW in the flags no
// link is followed (ELOOP). -1 with errno on any other failure.
int OpenTarget(const char *szPath, int flags);
// The same, with the status of what was opened in *pSt (its st_mode 0 when
// that status could not be taken: the descriptor is still returned).
int OpenTarget(const char *szPath, int flags, struct stat *pSt);
// Opens an existing file that is written in place by its name (appended to,
// cut): OpenTarget without following a link (O_NOFOLLOW added), so that what
// a link at the name points at is never written through it, nor a FIFO
// there. A failure other than a missing file (ENOENT, for the caller to
// create it) is logged with the path and errno under the caller's source name
// and line. -1 with errno.
int OpenInPlace(const char *szPath, int flags, const char *szSrc, int line);

class FileRewrite {
public:
    FileRewrite() = default;
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;
    // An unfinished rewrite removes its temporary file.
    ~FileRewrite();

    // Opens the target for reading (OpenTarget) and takes its status: 0,
    // ERR_STAT_FAILED or ERR_OPEN_FAILED (also for a directory, a FIFO or
    // another entry that is no regular file; Missing() tells a target that
    // does not exist). fNoLink: for a file at a fixed name where no link
    // belongs, a link there is refused (ERR_OPEN_FAILED), so it is neither
    // followed nor replaced by the new file.
    uint32_t Open(const char *szPath, bool fNoLink = false);
    bool Missing() const { return missing_; }
    // After Open: the new file gets these mode bits instead of the target's
    // (owner and group are still the target's).
    void SetMode(mode_t mode) { mode_ = mode; }
    int Source() const { return src_.get(); }

    // The temporary file beside the opened target: 0 or ERR_OPEN_FAILED.
    uint32_t Begin();
    // For a missing target: the new file gets `mode` (whatever the umask) and
    // the process's owner and group. Its Commit never replaces: ERR_EXISTS when
    // something (a file, a link) took the name meanwhile.
    uint32_t BeginNew(const char *szPath, mode_t mode);
    // The same with the group given (a file its group's members read).
    uint32_t BeginNew(const char *szPath, mode_t mode, gid_t gid);
    // A whole new content for the path, existing or not: the file gets `mode`
    // and the process's owner and group, and its Commit replaces whatever is
    // there (a link is replaced, never followed). For files rebuilt whole on
    // every run (the space description file).
    uint32_t BeginReplace(const char *szPath, mode_t mode);
    // Open and Begin.
    uint32_t Start(const char *szPath, bool fNoLink = false);

    // A fixed temporary name, for several files committed together (Seal
    // each, then RenameSealed each). A leftover at szTmp is unlinked first (a
    // folder there: ERR_OPEN_FAILED). The file is created exclusively, never
    // through a link, with its final owner, group and mode before its first
    // byte: the target's, without group or other write bits (fPrivate: without
    // any other bits); a missing target gives root:root 0644 (fPrivate 0600).
    // 0, ERR_OPEN_FAILED or ERR_WRITE_FAILED.
    uint32_t BeginFixed(const char *szPath, const char *szTmp, bool fPrivate);
    // Flush, fsync and close the temporary file: 0, ERR_NO_SPACE (ENOSPC) or
    // ERR_WRITE_FAILED. It stays until RenameSealed or Abort.
    uint32_t Seal();
    // Renames the sealed file over the target (the caller fsyncs the folder):
    // 0 or ERR_RENAME_FAILED (the temporary file stays).
    uint32_t RenameSealed();

    FILE *Out() { return out_; }

    // Flush, owner, group and mode, fsync, rename over the target, fsync of the
    // folder: 0, ERR_WRITE_FAILED, ERR_RENAME_FAILED or (after BeginNew)
    // ERR_EXISTS; on failure the temporary file is removed.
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
    bool new_ = false; // begun by BeginNew: the rename must not replace
    bool sealed_ = false; // BeginFixed's file, closed, awaiting its rename
    bool swept_ = false;  // leftovers of killed rewrites removed at Open
    uid_t uid_ = 0; // what the new file gets
    gid_t gid_ = 0;
    mode_t mode_ = 0;
    uid_t tmpUid_ = 0; // what the temporary file was created with
    gid_t tmpGid_ = 0;
};

// Appending to a file in place. The data is flushed and fsynced; on any
// failure the file is cut back to the size it had, so no partial line stays
// behind.
class InPlaceWrite {
public:
    InPlaceWrite() = default;
    InPlaceWrite(const InPlaceWrite &) = delete;
    InPlaceWrite &operator=(const InPlaceWrite &) = delete;
    ~InPlaceWrite();

    // Takes over a descriptor open for reading and writing and writes at its end:
    // 0, ERR_STAT_FAILED or ERR_OPEN_FAILED. *pEndsWithNewline tells whether
    // the file is empty or its last byte is '\n'.
    uint32_t Append(int fd, bool *pEndsWithNewline);

    // A fixed temporary name, for several files committed together (Seal
    // each, then RenameSealed each). A leftover at szTmp is unlinked first (a
    // folder there: ERR_OPEN_FAILED). The file is created exclusively, never
    // through a link, with its final owner, group and mode before its first
    // byte: the target's, without group or other write bits (fPrivate: without
    // any other bits); a missing target gives root:root 0644 (fPrivate 0600).
    // 0, ERR_OPEN_FAILED or ERR_WRITE_FAILED.
    uint32_t BeginFixed(const char *szPath, const char *szTmp, bool fPrivate);
    // Flush, fsync and close the temporary file: 0, ERR_NO_SPACE (ENOSPC) or
    // ERR_WRITE_FAILED. It stays until RenameSealed or Abort.
    uint32_t Seal();
    // Renames the sealed file over the target (the caller fsyncs the folder):
    // 0 or ERR_RENAME_FAILED (the temporary file stays).
    uint32_t RenameSealed();

    FILE *Out() { return out_; }
    // Flush, fsync, close: 0, or ERR_WRITE_FAILED (the file is cut back).
    uint32_t Finish();

private:
    void CutBack();

    FILE *out_ = nullptr;
    off_t start_ = 0;
    // An append: the text gathers in memory (out_) and goes to the file in
    // one write, so a kill never leaves part of it.
    int fd_ = -1;
    char *mem_ = nullptr;
    size_t memLen_ = 0;
};

// Creates the missing file holding `data`, with `mode` and the process's owner
// and group (FileRewrite::BeginNew): 0, ERR_EXISTS, ERR_OPEN_FAILED or
// ERR_WRITE_FAILED.
uint32_t CreateNew(const char *szPath, mode_t mode, std::string_view data);
// Creates the missing file (0644) holding the line and "\n" (nothing for
// NULL): 0, ERR_OPEN_FAILED (also when the name was taken meanwhile) or
// ERR_WRITE_FAILED.
uint32_t CreateWithLine(const char *szPath, const char *szLine);

// Whether a folder entry's name is that of a rewrite's temporary file (its
// shape and check): listings of a folder whose every file counts (profiles)
// skip them, since a killed rewrite leaves one until the next removes it.
bool IsRewriteTemp(std::string_view name);

inline bool Put(FILE *out, std::string_view s)
{
    return s.empty() || std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

// Whether the text holds a line break (CR or LF), which would add lines to the file.
inline bool HasLineBreak(std::string_view s)
{
    // Two memchr passes: find_first_of tests the set byte by byte.
    return !s.empty() &&
           (std::memchr(s.data(), '\n', s.size()) != nullptr || std::memchr(s.data(), '\r', s.size()) != nullptr);
}
// Whether a key cannot be written as the key of a key=value line: a line
// break, or an '=' (which would move the split between key and value).
inline bool BadKey(std::string_view key)
{
    return HasLineBreak(key) || key.find('=') != std::string_view::npos;
}
// Whether a value cannot be written into a section of an ini-style file: a
// line break, or a '\' at its end (smb.conf joins the next line to it).
inline bool BadSectionValue(std::string_view value)
{
    return HasLineBreak(value) || (!value.empty() && value.back() == '\\');
}
// Whether a key of the hash is a BadKey or a value holds a line break (with
// fSection, is a BadSectionValue); false for NULL. Memory running out counts as
// true (*pOom set), so the write is refused.
bool HashHasBadPair(const KLIBSZHASH *pHash, bool *pOom, bool fSection = false);

} // namespace kfile
