/*
 * Runs the same number scan twice over a shrinking view, with a slash checked in between; the
 * outputs are written once both numbers have parsed.
 */
#include <charconv>

#include "keststorage/storage_text.h"

namespace kstor {

// One unsigned decimal after optional blanks; no sign (a '-' would wrap).
static bool DdNumber(std::string_view &rest, uint64_t *pValue)
{
    size_t i = rest.find_first_not_of(" \t\n");
    if (i == std::string_view::npos)
        return false;
    rest.remove_prefix(i);
    // from_chars skips no white space itself, so the blanks had to go first.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *pValue);
    if (ec != std::errc())
        return false;
    rest.remove_prefix(size_t(end - rest.data()));
    return true;
}

bool DdLineParse(std::string_view line, uint64_t *pDone, uint64_t *pTotal)
{
    uint64_t done = 0, total = 0;
    // The slash must touch the first number: "512/ 1024" parses, "512 /1024" does not.
    if (!DdNumber(line, &done) || line.empty() || line[0] != '/')
        return false;
    line.remove_prefix(1);
    if (!DdNumber(line, &total))
        return false;
    *pDone = done;
    *pTotal = total;
    return true;
}

}  // namespace kstor
