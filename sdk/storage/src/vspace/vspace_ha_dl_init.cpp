/*
 * Keeps one process-wide handle to the HA library and the helpers that the wrappers around its
 * functions share. A wrapper fetches a function with HaFunctionGet, calls it, then calls
 * HaAfterUse. Once KESTHADlInit has succeeded, closeAfterUse is false and the library stays loaded
 * for later calls.
 */
#include <dlfcn.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_ha.h"
#include "vspace_internal.h"

namespace kvspace {

HaLib &HaLibState()
{
    static HaLib state;
    return state;
}

void *HaFunctionGet(const char *szSrc, const char *szSymbol)
{
    void *fp = nullptr;
    // Only -1 is caught here; the -2 of a system without running HA leaves fp null and is logged
    // by the next branch.
    if (KESTHADlGetFP(szSymbol, &fp) == -1)
        syslog(LOG_ERR, "%s:%d Failed to KESTHADlGetFP.\n", szSrc, __LINE__);
    else if (fp == nullptr)
        syslog(LOG_ERR, "%s:%d null function pointer.\n", szSrc, __LINE__);
    return fp;
}

void HaAfterUse()
{
    if (HaLibState().closeAfterUse)
        KESTHADlClose();
}

int HaDrbdNameGet(const char *szSrc, SPACE_INFO *pSpace, const char *szUnder, char *szOut)
{
    // There is no size parameter: szOut must hold 128 bytes, as HA_Create and HA_Load declare.
    if (KESTHADrbdCheckDl(pSpace, szOut, 128) < 0) {
        syslog(LOG_ERR, "%s:%d failed to get drbd dev name for %s", szSrc, __LINE__, szUnder);
        KLIBCErrSet(ERR_SYSTEM, szSrc, __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace kvspace

// Returns 0 when the library is ready, -2 when HA is not running and -1 when loading or
// initialising fails.
int KESTHADlInit(void)
{
    kvspace::HaLib &ha = kvspace::HaLibState();
    if (ha.handle != nullptr)
        return 0;
    if (KESTHAIsRunning() == 0)
        return -2;
    ha.handle = dlopen(KPLAT_HA_LIBRARY, RTLD_LAZY);
    if (ha.handle == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlopen.\n", KLIB_SRC, __LINE__);
        return -1;
    }
    ha.closeAfterUse = false;
    // Clears any older error, so that a message after dlsym belongs to this lookup.
    dlerror();
    auto init = reinterpret_cast<KESTHAENVPATHINITFN>(dlsym(ha.handle, "HAEnvPathInit"));
    const char *err = dlerror();
    if (err != nullptr)
        syslog(LOG_ERR, "%s:%d Failed to dlsym: %s\n", KLIB_SRC, __LINE__, err);
    else if (init == nullptr)
        syslog(LOG_ERR, "%s:%d null function pointer.\n", KLIB_SRC, __LINE__);
    else if (init() == -1)
        syslog(LOG_ERR, "%s:%d Failed to HAEnvPathInit.\n", KLIB_SRC, __LINE__);
    else
        return 0;
    // Not left half-initialised: the next call tries again.
    KESTHADlClose();
    return -1;
}
