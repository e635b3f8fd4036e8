// Helpers of the backup utilities: the backup folder in /tmp, the share
// working list's lock, the pid keys, and the pure parsers (also fuzzed).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kbkp {

inline constexpr const char *kBkpDir = "/tmp/backup";
inline constexpr const char *kWorkingList = "/tmp/backup/share_working.list";
inline constexpr const char *kWorkingLock = "/tmp/backup/share_working.lock";
inline constexpr const char *kStateBackingUp = "backingup";
inline constexpr const char *kStateRestoring = "restoring";

// /tmp/backup as a folder of root's that no one else may write; anything
// else there is renamed aside and a fresh 0755 folder made. False when that
// cannot be had.
bool BkpDirReady();

// The working list's own lock file, opened (created 0600, never through a
// link) and locked exclusively, waiting as long as it takes. The descriptor,
// or -1 with *pfLockFailed telling whether the open or the lock failed.
int WorkingLockTake(bool *pfLockFailed);
// Unlocks and closes; false when the unlock failed.
bool WorkingLockRelease(int fd);

// The working list's sections of a share: those whose name equals it
// ignoring case as share names are compared (an older list may hold several
// spellings). False when the list cannot be read (logged).
bool WorkingSections(const char *szShare, std::vector<std::string> *pSections);

// True for a key that is a decimal pid above 0 of a live process.
bool PidKeyAlive(const char *szKey);

// A task name that is one path component: 1 to 250 characters, no '/', not
// "." or "..".
bool TaskNameValid(const char *szName);

// The share name of one backup folder: its second '/'-separated piece ("/photo/2012"
// gives "photo"); false for a folder without '/' or with an empty second piece.
bool FolderShareName(std::string_view folder, std::string *pName);

// The NetBIOS name in nmblookup -A output: from the first line that begins
// with a tab, its first word after the blanks, at most 16 characters.
bool NmbStatusNameParse(std::string_view out, std::string *pName);

// The command-line formatter over a source of arguments; see KESTBkpCmdFormat.
struct CmdArgs {
    virtual const char *Next() = 0;
    virtual ~CmdArgs() = default;
};
int CmdFormat(char *szBuf, int cbBuf, const char *szFormat, CmdArgs &args);

}  // namespace kbkp
