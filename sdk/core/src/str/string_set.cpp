// Part of the formatted texts: reports under their source's name.
#undef KLIB_SRC
#define KLIB_SRC "string_get_set"
#include <cstdarg>
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"
#include "kest/str.h"
#include "string_format.h"

// Formats into szBuf, or into a new buffer when it is null, and returns the buffer to use from
// then on. The caller must replace its pointer with the result, because growth can move the block.
// The arguments must not point into szBuf, which is overwritten while they are read.
char *KLIBCStrSet(char *szBuf, size_t *pcbAlloc, size_t *pcchText, const char *format, ...)
{
    if (format == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != format", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        // The buffer is returned unchanged here, so a non-null result does not prove that a text
        // was written.
        return szBuf;
    }
    size_t cb;
    if (szBuf != nullptr) {
        // A buffer of unknown or zero size cannot be written: it comes back untouched.
        if (!KLIB_ARG_OK(KLIB_NULL != pcbAlloc) || !KLIB_ARG_OK(0 != *pcbAlloc)) return szBuf;
        cb = *pcbAlloc;
    } else {
        cb = strfmt::kFirstAlloc;
        szBuf = static_cast<char *>(std::malloc(cb));
        if (szBuf == nullptr) {
            syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__,
                   "((void *)0) != *pszNew", 0);
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    size_t cch = 0;
    va_list ap;
    va_start(ap, format);
    szBuf = strfmt::Format(szBuf, &cb, &cch, format, ap);
    va_end(ap);
    // Format has freed the buffer, including one the caller passed in; *pcbAlloc still holds the
    // old size.
    if (szBuf == nullptr) return nullptr;
    if (pcbAlloc != nullptr) *pcbAlloc = cb;
    if (pcchText != nullptr) *pcchText = cch;
    return szBuf;
}
