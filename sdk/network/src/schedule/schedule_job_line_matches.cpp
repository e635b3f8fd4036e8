#include "schedule_internal.h"

bool ksched::JobLineMatches(std::string_view line, std::string_view cmd)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    line = kfile::StripNewline(line);
    // A line ending in CRLF ends before the CR, as the reader takes it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t i = 0;
    for (int field = 0; field < 6; ++field) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) return false;
        while (i < line.size() && !blank(line[i])) ++i;
    }
    while (i < line.size() && blank(line[i])) ++i;
    // The job is what cron runs, not the text: "a%b" runs a, "a\\%b" runs a%b.
    const std::string run = CmdAsRun(line.substr(i));
    if (cmd.empty() || std::string_view(run).substr(0, cmd.size()) != cmd) return false;
    return run.size() == cmd.size() || blank(run[cmd.size()]);
}

// cron skips blanks before a command, so one that begins with a blank would
// be written as one command and run, and found, as another; and cron can
// write no '%' right after a backslash of the command (it reads "\\%" as a
// kept pair and a bare '%'), so such a command has no line of its own.
bool ksched::CmdValid(const char *szCmd)
{
    if (szCmd == nullptr || *szCmd == '\0' || *szCmd == ' ' || *szCmd == '\t') return false;
    std::string_view cmd(szCmd);
    if (cmd.find_first_of("\r\n") != std::string_view::npos) return false;
    size_t run = 0;
    for (char c : cmd) {
        if (c == '%' && run % 2 == 1) return false;
        run = c == '\\' ? run + 1 : 0;
    }
    return true;
}
