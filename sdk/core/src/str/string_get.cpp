// Part of the formatted texts: reports under their source's name.
#undef KLIB_SRC
#define KLIB_SRC "string_get_set"
#include <cstdarg>
#include <cstdlib>

#include "kest/err.h"
#include "kest/str.h"
#include "string_format.h"

// Returns a new heap text that the caller must free, or null on failure. The buffer starts at 256
// bytes and grows when needed: a 300-character result ends in a 301-byte block.
char *KLIBCStrGet(const char *format, ...)
{
    if (!KLIB_ARG_OK(KLIB_NULL != format)) return nullptr;
    size_t cb = strfmt::kFirstAlloc, cch = 0;
    auto *buf = static_cast<char *>(std::malloc(cb));
    if (buf == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    va_list ap;
    va_start(ap, format);
    // Format may move the buffer, or free it on failure, so only its return value is valid
    // afterwards.
    buf = strfmt::Format(buf, &cb, &cch, format, ap);
    va_end(ap);
    return buf;
}
