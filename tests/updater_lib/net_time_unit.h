// Fixtures and checks shared by the network, migration and time step tests.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "kest/file.h"
#include "step_logged.h"

namespace ntunit {

inline constexpr char kInfo[] = "/etc/kestinfo.conf";
inline constexpr char kDefaults[] = "/etc.defaults/kestinfo.conf";

// The value of a key, "<none>" when it is absent.
inline std::string Key(const char *file, const char *key)
{
    char v[256] = {};
    return KLIBCFileGetKeyValue(file, key, v, sizeof v, 0) > 0 ? v : "<none>";
}

inline std::string Info(const char *key) { return Key(kInfo, key); }

// The step texts logged from the from-th line on that begin with prefix, in order.
inline std::vector<std::string> LoggedWith(const std::string &prefix, size_t from = 0)
{
    std::vector<std::string> out;
    std::vector<std::string> lines = harness::SyslogLines();
    for (size_t n = from; n < lines.size(); ++n) {
        size_t sp = lines[n].find(' ');
        if (lines[n].rfind("updater_lib.c:", 0) == 0 && sp != std::string::npos &&
            lines[n].compare(sp + 1, prefix.size(), prefix) == 0)
            out.push_back(lines[n].substr(sp + 1));
    }
    return out;
}

}  // namespace ntunit
