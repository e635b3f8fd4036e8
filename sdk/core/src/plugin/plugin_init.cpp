/*
 * Finds the plug-ins for an event and fills the data that the other plug-in calls work on.
 * KLIBCPluginInit resets the structure, allocates list and hash, and lets Load scan one folder
 * under each of two roots. ScanDir keeps the files that pass the ownership checks and whose
 * version, asked by running them, suits the module. Unsuitable files are skipped, while failed
 * allocations or listings fail the whole init.
 */
#include "kest/plugin.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "plugin_internal.h"
#include "proc_internal.h"

namespace {

struct Module {
    const char *szName;
    int major;
    int minor;
};

// Each row gives the major version a plug-in must match and the highest minor accepted; the null
// name ends the search in Load.
const Module kModules[] = {
    {"share", 2, 0}, {"user", 1, 0}, {"service", 1, 0}, {"net", 1, 0}, {"group", 1, 0}, {nullptr, 0, 0},
};

// A probe that hangs costs no more than a plug-in run.
constexpr unsigned int kProbeSeconds = 2;

// The first line the plug-in prints for "--sdk-mod-ver" (at most 1023 bytes);
// false when it cannot be run in time or prints nothing.
bool ProbeVersion(const std::string &path, std::string &line)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    char *const argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("--sdk-mod-ver"),
                          nullptr};
    unsigned int code = 0;
    int status = kproc::TimedRun(kProbeSeconds, path.c_str(), argv, fds[1], &code);
    close(fds[1]);
    // Only a timeout rejects the plug-in at this point. After any other failure the output
    // decides, and an empty pipe is refused further down.
    if (status < 0 && code == ERR_TIMEOUT) {
        close(fds[0]);
        syslog(LOG_ERR, "%s:%d Plugin %s does not answer its version, skipped", KLIB_SRC, __LINE__,
               path.c_str());
        KLIB_ERR(ERR_TIMEOUT);
        return false;
    }
    // What it left in the pipe; something it started in the background may
    // still hold the other end, so never wait for more.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buf[1024];
    size_t used = 0;
    while (used < sizeof buf - 1) {
        ssize_t n = read(fds[0], buf + used, sizeof buf - 1 - used);
        // End of file, an empty pipe and a read error all end the loop; whatever was read so far
        // is used.
        if (n <= 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fds[0]);
    line.assign(buf, used);
    size_t nl = line.find('\n');
    // The newline is kept, so a blank first line is not taken for missing output; it fails later
    // in ParseVersion.
    if (nl != std::string::npos) {
        line.resize(nl + 1);
    }
    if (line.empty()) {
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    return true;
}

// "major.minor" as "%d.%d" reads it.
bool ParseVersion(const char *sz, int &major, int &minor)
{
    // Text after the minor number is ignored: "2.0 beta" gives 2 and 0, while "2" and "2." are
    // refused.
    const char *end = sz + std::strlen(sz);
    auto r1 = std::from_chars(sz, end, major);
    if (r1.ec != std::errc() || r1.ptr == end || *r1.ptr != '.') {
        return false;
    }
    auto r2 = std::from_chars(r1.ptr + 1, end, minor);
    return r2.ec == std::errc();
}

// Returns 0 for a folder that is absent or not root's alone, so the caller carries on with the
// next root. Only a failed allocation, listing or push gives -1.
int ScanDir(KLIBSZLIST **ppList, const std::string &dir, const Module &module)
{
    KLIBSZLIST *pNames = KLIBCSzListAlloc(1024);
    if (pNames == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCFileCheckDir(dir.c_str()) != 1) {
        KLIBCSzListFree(pNames);
        return 0;
    }
    if (!kplugin::RootOnlyDir(dir)) {
        syslog(LOG_ERR, "%s:%d Plugin folder %s is not root's alone, its plugins are skipped",
               KLIB_SRC, __LINE__, dir.c_str());
        KLIBCSzListFree(pNames);
        return 0;
    }
    if (KLIBCFileEnumDir(dir.c_str(), nullptr, &pNames, KLIB_FILE_ENUM_REG) < 0) {
        syslog(LOG_ERR, "%s:%d Plugin file enum fail!:%s[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               dir.c_str(), KLIBCErrGet(), kplugin::OrNull(KLIBCErrGetFile()), KLIBCErrGetLine());
        KLIBCSzListFree(pNames);
        return -1;
    }
    for (int i = 0; i < pNames->nItem; ++i) {
        std::string path = dir + "/" + KLIBCSzListGet(pNames, i);
        if (path.size() > 4095 || !KLIBCFileIsRegular(path.c_str())) {
            // The code set for a skipped file does not stop the scan, and KLIBCPluginInit puts the
            // caller's code back at the end.
            KLIB_ERR(ERR_NOT_EXIST);
            continue;
        }
        if (!kplugin::Trusted(path)) {
            syslog(LOG_ERR, "%s:%d Plugin %s is not root's alone, skipped", KLIB_SRC, __LINE__,
                   path.c_str());
            KLIB_ERR(ERR_ACCESS_DENIED);
            continue;
        }
        std::string line;
        if (!ProbeVersion(path, line)) {
            continue;
        }
        KLIBCStrTrimSpace(line.data(), nullptr);
        int major = 0;
        int minor = 0;
        // For "share" (2, 0) a plug-in answering 2.0 is kept, while 2.1 and 1.0 are passed over
        // without a log line.
        if (ParseVersion(line.c_str(), major, minor) && major == module.major &&
            minor <= module.minor) {
            if (KLIBCSzListPush(ppList, path.c_str()) < 0) {
                KLIBCSzListFree(pNames);
                return -1;
            }
        }
    }
    KLIBCSzListFree(pNames);
    return 0;
}

int Load(KLIBPLUGINCOMMONDATA *pData, const char *szModule, const char *szEvent)
{
    const Module *pModule = kModules;
    while (pModule->szName != nullptr && std::strcmp(pModule->szName, szModule) != 0) {
        ++pModule;
    }
    if (pModule->szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The event "net/ifname_change" is looked up as /usr/libexec/net/ifname_change first and then
    // under /usr/local/libexec.
    for (const char *szRoot : {"/usr/libexec/", "/usr/local/libexec/"}) {
        std::string dir = szRoot + std::string(szEvent);
        if (dir.size() > 4095) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (ScanDir(&pData->pPluginList, dir, *pModule) < 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int KLIBCPluginInit(const char *szModule, const char *szEvent, KLIBPLUGINCOMMONDATA *pData)
{
    const unsigned int entryCode = KLIBCErrGet();
    // Each return goes through this, so callers learn of a failure from the result and the log,
    // not from the error code.
    auto done = [entryCode](int result) {
        if (KLIBCErrGet() != entryCode) {
            KLIB_ERR(entryCode);
        }
        return result;
    };
    if (!KLIB_ARG_OK(KLIB_NULL != pData)) {
        return done(-1);
    }
    // Earlier contents are overwritten without being freed, so data already in use must go through
    // KLIBCPluginExit first. After a failed init, whatever was allocated stays here for that same
    // call to free.
    pData->fInit = 0;
    pData->pPluginList = nullptr;
    pData->pArgHash = nullptr;

    int result = -1;
    if (szModule == nullptr || szEvent == nullptr || !kplugin::EventNameOk(szEvent)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else if ((pData->pPluginList = KLIBCSzListAlloc(1024)) == nullptr ||
               (pData->pArgHash = KLIBCSzHashAlloc(1024)) == nullptr) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
    } else {
        result = Load(pData, szModule, szEvent);
    }
    if (result == 0) {
        // KLIBCPluginAction runs nothing and returns 0 while this is 0.
        pData->fInit = 1;
    } else {
        // Must come before done(), which replaces the error code printed here.
        syslog(LOG_ERR, "%s:%d Plugin init Failed (module %s envent %s) [0x%04X %s:%d]", KLIB_SRC,
               __LINE__, kplugin::OrNull(szModule), kplugin::OrNull(szEvent), KLIBCErrGet(),
               kplugin::OrNull(KLIBCErrGetFile()), KLIBCErrGetLine());
    }
    return done(result);
}
