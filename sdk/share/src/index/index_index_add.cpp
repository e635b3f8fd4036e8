#include <climits>
#include <syslog.h>

#include "kest/index.h"
#include "kest/proc.h"

void KESTIndexAdd(const char *szPath, int mode)
{
    if (!KESTMediaIndexIsSupported() || szPath == nullptr) return;
    const char *szUse = szPath;
    char buf[4095];
    if (mode != 8 && mode != 9) {
        szUse = KESTIndexPathResolve(szPath, buf, sizeof buf);
        if (szUse == nullptr || !KESTIndexIsIndexedPath(szUse, nullptr)) return;
    }
    static const char *const kOption[] = {nullptr, "-a", "-D", "-A", nullptr, nullptr, nullptr, nullptr, "-O", "-o"};
    const char *szOption = mode >= 0 && mode < int(sizeof kOption / sizeof kOption[0]) ? kOption[mode] : nullptr;
    if (szOption == nullptr) {
        syslog(LOG_ERR, "%s:%d unknow index mode. (%d)", KLIB_SRC, __LINE__, mode);
        return;
    }
    // The runner sets SIGCHLD to its default around the child and restores the
    // caller's action (SA_NOCLDWAIT included) afterwards, so the wait collects it.
    char *argv[] = {const_cast<char *>("kestindex"), const_cast<char *>(szOption), const_cast<char *>(szUse), nullptr};
    if (KLIBCProcExecv(SZF_KESTINDEX, argv, 1) < 0) // the child died: the exec failed
        syslog(LOG_ERR, "%s:%d Failed to run kestindex, mode=%d. reason = %s", KLIB_SRC, __LINE__, mode,
               "exec failed");
}
