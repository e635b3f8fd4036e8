#include "kest/file.h"
#include "kest/file_lock.h"
#include "notify_internal.h"

namespace knotify {

bool KestinfoSet(const char *szKey, const char *szValue)
{
    // Under the kestinfo lock, so a concurrent settings change is not undone.
    if (KLIBCFileLock(2054, 5) != 0) return false;
    bool ok = KLIBCFileSetKeyValue(kKestInfo, szKey, szValue, "%s=\"%s\"\n") >= 0;
    KLIBCFileUnlock(2048);
    return ok;
}

} // namespace knotify

namespace knotify {

bool SetBuildVersion(KLIBSZHASH **ppHash)
{
    char build[16] = {};
    return KLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof build, 0) > 0 &&
           KLIBCSzHashSetValue(ppHash, "tvb_version", build) >= 0;
}

} // namespace knotify
