// Shared by the system-fact queries.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace klib_system {

enum class LineRead { kOk, kMissing, kOpenFailed, kReadFailed };

// First line of a small record file (at most 63 characters, its line feed
// dropped); *pErrno keeps the errno of a failure for the caller's log.
inline LineRead FirstLine(const std::string &path, char (&line)[64], int *pErrno)
{
    FILE *fp = fopen(path.c_str(), "re");
    if (fp == nullptr) {
        *pErrno = errno;
        return errno == ENOENT ? LineRead::kMissing : LineRead::kOpenFailed;
    }
    errno = 0;
    if (fgets(line, sizeof line, fp) == nullptr) {
        *pErrno = errno;
        fclose(fp);
        return LineRead::kReadFailed;
    }
    fclose(fp);
    line[strcspn(line, "\n")] = '\0';
    return LineRead::kOk;
}

// A decimal number of 0 or more at the start of the text; -1 when there is none.
inline int NonNegativeNumber(const char *text)
{
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0 || v < 0 || v > INT_MAX) {
        return -1;
    }
    return int(v);
}

inline bool StartsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace klib_system
