#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "updt_check_internal.h"

using namespace updt_check;

// A file of the installed system as the installer's line names it.
static std::string ShownSystemFile(const char *szRoot, const char *szFile)
{
    return strcmp(szRoot, "/") == 0 ? std::string(szFile) : std::string(szRoot) + szFile;
}

// Why a key of a file of the installed system could not be had: the file's
// own error, else the key is missing or too long for its field.
static void BlameSystemKey(int code, const std::string &what, const char *szKey, int err)
{
    SetFault(code, err != 0 ? WithErrno(what + " cannot be read", err)
                            : what + " has no " + szKey + " (or one too long)");
}

int ReadSystemVersion(const char *szRoot, UPDTSYSVER *pVer, int *pErr)
{
    if (szRoot == nullptr || pVer == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    // Longer paths were cut to another file; they are unreadable instead.
    const std::string info = std::string(szRoot) + "/" + UPDT_SYS_INFO_FILE;
    // errno tells the caller's log why: the file's own error, else no such key.
    char unique[33];
    errno = 0;
    if (info.size() > 127 || !ReadKey(info, "unique", unique)) {
        syslog(LOG_ERR, "%s:%d fail to read company in %s", KLIB_SRC, __LINE__, info.c_str());
        *pErr = UPDT_ERR_READ_MOD;
        const int err = info.size() > 127 ? ENAMETOOLONG : errno;
        BlameSystemKey(UPDT_ERR_READ_MOD, "the installed model file " + ShownSystemFile(szRoot, UPDT_SYS_INFO_FILE),
                       "unique", err);
        errno = err != 0 ? err : ENODATA;
        return -1;
    }
    const std::string file = std::string(szRoot) + "/" + UPDT_SYS_VERSION_FILE;
    char major[5], minor[5], phase[17], build[9];
    const bool fShort = file.size() <= 127;
    const char *szFailed = nullptr, *szKey = nullptr;
    errno = 0;
    if (!fShort || !ReadKey(file, szKey = "majorversion", major))
        szFailed = "major version";
    else if (!ReadKey(file, szKey = "minorversion", minor))
        szFailed = "minor version";
    else if (!ReadKey(file, szKey = "buildphase", phase))
        szFailed = "buildphase";
    else if (!ReadKey(file, szKey = "buildnumber", build))
        szFailed = "buildnumber";
    const std::string shown = "the installed VERSION file " + ShownSystemFile(szRoot, UPDT_SYS_VERSION_FILE);
    if (szFailed != nullptr) {
        const int err = !fShort ? ENAMETOOLONG : errno;
        syslog(LOG_ERR, "%s:%d fail to read %s in %s", KLIB_SRC, __LINE__, szFailed, file.c_str());
        *pErr = UPDT_ERR_READ_VER;
        BlameSystemKey(UPDT_ERR_READ_VER, shown, szKey, err);
        errno = err != 0 ? err : ENODATA;
        return -1;
    }
    memset(pVer, 0, sizeof *pVer);
    snprintf(pVer->unique, sizeof pVer->unique, "%s", unique);
    pVer->major = ParseInt32(major);
    pVer->minor = ParseInt32(minor);
    pVer->version = VersionOf(pVer->major, pVer->minor);
    pVer->build = ParseInt32(build);
    pVer->buildphase = ParseInt32(phase);
    if (!ValidRecord(pVer->build, pVer->version)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of system in [%s]: %s, %s, %s", KLIB_SRC, __LINE__,
               szRoot, build, major, minor);
        *pErr = UPDT_ERR_READ_VER;
        SetFault(UPDT_ERR_READ_VER, shown + " gives no valid version: buildnumber [" + build + "], majorversion [" +
                                        major + "], minorversion [" + minor + "]");
        errno = EINVAL;
        return -1;
    }
    return 0;
}
