#include <errno.h>

#include <cctype>

#include "kest/netbkp.h"

#include "kestcore/file_lines.h"
#include "netbkp_internal.h"

namespace {

// The rule written for a list with no account left. The daemon reads an
// empty list as "no authentication" (anyone in, as root); this rule denies
// every name, and a daemon that knows no ":deny" reads it as a name with a
// ':', which no secrets line can carry.
const std::string_view kAuthNoOne = "*:deny";
const std::string_view kAuthKey = "auth users =";

std::string_view AuthTrim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && kfile::IsCSpace(s[b])) ++b;
    while (e > b && kfile::IsCSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The daemon compares parameter names ignoring case and blanks.
bool AuthKeyIs(std::string_view name)
{
    std::string key;
    for (char c : name)
        if (!kfile::IsCSpace(c)) key += char(std::tolower(static_cast<unsigned char>(c)));
    return key == "authusers";
}

// Where a line ending in '\' (blanks after it allowed) goes on into the next:
// the offset of that '\', or npos.
size_t AuthContinues(std::string_view line)
{
    size_t e = line.size();
    while (e > 0 && kfile::IsCSpace(line[e - 1])) --e;
    return e > 0 && line[e - 1] == '\\' ? e - 1 : std::string_view::npos;
}

} // namespace

std::string_view knetbkp::AuthUsersIndent(std::string_view line)
{
    size_t b = line.find_first_not_of(" \t");
    return line.substr(0, b == std::string_view::npos ? line.size() : b);
}

bool knetbkp::AuthUsersParam(std::string_view text, std::string *value)
{
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || !AuthKeyIs(text.substr(0, eq))) return false;
    // The daemon drops carriage returns from a value.
    value->clear();
    for (char c : AuthTrim(text.substr(eq + 1)))
        if (c != '\r') *value += c;
    return true;
}

bool knetbkp::AuthUsersLocate(const std::vector<std::string_view> &lines, AuthUsersAt *at)
{
    *at = AuthUsersAt();
    int section = 0, atSection = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = kfile::StripNewline(lines[i]);
        // Blanks, and a stray '\' the daemon skips, before the first word.
        size_t b = 0;
        while (b < line.size() && (kfile::IsCSpace(line[b]) || line[b] == '\\')) ++b;
        if (b == line.size() || line[b] == '#' || line[b] == ';') continue;
        if (line[b] == '[') {
            if (atSection >= 0) break;
            ++section;
            continue;
        }
        // A parameter, joined over its continued lines.
        size_t first = i;
        std::string text(line.substr(b));
        for (size_t cut; (cut = AuthContinues(text)) != std::string::npos && i + 1 < lines.size();) {
            text.resize(cut);
            text += kfile::StripNewline(lines[++i]);
        }
        std::string value;
        if (!AuthUsersParam(text, &value)) continue;
        // In the first section that has one, the last wins.
        if (atSection < 0) atSection = section;
        at->found = true;
        at->first = first;
        at->count = i - first + 1;
        at->value = value;
    }
    return at->found;
}

std::vector<std::string> knetbkp::AuthUsersSplit(std::string_view value)
{
    std::vector<std::string> users;
    for (size_t begin = 0; begin < value.size();) {
        size_t end = value.find_first_of(" ,\t", begin);
        if (end == std::string_view::npos) end = value.size();
        std::string_view entry = value.substr(begin, end - begin);
        if (!entry.empty() && entry != kAuthNoOne) users.emplace_back(entry);
        begin = end + 1;
    }
    return users;
}

std::string knetbkp::AuthUsersBuild(std::string_view indent, const std::vector<std::string> &users)
{
    std::string line(indent);
    line += kAuthKey;
    const char *sep = " ";
    for (const std::string &user : users) {
        if (user.empty()) continue;
        line += sep + user;
        sep = ",";
    }
    if (*sep == ' ') line += " " + std::string(kAuthNoOne);
    return line;
}

int knetbkp::AuthUsersFind(const std::vector<std::string> &users, const char *szName)
{
    if (szName == nullptr) return -1;
    for (size_t i = 0; i < users.size(); ++i)
        if (SameName(users[i].substr(0, users[i].find(':')).c_str(), szName)) return int(i);
    return -1;
}

bool knetbkp::AuthUsersRead(std::vector<std::string> *users)
{
    users->clear();
    kfile::LineReader in;
    if (!in.Open(SZF_RSYNCD_CONF)) return errno == ENOENT;
    std::vector<std::string> copies;
    std::string_view line;
    while (in.Next(&line)) copies.emplace_back(line);
    if (in.Failed()) return false;
    std::vector<std::string_view> lines(copies.begin(), copies.end());
    AuthUsersAt at;
    if (AuthUsersLocate(lines, &at)) *users = AuthUsersSplit(at.value);
    return true;
}
