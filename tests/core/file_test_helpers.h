// Helpers shared by the key=value file tests.
#pragma once

#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include "kest/szhash.h"

namespace filetest {

// Names in the directory, "." and ".." left out.
inline std::set<std::string> DirNames(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A string hash filled with the pairs, freed at scope exit.
struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(0);
    explicit Hash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
    {
        for (auto &kv : pairs) KLIBCSzHashSetValue(&p, kv.first, kv.second);
    }
    ~Hash() { KLIBCSzHashFree(p); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
};

} // namespace filetest
