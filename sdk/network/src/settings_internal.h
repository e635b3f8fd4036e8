// Helpers shared by the schedule and time sources.
#pragma once
#include <cstdint>
#include <string_view>

namespace kset {

// The kestinfo lock: exclusive, shared, and the bit that releases it.
constexpr unsigned kInfoExclusive = 2054;
constexpr unsigned kInfoShared = 2053;
constexpr unsigned kInfoBit = 2048;

// The line update of crontab and ntp.conf: the first line containing szKey
// anywhere is replaced by szLine (appended at the end when there is none), or
// removed when szLine is NULL. A failed step is logged as "%s (%d) Failed to
// <get|set|add|remove> line in <szName> (0x%x)" under szFunc. 0 or -1.
int KeyedLineUpdate(const char *szFile, const char *szName, const char *szFunc, const char *szKey,
                    const char *szLine);

}  // namespace kset

namespace ktime {

// A zone name: 1 to 226 characters; parts of letters, digits and "._+-"
// joined by single '/'; no leading '/', no "." or ".." part.
bool ZoneNameValid(const char *szZone);
// An NTP server field: NUL-terminated within its 64 bytes, and empty, a host
// name (dot-separated labels of letters, digits and '-', no label starting or
// ending with '-') or an IPv4 or IPv6 address.
bool NtpServerValid(const char *szServer, size_t cbField);
// Replaces the file with data through the rewrite mechanism. fFresh: a new
// file 0644 of the process's owner, whatever was there (a link is replaced);
// otherwise the file's mode and owner are kept (0644 for a missing file).
// 0 or an error code.
uint32_t FileReplace(const char *szPath, std::string_view data, bool fFresh);

}  // namespace ktime
