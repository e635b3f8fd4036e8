#include "schedule_internal.h"

bool ksched::JobLineMatches(std::string_view line, std::string_view cmd)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    line = kfile::StripNewline(line);
    size_t i = 0;
    for (int field = 0; field < 6; ++field) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) return false;
        while (i < line.size() && !blank(line[i])) ++i;
    }
    while (i < line.size() && blank(line[i])) ++i;
    std::string_view field = line.substr(i);
    const std::string escaped = CmdEscaped(cmd);
    cmd = escaped;
    if (cmd.empty() || field.substr(0, cmd.size()) != cmd) return false;
    return field.size() == cmd.size() || blank(field[cmd.size()]);
}

bool ksched::CmdValid(const char *szCmd)
{
    return szCmd != nullptr && *szCmd != '\0' && std::string_view(szCmd).find_first_of("\r\n") == std::string_view::npos;
}
