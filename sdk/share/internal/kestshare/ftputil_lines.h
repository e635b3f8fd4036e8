// The line rules of the FTP lists, apart from their files, so that they can
// be fuzzed.
#pragma once
#include <cstdint>
#include <string_view>

#include "kest/szlist.h"

namespace kfile {
class FileRewrite;
}

namespace kftp {

// The user name of a chroot-list line (its newline dropped); false for a
// comment line (empty or beginning with '#').
bool ChrootLineName(std::string_view line, std::string_view *name);

// A name that a chroot-list line holds as itself: not empty, not beginning
// with '#' (a comment), no control character (a line break adds a name).
bool ChrootNameOk(std::string_view name);

// The address of a deny-list line: the text between its first and second ':'
// (or the line's end), blanks trimmed; false for a comment line (empty or '#'
// after trimming) or a line without ':'.
bool DenyLineAddress(std::string_view line, std::string_view *address);

// Copies the begun rewrite of the chroot list without its comment lines,
// each name with a line feed. fAdd: a name the list holds leaves the caller's
// list, and the names left are appended; else the names of the caller's list
// are left out. Finishes the rewrite: 0 or an error code.
uint32_t ChrootRewrite(kfile::FileRewrite *rw, KLIBSZLIST *pList, bool fAdd);

} // namespace kftp
