// Shared by the network-backup sources: account-name checks and the rules of
// the "auth users" line (apart from the file, so that they can be fuzzed).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace knetbkp {

// A name that can go into both files: not empty, no ',', ':' or control
// character. Otherwise false, with ERR_BAD_PARAMETERS in the error record.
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

// The "auth users" line: it begins with "auth users =" after leading blanks
// (and so is no '#' comment).
bool AuthUsersLineIs(std::string_view line);
// Its entries: the text after the first '=', split at ',', each trimmed of
// blanks; empty entries stay; a value of blanks alone, or the rule that
// denies everyone, gives no entry.
std::vector<std::string> AuthUsersSplit(std::string_view line);
// "auth users = a,b" after the indentation, without a newline and without
// empty entries; with no account left, the rule that denies everyone.
std::string AuthUsersBuild(std::string_view indent, const std::vector<std::string> &users);
// The leading blanks of a line.
std::string_view AuthUsersIndent(std::string_view line);

} // namespace knetbkp
