// Working buffers and conversions shared by the unicode_* sources.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/unicode.h"

// A buffer of T with room for N on the stack and the heap beyond that
// (names and keys are short; comparisons run inside sorted-list searches).
template <typename T, size_t N>
class KUBuf {
public:
    KUBuf() = default;
    KUBuf(const KUBuf &) = delete;
    KUBuf &operator=(const KUBuf &) = delete;
    ~KUBuf()
    {
        if (m_p != m_small)
            free(m_p);
    }
    // Makes room for n elements (contents not kept); false when out of memory.
    bool Reserve(size_t n)
    {
        if (n <= m_cap)
            return true;
        T *p = static_cast<T *>(malloc(n * sizeof(T)));
        if (nullptr == p)
            return false;
        if (m_p != m_small)
            free(m_p);
        m_p = p;
        m_cap = n;
        return true;
    }
    T *Get() { return m_p; }
    size_t Cap() const { return m_cap; }

private:
    T m_small[N];
    T *m_p = m_small;
    size_t m_cap = N;
};

using KU16Buf = KUBuf<UChar, 128>;

// UTF-8 text into UTF-16 (2 units per byte + 1 reserved). 0, or -1 with
// ERR_OUT_OF_MEMORY or ERR_UNKNOWN (invalid UTF-8) recorded at the caller's line.
inline int KUtf8ToUtf16(const char *szIn, KU16Buf &buf, int32_t *pcch, const char *szSrc, int line)
{
    size_t cb = strlen(szIn);
    if (cb > (INT32_MAX - 1) / 2) {
        KLIBCErrSet(ERR_BAD_PARAMETERS, szSrc, line);
        return -1;
    }
    if (!buf.Reserve(2 * cb + 1)) {
        KLIBCErrSet(ERR_OUT_OF_MEMORY, szSrc, line);
        return -1;
    }
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8(buf.Get(), static_cast<int32_t>(buf.Cap()), pcch, szIn, static_cast<int32_t>(cb), &e);
    if (U_FAILURE(e)) {
        KLIBCErrSet(ERR_UNKNOWN, szSrc, line);
        return -1;
    }
    return 0;
}

// Upper-cases UTF-16 text with the collation locale into out (NUL-terminated).
// 0, or -1 with the error record set.
inline int KUpper16(const UChar *wszIn, int32_t cchIn, KU16Buf &out, int32_t *pcch, const char *szSrc,
                    int line)
{
    const char *szLocale = nullptr;
    if (1 != KLIBCUnicodeGetLocale(0, &szLocale))
        return -1;
    for (int pass = 0; pass < 2; ++pass) {
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = u_strToUpper(out.Get(), static_cast<int32_t>(out.Cap()), wszIn, cchIn, szLocale, &e);
        if (U_SUCCESS(e) && static_cast<size_t>(n) < out.Cap()) {
            *pcch = n;
            return 0;
        }
        if (U_FAILURE(e) && U_BUFFER_OVERFLOW_ERROR != e) {
            KLIBCErrSet(ERR_UNKNOWN, szSrc, line);
            return -1;
        }
        if (!out.Reserve(static_cast<size_t>(n) + 1)) {
            KLIBCErrSet(ERR_OUT_OF_MEMORY, szSrc, line);
            return -1;
        }
    }
    KLIBCErrSet(ERR_UNKNOWN, szSrc, line);
    return -1;
}

// Hands a result to a caller's buffer: the text when it is shorter than the
// size, else an empty text; size 0 asks for the length only.
inline void KUCopyResult(const char *pSrc, size_t cb, char *szOut, int cbOut)
{
    if (cbOut <= 0)
        return;
    if (cb < static_cast<size_t>(cbOut)) {
        memcpy(szOut, pSrc, cb);
        szOut[cb] = '\0';
    } else {
        szOut[0] = '\0';
    }
}
