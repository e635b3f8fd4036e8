/*
 * Wraps a variadic argument list in the CmdArgs interface, so that CmdFormat can draw arguments
 * one at a time.
 */
#include <cstdarg>

#include "backup_util_internal.h"
#include "kest/backup.h"

namespace {

struct VaArgs : kbkp::CmdArgs {
    va_list *ap;
    explicit VaArgs(va_list *a) : ap(a) {}
    // Every argument is read as a string pointer, so callers must pass no integers.
    const char *Next() override { return va_arg(*ap, const char *); }
};

}  // namespace

int KESTBkpCmdFormat(char *szBuf, int cbBuf, const char *szFormat, ...)
{
    va_list ap;
    va_start(ap, szFormat);
    VaArgs args(&ap);
    int ret = kbkp::CmdFormat(szBuf, cbBuf, szFormat, args);
    va_end(ap);
    return ret;
}
