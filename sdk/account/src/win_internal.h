// Helpers shared by the domain sources: argument checks for values handed to
// the SMB suite, the text parsers of its output (pure, so they can be fuzzed),
// and the fetch of a domain list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kwin {

class CredFile;

inline constexpr const char *kNet = "/usr/kest/bin/net";
inline constexpr const char *kWbinfo = "/usr/kest/bin/wbinfo";

// A value passed as one argument (server, workgroup, realm, domain): not empty,
// not starting with '-', no control character.
bool ArgWordOk(std::string_view v);
// "S-" followed by digits and '-' only (at least one digit).
bool SidOk(std::string_view sid);
// The argv joined by blanks, for log lines.
std::string JoinArgv(const std::vector<std::string> &argv);

// Entries of a server list: split at ',' and blanks, empty entries dropped,
// ":port" cut. Entries holding '*' are kept (callers pass over them).
std::vector<std::string> ServerListSplit(std::string_view list);

// The first line of the output without its line end ("\n" or "\r\n"); false
// when there is none (empty output).
bool FirstLine(std::string_view out, std::string_view *line);

// "net getauthuser": domain '\' user '%' password. Missing parts are "".
struct AuthParts {
    std::string_view domain, user, pass;
};
// False when the output holds no line, or a first line with neither '\'
// nor '%' (net's "No authorised user configured").
bool AuthLineParse(std::string_view out, AuthParts *parts);

// "wbinfo -s": the first line cut at its last blank (the type number goes).
// False when the output holds no line.
bool SidNameParse(std::string_view out, std::string_view *name);

// "wbinfo -D": the text two characters after the ':' of the first line that
// begins "SID" and has text after its ':'. False when there is none.
bool DomainSidParse(std::string_view out, std::string_view *sid);

// kdc_ip: non-blank lines without their line ends, joined with ','; an entry
// that does not fit whole (with the NUL) into cb bytes ends the list. The
// number of entries taken.
size_t KdcListJoin(std::string_view text, size_t cb, std::string *out);

// pdc_ip: the first line's text up to ':' or the line end. 0, ERR_READ_FAILED
// (no line) or ERR_BAD_PDC_ADDRESS (empty, or 16 characters or more).
uint32_t PdcAddrParse(std::string_view text, std::string_view *addr);

// Reads a small file whole (at most 64 KiB kept); false with errno when it
// cannot be opened or read.
bool ReadSmallFile(const char *szPath, std::string *text);

// Overwrites a string's bytes (secrets) before it is freed.
void Wipe(std::string *s);

// The fetch of one domain list (0 users, 1 groups) in the calling process:
// claims the pid file, queries, falls back to wbinfo, moves the list into
// place, removes the pid file. 0 (also when another fetch holds the pid file)
// or -1.
int DomainUGFetch(int kind);
// Whether a fetch of the kind runs: its pid file is a regular file (links not
// followed) holding a live pid above 1.
bool DomainUGRunning(int kind);
// The kind's temporary list file of this process.
std::string DomainUGTmpPath(int kind);

// Names checked before they reach a file or an argv (the join's inputs and
// what servers answer): a server-list entry after its ":port" cut and a realm,
// 1-255 letters, digits, '.', '-', '_', not starting with '-' or '.'; a NetBIOS
// name, 1-15 bytes, no control character or forbidden character, not starting
// with '-' or a blank.
bool ServerEntryOk(std::string_view entry);
bool RealmOk(std::string_view realm);
bool NetbiosNameOk(std::string_view name);
// No control character and no character that ends a name in smb.conf or makes
// it another name; any length.
bool NameCharsOk(std::string_view name);

// The first usable workgroup of nmblookup's output: a "#1c$ - #GROUP$" line's
// text from its second character to its first blank, passing over
// "INet~Services", names that fail NetbiosNameOk and names that do not fit
// whole into cbBuf bytes with the NUL. "" for none.
std::string WorkgroupCandidate(std::string_view out, size_t cbBuf);

// The workgroup file's first line "Workgroup: <name>": the text after its first
// blank, without the line's '\n'. 0; 1 no blank; 2 an empty name.
int WorkgroupFileName(std::string_view text, std::string_view *name);

// The entries of a server list that may be queried: ServerListSplit's entries
// without those holding '*'; entries failing ServerEntryOk are logged
// "%s:%d skip bad server entry" (under szSrc) and left out.
std::vector<std::string> UsableServers(const char *szSrc, std::string_view list);

// WINIDomainUGRun for a run of net that reads the credentials file of pCred
// (NULL: none), its password fed when the file cannot hold it.
int DomainUGRunCred(const char *const argv[], const char *szOutFile, int fStderr, const CredFile *pCred);

// Writes the whole text to fd (EINTR retried); false on a short or failed write.
bool WriteAllFd(int fd, std::string_view text);

// Runs argv[0] with argv, stdout into szOut (opened without following a link,
// truncated, 0644 when created) and, with fErrToo, stderr there too; other
// streams /dev/null; with pCred, the run reads its credentials file (the
// password fed when the file cannot hold it). The exit status (255: could
// not run), or -1.
int RunInto(const std::vector<std::string> &argv, const char *szOut, bool fErrToo, const CredFile *pCred = nullptr);

// Writes a small file whole through the rewrite mechanism, root's and 0644
// whether new or old; a link at the name is replaced, its target untouched.
// 0 or an error code.
uint32_t WriteWhole(const char *szPath, std::string_view text);

// The [global] keys of smb.conf a join sets or drops, each with its value
// (nullopt: absent).
inline constexpr const char *kJoinGlobalKeys[] = {"security", "realm", "workgroup", "password server",
                                                   "client ldap sasl wrapping"};
using GlobalKeys = std::map<std::string, std::optional<std::string>>;
// The join keys a join's smb.conf writes changed: each with its value before
// the first write that set or dropped it, and as the last such write left it.
// Taken under the smb lock of each write, so another writer's change made
// before a write is never counted as the join's.
struct JoinWrite {
    GlobalKeys before, written;
    // Called under the same lock hold before each write, with what the keys
    // will be once it is made: the join records them durably there. False
    // stops the write.
    std::function<bool(const JoinWrite &)> record;
};
// ErrWINISmbConfModify1, the keys it set or dropped added to *pWrite (may be
// NULL) once written.
int SmbConfModify(const struct _tag_KESTWINJOIN_ *pJoin, int fAds, int fSign, JoinWrite *pWrite);
// WINIAdsJoinSetConf, its smb.conf write added to *pWrite (may be NULL).
int AdsJoinSetConf(const struct _tag_KESTWINJOIN_ *pJoin, int fSign, JoinWrite *pWrite);
// A failed join's take-back: under the smb lock, each key whose value is still
// the one the join left gets its value from before the join's write back;
// every other key and section stays as other writers left it. 0, or -1.
int JoinKeysTakeBack(const JoinWrite &w);

} // namespace kwin
