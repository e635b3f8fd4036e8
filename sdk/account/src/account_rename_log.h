// The rename log: renames whose old name may still stand in places the
// account files do not cover (share lists, member lists ...). A rename adds its
// line before the account files commit it and removes it once every place
// follows; a later set replays what is left. One line per rename,
// "<kind>:<old name upper-cased>:<decimal id after the set>", kind "group" or
// "user". Callers hold the pw lock exclusively, so no two rewrites of the log
// interleave.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krename {

inline constexpr const char *kLogPath = "/usr/kest/etc/private/rename_pending";
inline constexpr std::string_view kGroup = "group";
inline constexpr std::string_view kUser = "user";

struct Entry {
    std::string kind;    // kGroup or kUser
    std::string oldKey;  // the old name upper-cased
    uint32_t id = 0;     // the gid or uid after the rename
};

// One line without its "\n": false unless it is "<kind>:<key>:<id>" with a
// kind of letters, a key without control characters, and a decimal id below
// 2^32 (the key is what lies between the first and the last ':').
bool LineParse(std::string_view line, Entry *out);
std::string LineFormat(const Entry &e);

// The entries of one kind, in the log's order (a missing log is empty). Lines
// that do not parse are skipped here and kept by the rewrites. 0 or an error
// code (ERR_OPEN_FAILED, ERR_READ_FAILED, ERR_OUT_OF_MEMORY).
uint32_t Pending(std::string_view kind, std::vector<Entry> *out);
// Appends the entry unless its line is there already; the log is written whole
// (root, 0600) through the rewrite mechanism. 0 or an error code.
uint32_t Add(const Entry &e);
// Removes the lines of the entries; 0 or an error code (the log unchanged).
uint32_t Remove(const std::vector<Entry> &done);
// *pReserved: whether an entry of the kind holds the upper-cased key. 0 or an
// error code.
uint32_t Reserved(std::string_view kind, std::string_view key, bool *pReserved);

}  // namespace krename
