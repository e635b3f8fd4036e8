/*
 * Loads the export-entry library and hands out its three functions, keeping the handle in the
 * shared variable that NFSDlClose clears.
 */
#include <dlfcn.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"
#include "nfs/nfs_dl.h"

void *knfs::g_dlHandle = nullptr;

int NFSDlOpenFunc(KPLAT_SETEXPORTENT *pfnSet, KPLAT_GETEXPORTENT *pfnGet, KPLAT_ENDEXPORTENT *pfnEnd)
{
    if (pfnSet == nullptr || pfnGet == nullptr || pfnEnd == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A handle still open is dropped first, so pointers from an earlier call must not be used
    // after this one.
    NFSDlClose();
    knfs::g_dlHandle = dlopen(KPLAT_EXPORTENT_LIB, RTLD_NOW | RTLD_LOCAL);
    if (knfs::g_dlHandle == nullptr) {
        syslog(LOG_ERR, "%s:%d dlopen failed. error = (%s)\n", KLIB_SRC, __LINE__, dlerror());
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    void *pSet = dlsym(knfs::g_dlHandle, "setexportent");
    // A failed lookup skips the later ones, so dlerror still describes the first missing symbol.
    void *pGet = pSet ? dlsym(knfs::g_dlHandle, "getexportent") : nullptr;
    void *pEnd = pGet ? dlsym(knfs::g_dlHandle, "endexportent") : nullptr;
    if (pEnd == nullptr) {
        syslog(LOG_ERR, "%s:%d dlsym failed. error=(%s)\n", KLIB_SRC, __LINE__, dlerror());
        // Closed only after the log line, since dlclose can change what dlerror reports.
        NFSDlClose();
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    *pfnSet = reinterpret_cast<KPLAT_SETEXPORTENT>(pSet);
    *pfnGet = reinterpret_cast<KPLAT_GETEXPORTENT>(pGet);
    *pfnEnd = reinterpret_cast<KPLAT_ENDEXPORTENT>(pEnd);
    return 0;
}
