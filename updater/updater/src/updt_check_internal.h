// Helpers shared by the installer's checks, its copy phase and its steps' causes.
#pragma once
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "kest/disk.h"
#include "kest/err.h"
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

// "<text> [<error record>]", for a cause that only the library's error record names.
inline std::string WithKestErr(const std::string &text)
{
    char rec[96];
    const char *szFile = KLIBCErrGetFile();
    snprintf(rec, sizeof rec, " [0x%04X %s:%d]", KLIBCErrGet(), szFile != nullptr ? szFile : "", KLIBCErrGetLine());
    return text + rec;
}

// Why a step of the run failed, in words for the installer's one line at a
// shell (the exit code names only a class of causes). Set where the cause is
// known, with the exit code the run ends with for it; the run shows it only
// for that code, so a failure the run went past never names another one.
struct Fault {
    int code = 0;
    std::string text;
};

inline Fault &LastFault()
{
    static Fault fault;
    return fault;
}

// errno stays as it was: callers report it after.
inline void SetFault(int code, std::string text)
{
    const int err = errno;
    LastFault() = {code, std::move(text)};
    errno = err;
}

// The cause recorded for code, taken; "" when none was.
inline std::string TakeFault(int code)
{
    Fault &fault = LastFault();
    std::string text = fault.code == code ? std::move(fault.text) : std::string();
    fault = {};
    return text;
}

// The system partition mounted at UPDT_ROOT_MOUNT (*pblMounted: by this call);
// false, its cause recorded, when it cannot be.
inline bool MountSystemPartition(int *pblMounted)
{
    char dev[32];
    if (KESTDiskSysDevicePathGet(dev, sizeof dev) != 0) {
        if (pblMounted != nullptr)
            *pblMounted = 0;
        SetFault(UPDT_ERR_MOUNT_ROOT, WithKestErr("the system partition's device cannot be named"));
        return false;
    }
    return UPDTMountRootEx(dev, UPDT_ROOT_MOUNT, pblMounted) == 0;
}

// a + b, or false when it does not fit.
inline bool AddKB(int64_t a, int64_t b, int64_t *pSum)
{
    return !__builtin_add_overflow(a, b, pSum);
}

}  // namespace updt_check
