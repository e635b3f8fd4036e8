// The "ports" rebuild of the firewall rules, as a pure helper.
#pragma once
#include <string_view>

#include "kestcore/file_lines.h"

namespace kfw {

enum class Ports {
    NotSys,   // not a "SYS:" list: left alone
    NoNames,  // "SYS:" without any name: left alone
    Absent,   // the service is not listed
    Rebuilt,  // *out holds the list without it
    Emptied,  // it was the only service
    NoMemory,
};

// "SYS:" and the names of value other than serv, joined by ','; empty names
// between adjacent commas vanish.
Ports PortsRebuild(std::string_view value, std::string_view serv, kfile::Buf *out);

}  // namespace kfw
