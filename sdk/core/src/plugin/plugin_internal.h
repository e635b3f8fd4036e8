// Shared by the plug-in sources.
#ifndef KEST_PLUGIN_INTERNAL_H
#define KEST_PLUGIN_INTERNAL_H

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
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

// An event name becomes a folder under /usr/libexec: one or more plain parts
// ("net/ifname_change") of [A-Za-z0-9_.-], none empty, "." or "..", so it can
// never walk out of the folder.
inline bool EventNameOk(const char *sz)
{
    const char *part = sz;
    for (const char *p = sz;; ++p) {
        if (*p == '/' || *p == '\0') {
            size_t n = size_t(p - part);
            if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) {
                return false;
            }
            if (*p == '\0') {
                return true;
            }
            part = p + 1;
        } else if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                     *p == '_' || *p == '.' || *p == '-')) {
            return false;
        }
    }
}

// An argument name becomes an environment variable of plug-ins that run as
// root: [A-Z_][A-Z0-9_]*, and none of the variables that change what a shell
// or the loader does.
inline bool ArgNameOk(const char *sz)
{
    if (sz == nullptr || !((*sz >= 'A' && *sz <= 'Z') || *sz == '_')) {
        return false;
    }
    for (const char *p = sz; *p != '\0'; ++p) {
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) {
            return false;
        }
    }
    for (const char *szBad : {"PATH", "IFS", "ENV", "BASH_ENV", "SHELLOPTS", "PS4"}) {
        if (std::strcmp(sz, szBad) == 0) {
            return false;
        }
    }
    return std::strncmp(sz, "LD_", 3) != 0;
}

// For log lines: printf must never see a NULL text.
inline const char *OrNull(const char *sz)
{
    return sz ? sz : "(null)";
}

}  // namespace kplugin

#endif
