/*
 * Resolves a symbol from a library that is opened on first use. The handle is kept in the caller's
 * variable, so later calls with it skip dlopen and need no library name.
 */
#include <dlfcn.h>
#include <syslog.h>

#include "dl_internal.h"
#include "kest/err.h"

namespace kstor {

void *LibSymbolGet(const char *szSrc, void **pHandle, const char *szLibrary, const char *szSymbol)
{
    if (pHandle == nullptr || szSymbol == nullptr || (*pHandle == nullptr && szLibrary == nullptr)) {
        KLIBCErrSet(ERR_BAD_PARAMETERS, szSrc, __LINE__);
        return nullptr;
    }
    void *handle = *pHandle;
    if (handle == nullptr) {
        // RTLD_NODELETE keeps the library mapped after dlclose, so pointers already handed out
        // stay valid.
        handle = dlopen(szLibrary, RTLD_LAZY | RTLD_NODELETE);
        if (handle == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to dlopen [%s], errno=%m.", szSrc, __LINE__, szLibrary);
            KLIBCErrSet(ERR_OPEN_FAILED, szSrc, __LINE__);
            return nullptr;
        }
    }
    // Clears any older error, so that the dlerror after dlsym speaks of this lookup alone.
    dlerror();
    void *fn = dlsym(handle, szSymbol);
    const char *err = dlerror();
    if (err != nullptr || fn == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to dlsym, errno=%s.", szSrc, __LINE__, err != nullptr ? err : "NULL symbol");
        KLIBCErrSet(ERR_UNKNOWN, szSrc, __LINE__);
        if (*pHandle == nullptr)
            *pHandle = handle; // opened: the caller closes it
        return nullptr;
    }
    *pHandle = handle;
    return fn;
}

}  // namespace kstor
