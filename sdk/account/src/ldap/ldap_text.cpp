/*
 * Parses settings lines and DNs as views into the caller's text, building strings only for
 * results. The two switch-line editors share one word walker, which hands over each word with the
 * blanks before it, so an edit keeps the spacing of what stays.
 */
#include "kest/err.h"
#include "ldap_internal.h"

namespace {

bool LdapBlank(char c) { return c == ' ' || c == '\t'; }

// Calls f(blanksBefore, word) for each word after the line's first ':'; the
// text before the words (up to the ':') is the head.
template <class F>
bool LdapWords(std::string_view line, std::string_view *head, F f)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    *head = line.substr(0, colon + 1);
    std::string_view rest = line.substr(colon + 1);
    size_t i = 0;
    while (i < rest.size()) {
        size_t b = i;
        while (i < rest.size() && LdapBlank(rest[i])) ++i;
        size_t w = i;
        while (i < rest.size() && !LdapBlank(rest[i])) ++i;
        // Blanks at the line's end come as a last call with an empty word: "db: files " gives ("
        // ", "files"), then (" ", "").
        f(rest.substr(b, w - b), rest.substr(w, i - w));
    }
    return true;
}

} // namespace

bool kldap::ConfKeyLine(std::string_view line, std::string_view key, std::string_view *value)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) return false;
    if (line.substr(0, key.size()) != key) return false;
    // The key must end here, so key "base" takes "base dc=x" but not "basement x". A line holding
    // just the key passes, with an empty value.
    if (line.size() > key.size() && !LdapBlank(line[key.size()])) return false;
    size_t i = key.size();
    while (i < line.size() && LdapBlank(line[i])) ++i;
    *value = line.substr(i);
    return true;
}

// "ou=People,dc=Example,dc=COM" gives "example.com", or "example" with fFirst, which leaves the
// pieces after the first "dc" unchecked. On an error *out may hold a partial name.
uint32_t kldap::DnDomainName(std::string_view dn, bool fFirst, std::string *out)
{
    out->clear();
    bool anyPiece = false, anyDc = false;
    while (!dn.empty()) {
        size_t c = dn.find(',');
        std::string_view piece = dn.substr(0, c);
        dn = c == std::string_view::npos ? std::string_view() : dn.substr(c + 1);
        if (piece.empty()) continue;
        anyPiece = true;
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos) return ERR_BAD_FORMAT;
        std::string_view attr = piece.substr(0, eq);
        if (attr.size() != 2 || (attr[0] != 'd' && attr[0] != 'D') || (attr[1] != 'c' && attr[1] != 'C')) continue;
        if (anyDc) out->push_back('.');
        out->append(piece.substr(eq + 1));
        anyDc = true;
        if (fFirst) break;
    }
    if (!anyPiece || !anyDc) return ERR_BAD_FORMAT;
    for (char &ch : *out)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return 0;
}

bool kldap::NssAddWord(std::string_view line, std::string_view service, std::string *out)
{
    std::string_view head;
    bool present = false;
    // A line without ':' has no words to compare, so the service is appended to it too.
    if (LdapWords(line, &head, [&](std::string_view, std::string_view w) { present = present || w == service; }) &&
        present)
        return false;
    out->assign(line);
    out->push_back(' ');
    out->append(service);
    return true;
}

bool kldap::NssRemoveWord(std::string_view line, std::string_view service, std::string *out)
{
    std::string_view head;
    std::string kept;
    bool removed = false;
    // Removing "ldap" from "passwd: files ldap nis" keeps " files" and " nis". The empty-word test
    // keeps trailing blanks when service is empty.
    if (!LdapWords(line, &head, [&](std::string_view blanks, std::string_view w) {
            if (!w.empty() && w == service) {
                removed = true;
                return;
            }
            kept.append(blanks);
            kept.append(w);
        }))
        return false;
    if (!removed) return false;
    out->assign(head);
    out->append(kept);
    return true;
}
