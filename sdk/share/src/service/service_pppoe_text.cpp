/*
 * Holds the text rules for PPPoE user names and pap-secrets lines. Names are checked by
 * PppoeUserIsSafe and have '#' escaped on writing; PapSecretQuote wraps the secret in quotes.
 * PapSecretsLineParse reverses both, trying the quoted form first and falling back to a bare
 * secret.
 */
#include <cstring>

#include "service_daemon.h"

namespace {

std::string_view PppoeTrim(std::string_view s)
{
    const char *blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
    // One pair of enclosing quotes, as the key=value reader trims.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The quoted form this library writes: the rest of the line is one whole
// quoted word, every '\\' and '"' inside escaped. Anything else is an older
// line, bare.
bool QuotedWord(std::string_view rest, std::string *out)
{
    const char *blanks = " \t\r\n";
    const size_t b = rest.find_first_not_of(blanks);
    if (b == std::string_view::npos) return false;
    rest = rest.substr(b, rest.find_last_not_of(blanks) - b + 1);
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return false;
    std::string v;
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') return false;
        if (c == '\\') {
            // A backslash just before the closing quote has nothing left to escape: in "a\" it
            // sits at index 2 of 4 characters, so 2 + 2 >= 4 refuses the word.
            if (i + 2 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != '"')) return false;
            c = rest[++i];
        }
        v += c;
    }
    *out = std::move(v);
    return true;
}

} // namespace

bool kservice::PppoeUserIsSafe(std::string_view user)
{
    for (unsigned char c : user) {
        // Bytes from 0x80 up pass, which lets UTF-8 names through. Zero is excluded by hand
        // because strchr would find the set's own terminator.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                  (c != 0 && std::strchr("@._+%=,:/#-", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

std::string kservice::PppoeEscape(std::string_view user)
{
    std::string out;
    for (char c : user) {
        // A name a#b becomes a\#b. Backslashes are not escaped themselves; PppoeUserIsSafe refuses
        // them, so a checked name survives the round trip.
        if (c == '#') out += '\\';
        out += c;
    }
    return out;
}

std::string kservice::PppoeUnescape(std::string_view user)
{
    std::string out;
    for (size_t i = 0; i < user.size(); ++i) {
        if (user[i] == '\\' && i + 1 < user.size() && user[i + 1] == '#') ++i;
        out += user[i];
    }
    return out;
}

bool kservice::PapSecretsLineParse(std::string_view line, std::string *user, std::string *secret)
{
    if (line.empty() || line[0] == '#') return false;
    // The first '*' splits the line, which works because a checked name cannot contain one; the
    // secret may.
    size_t star = line.find('*');
    if (star == std::string_view::npos) return false;
    *user = PppoeUnescape(PppoeTrim(line.substr(0, star)));
    std::string_view rest = line.substr(star + 1);
    if (QuotedWord(rest, secret)) return true;
    // Older files hold the secret bare, read as they always were.
    *secret = std::string(PppoeTrim(rest));
    return true;
}

// On false, out may already hold part of the word, so it is usable only after true.
bool kservice::PapSecretQuote(std::string_view secret, std::string *out)
{
    if (!secret.empty() && secret[0] == '@') return false;
    out->assign(1, '"');
    for (unsigned char c : secret) {
        // A line break among these control characters would split the entry in two.
        if (c < 0x20 || c == 0x7f) return false;
        if (c == '\\' || c == '"') *out += '\\';
        *out += char(c);
    }
    *out += '"';
    return true;
}
