// Helpers shared by the installer's checks and its copy phase.
#pragma once
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/file.h"
#include "kest/updt.h"
#include "kest/updt_check.h"
#include "kest/updt_context.h"

namespace updt_check {

// The value of szKey in szFile when it is there and fits the buffer.
template <size_t N>
bool ReadKey(const std::string &file, const char *szKey, char (&buf)[N])
{
    buf[0] = '\0';
    return KLIBCFileGetKeyValue(file.c_str(), szKey, buf, int(N), 0) > 0;
}

// strtol base 10 as the appliance's 32-bit long reads it: out-of-range values
// saturate, so every host parses a version alike.
inline int32_t ParseInt32(const char *sz)
{
    long long v = strtoll(sz, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

inline int64_t ParseInt64(const char *sz)
{
    return strtoll(sz, nullptr, 10);
}

// major * 100 + minor % 100, without overflow for outside values.
inline int32_t VersionOf(int32_t major, int32_t minor)
{
    int64_t v = int64_t(major) * 100 + minor % 100;
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

inline bool ValidRecord(int32_t build, int32_t version)
{
    return build != 0 && version > 99;
}

// The user's message, as the installer's own sequence writes it.
inline void SetExtraMsg(const char *szText)
{
    KLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_EXTRAMSG_KEY, szText, "%s=\"%s\"\n");
}

// "<target volume>/<name>".
inline std::string VolumePath(const char *szName)
{
    return std::string(gUpdt.szVolume) + "/" + szName;
}

// "<update directory>/<name>"; children run in "/", so the update directory
// must be absolute ("." stands in when none is set).
inline const char *UpdateDir()
{
    return gUpdt.szUpdateDir[0] != '\0' ? gUpdt.szUpdateDir : ".";
}

inline std::string InUpdateDir(const char *szName)
{
    return std::string(UpdateDir()) + "/" + szName;
}

// "<text>: <errno text> (errno <n>)", or the text alone without an errno.
inline std::string WithErrno(const std::string &text, int err)
{
    return err == 0 ? text : text + ": " + strerror(err) + " (errno " + std::to_string(err) + ")";
}

// What the last image check refused, as the installer's line names it.
inline std::string &ImageFault()
{
    static std::string fault;
    return fault;
}

// a + b, or false when it does not fit.
inline bool AddKB(int64_t a, int64_t b, int64_t *pSum)
{
    return !__builtin_add_overflow(a, b, pSum);
}

}  // namespace updt_check
