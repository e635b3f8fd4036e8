// The access lists as smb.conf writes them: the SMB server splits a list at
// blanks and ';' as well as at ',', so an entry holding one ("eve admin",
// "@DOM\domain users") is written between double quotes, which the server
// takes as one name. The store build reads both forms.
#include <string>
#include <string_view>

#include "share/share_internal.h"

namespace {

bool NeedsQuotes(std::string_view entry) { return entry.find_first_of(" \t;") != std::string_view::npos; }

} // namespace

namespace kshare {

void ListToConf(std::string_view list, std::string *out)
{
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view entry = list.substr(0, comma);
        if (NeedsQuotes(entry))
            out->append("\"").append(entry).append("\"");
        else
            out->append(entry);
        if (comma == std::string_view::npos) break;
        out->push_back(',');
        list.remove_prefix(comma + 1);
    }
}

std::string ListFromConf(std::string_view list)
{
    std::string out;
    for (;;) {
        const size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        const size_t b = entry.find_first_not_of(" \t");
        entry = b == std::string_view::npos ? std::string_view() : entry.substr(b, entry.find_last_not_of(" \t") - b + 1);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
        out.append(entry);
        if (comma == std::string_view::npos) break;
        out.push_back(',');
        list.remove_prefix(comma + 1);
    }
    return out;
}

} // namespace kshare
