// Shared by the network-backup sources: account-name checks and the rules of
// the "auth users" line (apart from the file, so that they can be fuzzed).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace knetbkp {

// A name the daemon can let in, written into both files: see the source.
// Otherwise false, with ERR_BAD_PARAMETERS in the error record.
bool NameIsValid(const char *szName);
// "admin" is stored as "root".
inline const char *StoredName(const char *szName)
{
    return szName != nullptr && std::string_view(szName) == "admin" ? "root" : szName;
}

// The names an operation needs (1 add: new; 2 rename: old and new; 3
// delete: old), each valid. False with the error record, after the log
// "%s %s(%d) : bad parameters" of szFunc for a missing one.
bool OperationArgsOk(const char *szFunc, const char *szOldName, const char *szNewName, int op);

// Whether two account names are one, ignoring case as the file-line
// matcher does (KLIB_FILE_MATCH_UPPER): the "auth users" entries and the
// secrets lines are found the same way.
bool SameName(const char *szA, const char *szB);
// A secret the daemon can read back: no line break, and its secrets line
// "name:secret" within the 1,023 characters the daemon reads of a line.
// Otherwise false, with ERR_BAD_PARAMETERS.
bool SecretIsValid(const char *szName, const char *szSecret);

// The "auth users" parameter as the daemon reads it: the name compared
// ignoring case and blanks, a line ending in '\' going on in the next, '#'
// and ';' lines comments. `text` is one such joined line without its
// indentation; true with its trimmed value when it is that parameter.
bool AuthUsersParam(std::string_view text, std::string *value);
// The line the library keeps: in the first section (the part before any
// header counts as one) that sets "auth users", the last that does, which
// the daemon uses. Lines are the file's, each with its '\n' or without.
struct AuthUsersAt {
    bool found = false;
    size_t first = 0, count = 0; // the lines it spans
    std::string value;
};
bool AuthUsersLocate(const std::vector<std::string_view> &lines, AuthUsersAt *at);
// Its entries, split where the daemon splits them (blanks and ','); empty
// entries and the rule that denies everyone give none.
std::vector<std::string> AuthUsersSplit(std::string_view value);
// "auth users = a,b" after the indentation, without a newline and without
// empty entries; with no account left, the rule that denies everyone.
std::string AuthUsersBuild(std::string_view indent, const std::vector<std::string> &users);
// The leading blanks of a line.
std::string_view AuthUsersIndent(std::string_view line);
// The entry of the name (its part before any ":option"), or -1.
int AuthUsersFind(const std::vector<std::string> &users, const char *szName);
// The list as the configuration holds it now: false when it cannot be read
// (a missing line or file is an empty list).
bool AuthUsersRead(std::vector<std::string> *users);

} // namespace knetbkp
