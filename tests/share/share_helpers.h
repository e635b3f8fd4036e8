// Small helpers of the share tests.
#pragma once
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"

namespace sharetest {

constexpr unsigned kUntouched = 0x7F00; // a code no function here sets

inline void ResetErr() { KLIBCErrSetCode(kUntouched); }

// Names in the folder, "." and ".." left out.
inline std::set<std::string> DirNames(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder with its parents.
inline void MakeDir(const std::string &path)
{
    harness::WriteFile(path + "/.keep", "");
    unlink((path + "/.keep").c_str());
}

} // namespace sharetest
