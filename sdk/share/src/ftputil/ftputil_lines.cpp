/*
 * Holds the line rules of the chroot list and the deny file, so that their readers and writers
 * agree. The views handed out point into the caller's line and last no longer than it does.
 */
#include "kestshare/ftputil_lines.h"

#include "kestcore/file_lines.h"
#include "kestcore/text_control.h"

static std::string_view FtpBlankTrim(std::string_view s)
{
    const char *blanks = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool kftp::ChrootLineName(std::string_view line, std::string_view *name)
{
    // Only the line ending goes; blanks stay part of the name.
    line = kfile::StripNewline(line);
    if (line.empty() || line[0] == '#') return false;
    *name = line;
    return true;
}

bool kftp::ChrootNameOk(std::string_view name)
{
    return !name.empty() && name[0] != '#' && !ktext::HasControl(name);
}

bool kftp::DenyLineAddress(std::string_view line, std::string_view *address)
{
    line = FtpBlankTrim(line);
    if (line.empty() || line[0] == '#') return false;
    size_t first = line.find(':');
    if (first == std::string_view::npos) return false;
    // "ALL: host1 : deny" gives "host1"; without a second colon the whole rest is taken.
    std::string_view rest = line.substr(first + 1);
    *address = FtpBlankTrim(rest.substr(0, rest.find(':')));
    return true;
}
