#include <cctype>

#include "netbkp_internal.h"

namespace {

const char kAuthBlanks[] = " \t\r\n";
const std::string_view kAuthKey = "auth users =";
// The rule written for a list with no account left. The daemon reads an
// empty list as "no authentication" (anyone in, as root); this rule denies
// every name, and a daemon that knows no ":deny" reads it as a name with a
// ':', which no secrets line can carry.
const std::string_view kAuthNoOne = "*:deny";

std::string_view AuthTrim(std::string_view s)
{
    size_t b = s.find_first_not_of(kAuthBlanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kAuthBlanks) - b + 1);
}

} // namespace

std::string_view knetbkp::AuthUsersIndent(std::string_view line)
{
    size_t b = line.find_first_not_of(" \t");
    return line.substr(0, b == std::string_view::npos ? line.size() : b);
}

bool knetbkp::AuthUsersLineIs(std::string_view line)
{
    return line.substr(AuthUsersIndent(line).size()).rfind(kAuthKey, 0) == 0;
}

std::vector<std::string> knetbkp::AuthUsersSplit(std::string_view line)
{
    std::vector<std::string> users;
    size_t eq = line.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view() : AuthTrim(line.substr(eq + 1));
    if (value.empty()) return users;
    for (size_t begin = 0;;) {
        size_t comma = value.find(',', begin);
        std::string_view entry = AuthTrim(value.substr(begin, comma == std::string_view::npos ? comma : comma - begin));
        if (entry != kAuthNoOne) users.emplace_back(entry);
        if (comma == std::string_view::npos) return users;
        begin = comma + 1;
    }
}

std::string knetbkp::AuthUsersBuild(std::string_view indent, const std::vector<std::string> &users)
{
    std::string line(indent);
    line += kAuthKey;
    // Empty entries mean nothing to the daemon: a list of them alone is a
    // list with no account.
    const char *sep = " ";
    for (const std::string &user : users) {
        if (user.empty()) continue;
        line += sep + user;
        sep = ",";
    }
    if (*sep == ' ') line += " " + std::string(kAuthNoOne);
    return line;
}
