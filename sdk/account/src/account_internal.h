// Helpers shared by the account sources: the id parser, the effective-uid
// switch, and the line parsers of the account files (pure, so they can be fuzzed).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kacct {

// An id as the appliance's 32-bit strtoul reads it: blanks, an optional sign,
// decimal digits (what follows them is ignored); "-1" is 0xFFFFFFFF. False
// (ERR_BAD_FORMAT) when no digit comes first or the value leaves 32 bits.
bool IdParse(std::string_view text, uint32_t *id);

// Switches the effective uid to 0 while alive (when it is not 0), and back.
class EuidRoot {
public:
    EuidRoot();
    ~EuidRoot();
    EuidRoot(const EuidRoot &) = delete;
    EuidRoot &operator=(const EuidRoot &) = delete;

private:
    uid_t saved_;
    bool switched_ = false;
};

// Keeps the error record of a failure while cleanup code runs.
class ErrKeep {
public:
    ErrKeep();
    ~ErrKeep();
    ErrKeep(const ErrKeep &) = delete;
    ErrKeep &operator=(const ErrKeep &) = delete;

private:
    unsigned code_;
    const char *file_;
    int line_;
};

// The line without its final "\n".
std::string_view LineCut(std::string_view line);

// A passwd line: false (skip) when it has fewer than three ':' fields before
// the uid's end; else *name is the first field and *uidText the third.
bool PasswdLineSplit(std::string_view line, std::string_view *name, std::string_view *uidText);

// The number n of a kestuser.conf header line "#$_@UID__INDEX@_$n$"; false
// when the line carries none.
bool UidIndexParse(std::string_view line, long *n);

// A ':'-keyed line: its first field; false when the line has no ':'.
bool KeyedLineSplit(std::string_view line, std::string_view *key);

// A domain or LDAP list line (line end "\n" or "\r\n" cut): the name is the
// text before the last ':' or the whole line. False when the name is empty,
// holds ':' or a control character.
bool ListLineName(std::string_view line, std::string_view *name);

// Fields of a privilege line, ':'-separated, empty ones kept.
template <class F>
void FieldsEach(std::string_view line, F f)
{
    for (;;) {
        size_t c = line.find(':');
        f(line.substr(0, c));
        if (c == std::string_view::npos) break;
        line.remove_prefix(c + 1);
    }
}

// The upper-cased UTF-8 name into key; false when it fails or is cb bytes or
// longer (the key buffers of the database code).
bool UpperKey(const char *szName, std::string *key, size_t cb = 492);

} // namespace kacct
