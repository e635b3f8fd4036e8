#include <cctype>

#include "netbkp_internal.h"

namespace {

const char kAuthBlanks[] = " \t\r\n";
const std::string_view kAuthKey = "auth users =";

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
        users.emplace_back(AuthTrim(value.substr(begin, comma == std::string_view::npos ? comma : comma - begin)));
        if (comma == std::string_view::npos) return users;
        begin = comma + 1;
    }
}

std::string knetbkp::AuthUsersBuild(std::string_view indent, const std::vector<std::string> &users)
{
    std::string line(indent);
    line += kAuthKey;
    for (size_t i = 0; i < users.size(); ++i) line += (i == 0 ? " " : ",") + users[i];
    return line;
}
