// Shared by the daemon helpers: signals through pid files, and the PPPoE
// text rules (kept apart from the files so that they can be fuzzed).
#pragma once
#include <string>
#include <string_view>

namespace kservice {

// SIGHUP to the pid in the file, when it is above 1 and, with szName, belongs
// to a running process of that name. 0 when sent, -1 when not.
int HupPidFile(const char *szPidFile, const char *szName);

// A PPPoE user name a shell may read unquoted: letters, digits,
// "@._+%=,:/#-" and bytes from 0x80 up.
bool PppoeUserIsSafe(std::string_view user);
// "#" written as "\#" for the settings files, and read back.
std::string PppoeEscape(std::string_view user);
std::string PppoeUnescape(std::string_view user);

// One pap-secrets line: the user before the first '*' (trimmed, unescaped)
// and the rest after it: a double-quoted secret with its backslash escapes
// undone, else the rest trimmed. False for a comment or a line without '*'.
bool PapSecretsLineParse(std::string_view line, std::string *user, std::string *secret);

// The secret as one double-quoted word of the dial-up daemon's secrets file
// ('\' and '"' escaped), which it reads back byte for byte. False for a
// secret that form cannot carry: a control character, or a leading '@' (the
// daemon reads such a secret from the file it names).
bool PapSecretQuote(std::string_view secret, std::string *out);

} // namespace kservice
