// Fixtures of the domain tests: smb.conf's [global], the SMB switch, the
// platform clock and the private domain files.
#pragma once
#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/plat_time.h"

namespace winfix {

inline const std::string kPrivate = "/usr/kest/etc/private/";

// smb.conf holding [global] with the given "key=value" lines.
inline void SmbConf(const std::vector<std::string> &lines)
{
    std::string text = "[global]\n";
    for (const std::string &l : lines) text += "\t" + l + "\n";
    text += "[public]\n\tpath=/volume1/public\n";
    harness::WriteFile("/usr/kest/etc/smb.conf", text);
    std::filesystem::create_directories(kPrivate);
}

inline void SambaOn(bool on = true)
{
    harness::WriteFile("/etc/kestinfo.conf", std::string("runsamba=\"") + (on ? "yes" : "no") + "\"\n");
}

inline void Clock(long long t)
{
    harness::WriteFile(KPLAT_DIR "/clock", std::to_string(t) + "\n");
}

// Names in a folder starting with prefix.
inline std::vector<std::string> Entries(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace winfix
