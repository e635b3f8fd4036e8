// The text rules of the LDAP client settings, pure so that they can be fuzzed:
// the key line of the client configuration, the domain name of a DN, and the
// service words of a name-service switch line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kldap {

// Whether the line (its '\n' cut) is a key line of key: not a comment, the
// key first, then a blank, a tab or the line's end. *value: the rest after the
// blanks and tabs that follow the key.
bool ConfKeyLine(std::string_view line, std::string_view key, std::string_view *value);

// The "dc" values of the DN (pieces cut at ',', empty ones dropped, each cut at
// its first '='; "dc" in any case, no blanks around it) joined by '.' and
// lower-cased (A-Z only). 0, or ERR_BAD_FORMAT (no piece, a piece without
// '=', no "dc"). With fFirst only the first "dc" value.
uint32_t DnDomainName(std::string_view dn, bool fFirst, std::string *out);

// A switch line "db: services": the services are blank-separated words after
// the first ':'. Add: unchanged (false) when a word equals the service, else
// the line and " service". Remove: every word equal to the service dropped with
// the blanks before it; false when none is.
bool NssAddWord(std::string_view line, std::string_view service, std::string *out);
bool NssRemoveWord(std::string_view line, std::string_view service, std::string *out);

} // namespace kldap
