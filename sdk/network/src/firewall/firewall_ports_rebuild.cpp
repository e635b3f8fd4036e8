/*
 * Takes one service out of a "SYS:" list in a single pass, building the remaining list in *out
 * while three flags record what was met and finally choose the result.
 */
#include "firewall_internal.h"

kfw::Ports kfw::PortsRebuild(std::string_view value, std::string_view serv, kfile::Buf *out)
{
    constexpr std::string_view kSys = "SYS:";
    if (value.substr(0, kSys.size()) != kSys) return Ports::NotSys;
    value.remove_prefix(kSys.size());
    if (!out->Assign(kSys)) return Ports::NoMemory;
    bool found = false, any = false, kept = false;
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view name = value.substr(0, comma);
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        if (name.empty()) continue;
        any = true;
        if (name == serv) {
            found = true;
            continue;
        }
        // The comma precedes each kept name but the first: "SYS:a,,b,c" without "b" gives
        // "SYS:a,c".
        if ((kept && !out->Append(",")) || !out->Append(name)) return Ports::NoMemory;
        kept = true;
    }
    if (!any) return Ports::NoNames;
    if (!found) return Ports::Absent;
    return kept ? Ports::Rebuilt : Ports::Emptied;
}
