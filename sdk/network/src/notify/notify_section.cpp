/*
 * Recognises bracketed section headers and hands out the lines between them. The scanner remembers
 * only whether its tag has gone by, so lines must come in file order.
 */
#include "notify_internal.h"

namespace knotify {

bool IsHeaderLine(std::string_view line) { return line.size() >= 3 && line[0] == '['; }

bool HeaderTag(std::string_view line, std::string_view *tag)
{
    size_t close = line.rfind(']');
    // The last ']' closes the tag, so "[a]b]" names "a]b".
    if (line.empty() || line[0] != '[' || close == std::string_view::npos || close == 0) return false;
    *tag = line.substr(1, close - 1);
    return true;
}

SectionScanner::Step SectionScanner::Feed(std::string_view line)
{
    // A header that repeats the same tag ends the section too.
    if (found_) return IsHeaderLine(line) ? kEnd : kLine;
    std::string_view tag;
    if (IsHeaderLine(line) && HeaderTag(line, &tag) && tag == tag_) found_ = true;
    return kBefore;
}

std::string_view TrimTail(std::string_view s)
{
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

} // namespace knotify
