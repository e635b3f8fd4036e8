/*
 * Reads the update's VERSION file into a UPDTPATCHVER. ReadPatchVersion examines the file, reads
 * the keys as text into local buffers, and only then clears and fills *pVer, so a missing key
 * leaves the caller's record as it was. The numbers are judged last, so after that refusal *pVer
 * holds the rejected values. Past the null check, a failure sets both *pErr and errno.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "updt_check_internal.h"

using namespace updt_check;

int ReadPatchVersion(const char *szDir, UPDTPATCHVER *pVer, int *pErr)
{
    if (szDir == nullptr || pVer == nullptr || pErr == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    const std::string file = std::string(szDir) + "/" + UPDT_VERSION_FILE;
    // errno tells the caller's log why the file was refused.
    struct stat st;
    // Stays 0 for an acceptable file; otherwise the first test that matches picks the errno. The
    // owner's read bit is tested in the mode itself, so a file without it is refused even for
    // root, who could open it.
    int cause = 0;
    if (file.size() > 511)
        cause = ENAMETOOLONG;
    else if (stat(file.c_str(), &st) != 0)
        cause = errno;
    else if (S_ISDIR(st.st_mode))
        cause = EISDIR;
    else if (!S_ISREG(st.st_mode))
        cause = EINVAL;
    else if (!(st.st_mode & S_IRUSR))
        cause = EACCES;
    else if (st.st_size == 0)
        cause = ENODATA;
    if (cause != 0) {
        syslog(LOG_ERR, "%s:%d the file [%s]", KLIB_SRC, __LINE__, file.c_str());
        *pErr = UPDT_ERR_READ_PATCH_VER;
        // Set after syslog(), which may change errno.
        errno = cause;
        return -1;
    }
    char unique[33];
    // Cleared so that a nonzero errno after a failed ReadKey can be taken as a read error, and 0
    // as a key that is absent or too long.
    errno = 0;
    if (!ReadKey(file, "unique", unique)) {
        *pErr = UPDT_ERR_READ_PATCH_MOD;
        const int err = errno;
        SetFault(UPDT_ERR_READ_PATCH_MOD, err != 0 ? WithErrno("the update's VERSION file " + file + " cannot be read", err)
                                                   : "the update's VERSION file " + file + " has no unique (or one too long)");
        errno = ENODATA;
        return -1;
    }
    char major[5], minor[5], phase[17], build[9], extract[128], package[128];
    // The chain below stops at the first key that fails, so the log names that one and later keys
    // are not tried.
    const char *szFailed = nullptr;
    if (!ReadKey(file, "majorversion", major))
        szFailed = "Fail to read new major version";
    else if (!ReadKey(file, "minorversion", minor))
        szFailed = "Fail to read new minor version";
    else if (!ReadKey(file, "buildphase", phase))
        szFailed = "Fail to read new build phase";
    else if (!ReadKey(file, "buildnumber", build))
        szFailed = "Fail to read new build number";
    else if (!ReadKey(file, "extractsize", extract))
        szFailed = "Fail to get patch size";
    else if (!ReadKey(file, "packageextractsize", package))
        szFailed = "Fail to get package size";
    if (szFailed != nullptr) {
        syslog(LOG_ERR, "%s:%d %s", KLIB_SRC, __LINE__, szFailed);
        *pErr = UPDT_ERR_READ_PATCH_VER;
        errno = ENODATA;
        return -1;
    }
    memset(pVer, 0, sizeof *pVer);
    snprintf(pVer->unique, sizeof pVer->unique, "%s", unique);
    pVer->major = ParseInt32(major);
    pVer->minor = ParseInt32(minor);
    pVer->buildphase = ParseInt32(phase);
    pVer->build = ParseInt32(build);
    pVer->version = VersionOf(pVer->major, pVer->minor);
    pVer->extractsize = ParseInt64(extract);
    pVer->packageextractsize = ParseInt64(package);
    // Needs the parsed numbers, so it can run only after the record is filled. EINVAL sets bad
    // values apart from the ENODATA of a missing key.
    if (!ValidRecord(pVer->build, pVer->version)) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of patch in [%s]: %s, %s, %s", KLIB_SRC, __LINE__,
               file.c_str(), build, major, minor);
        *pErr = UPDT_ERR_READ_PATCH_VER;
        errno = EINVAL;
        return -1;
    }
    return 0;
}
