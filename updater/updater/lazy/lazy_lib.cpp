/*
 * Opens a library when its first symbol is asked for, keeps the handle in the caller's Library
 * record, and resolves each symbol through it, logging what fails.
 */
#include "lazy_lib.h"

#include <cerrno>
#include <dlfcn.h>
#include <syslog.h>

void *klazy::Symbol(Library &lib, const char *szSymbol)
{
    const int err = errno;
    if (!lib.tried) {
        // Set before the attempt, so a failed open is neither repeated nor logged for each further
        // symbol.
        lib.tried = true;
        lib.handle = dlopen(lib.szSoname, RTLD_LAZY | RTLD_LOCAL);
        if (lib.handle == nullptr) {
            const char *why = dlerror();
            syslog(LOG_ERR, "%s:%d failed to load %s: %s", KLIB_SRC, __LINE__, lib.szSoname, why ? why : "");
        }
    }
    // Searching through the handle finds the library's own function instead of the program's
    // wrapper of the same name.
    void *p = lib.handle != nullptr ? dlsym(lib.handle, szSymbol) : nullptr;
    if (lib.handle != nullptr && p == nullptr)
        syslog(LOG_ERR, "%s:%d no %s in %s", KLIB_SRC, __LINE__, szSymbol, lib.szSoname);
    errno = err;
    return p;
}
