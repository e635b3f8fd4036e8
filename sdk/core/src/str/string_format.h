// Formatting into a heap buffer that grows to fit (KLIBCStrGet, KLIBCStrSet).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "kest/err.h"
#include "kest/str.h"

namespace strfmt {

constexpr size_t kFirstAlloc = 256;

// Formats into buf (cb bytes, cb > 0). Returns the buffer holding the text,
// with its final size in *pcb and the text length in *pcch; on failure the
// buffer is freed and NULL returned.
inline char *Format(char *buf, size_t *pcb, size_t *pcch, const char *format, va_list ap)
{
    size_t cb = *pcb;
    for (;;) {
        va_list aq;
        va_copy(aq, ap);
        int n = std::vsnprintf(buf, cb, format, aq);
        va_end(aq);
        if (n < 0) {
            KLIB_ERR(ERR_FORMAT_FAILED);
            std::free(buf);
            return nullptr;
        }
        if (size_t(n) < cb) {
            *pcb = cb;
            *pcch = size_t(n);
            return buf;
        }
        cb = size_t(n) + 1;
        buf = static_cast<char *>(reallocf(buf, cb));
        if (buf == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
}

} // namespace strfmt
