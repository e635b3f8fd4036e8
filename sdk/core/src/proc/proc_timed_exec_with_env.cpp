/*
 * Gathers a null-terminated argument list into argv and runs it through TimedRun under a time
 * limit.
 */
#include "kest/proc.h"

#include <cstdarg>

#include "kest/err.h"
#include "proc_internal.h"

int KLIBCProcTimedExecWithEnv(unsigned int ulSecTimeout, const char *szfProg, ...)
{
    if (!KLIB_ARG_OK(0 < ulSecTimeout) || !KLIB_ARG_OK(KLIB_NULL != szfProg) ||
        !KLIB_ARG_OK(0 != *szfProg)) {
        return -1;
    }
    // The program, up to 30 arguments (the rest is ignored), NULL.
    const char *argv[32] = {szfProg};
    int n = 1;
    va_list ap;
    va_start(ap, szfProg);
    // n starts at 1, so a thirtieth argument lands in argv[30] and n stops at 31, leaving the last
    // slot for the null.
    while (n <= 30) {
        const char *szArg = va_arg(ap, const char *);
        if (szArg == nullptr) {
            break;
        }
        argv[n++] = szArg;
    }
    va_end(ap);
    argv[n] = nullptr;

    unsigned int code = 0;
    int result = kproc::TimedRun(ulSecTimeout, szfProg, const_cast<char *const *>(argv), -1, &code);
    if (result < 0) {
        KLIB_ERR(code);
    }
    return result;
}
