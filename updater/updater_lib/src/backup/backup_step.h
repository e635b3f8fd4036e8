// What the backup steps share: the folder list made from share names, and
// the parse of one line of the rsync secrets file.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace updtbkp {

inline constexpr const char kRsyncdSecrets[] = "/etc/rsyncd.secrets";

// "a,b,c" becomes "/a:/b:/c" ("" stays ""). false when the list and its NUL
// do not fit in cbOut bytes.
bool SharesToFolders(std::string_view shares, char *szOut, size_t cbOut);

// One account line of the secrets file: the auth part and the secret, split
// at the first '|'. Only the line end (CR, LF) and the blanks before the auth
// part are trimmed, so a secret keeps every byte it has. false for a line
// without '|'.
struct SecretsLine {
    std::string_view auth;
    std::string_view secret;
};
bool ParseSecretsLine(std::string_view line, SecretsLine *pOut);

// The task names of a backup file that its reader cannot keep whole (cut to
// KEST_BKP_NAME_MAX characters): the name a task is read under -> its
// section's whole name. A task read under such a name is never written
// back: the write would add a second section beside the uncut one. false
// when the file's sections cannot be listed (a missing file has none).
bool CutTaskNames(const char *szFile, std::map<std::string, std::string> *pCut);

} // namespace updtbkp
