// Shared by the plug-in sources.
#ifndef KEST_PLUGIN_INTERNAL_H
#define KEST_PLUGIN_INTERNAL_H

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace kplugin {

// Root-owned and writable by root alone: nobody else can have changed it.
inline bool RootOnly(const struct stat &st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

inline bool RootOnlyDir(const std::string &dir)
{
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && RootOnly(st);
}

inline std::string DirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A plug-in runs as root, so it must be a regular file that only root can have
// written, in a folder that only root can change (the folder it is listed in
// and, for a link, the one it really lies in).
inline bool Trusted(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !RootOnly(st) ||
        !RootOnlyDir(DirOf(path))) {
        return false;
    }
    char *szReal = realpath(path.c_str(), nullptr);
    if (szReal == nullptr) {
        return false;
    }
    std::string real(szReal);
    free(szReal);
    return real == path || RootOnlyDir(DirOf(real));
}

// For log lines: printf must never see a NULL text.
inline const char *OrNull(const char *sz)
{
    return sz ? sz : "(null)";
}

}  // namespace kplugin

#endif
