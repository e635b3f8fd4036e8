// ICU's common and collation libraries: Unicode conversion, upper-casing,
// code pages and collation.
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "lazy_lib.h"

namespace {

// U_ICU_VERSION_SHORT is already a string literal and joins without KLAZY_NAME. The soname has to
// match the headers, because their renaming puts the same version into the symbol names looked up.
klazy::Library gCommon = {"libicuuc.so." U_ICU_VERSION_SHORT, nullptr, false};
// Collation has its own record, so a failure to open it leaves the conversion calls through
// gCommon working.
klazy::Library gI18n = {"libicui18n.so." U_ICU_VERSION_SHORT, nullptr, false};

// ICU's own way to fail: nothing done when the caller's code already failed.
void Missing(UErrorCode *pErr)
{
    // U_SUCCESS also holds for ICU's warnings, which are negative codes, so a warning is replaced
    // by the error while an earlier failure stays.
    if (pErr != nullptr && U_SUCCESS(*pErr))
        *pErr = U_FILE_ACCESS_ERROR;
}

}  // namespace

UChar *u_strFromUTF8(UChar *dest, int32_t destCapacity, int32_t *pDestLength, const char *src, int32_t srcLength,
                     UErrorCode *pErrorCode)
{
    // The static keeps the result of the first lookup, a null one included: later calls neither
    // search nor log again.
    static const auto real = KLAZY_REAL(gCommon, u_strFromUTF8);
    // dest and *pDestLength stay unwritten on this path, so only the error code and the null
    // result may be relied on.
    if (real == nullptr)
        return Missing(pErrorCode), nullptr;
    return real(dest, destCapacity, pDestLength, src, srcLength, pErrorCode);
}

char *u_strToUTF8(char *dest, int32_t destCapacity, int32_t *pDestLength, const UChar *src, int32_t srcLength,
                  UErrorCode *pErrorCode)
{
    static const auto real = KLAZY_REAL(gCommon, u_strToUTF8);
    if (real == nullptr)
        return Missing(pErrorCode), nullptr;
    return real(dest, destCapacity, pDestLength, src, srcLength, pErrorCode);
}

int32_t u_strToUpper(UChar *dest, int32_t destCapacity, const UChar *src, int32_t srcLength, const char *locale,
                     UErrorCode *pErrorCode)
{
    static const auto real = KLAZY_REAL(gCommon, u_strToUpper);
    // A length of 0 is also what empty text gives; the error code tells the two apart.
    if (real == nullptr)
        return Missing(pErrorCode), 0;
    return real(dest, destCapacity, src, srcLength, locale, pErrorCode);
}

// Counted only in text that u_strFromUTF8 made, so ICU is there already.
int32_t u_countChar32(const UChar *s, int32_t length)
{
    static const auto real = KLAZY_REAL(gCommon, u_countChar32);
    // There is no error parameter here, so a missing function would look like empty text.
    return real != nullptr ? real(s, length) : 0;
}

UConverter *ucnv_open(const char *converterName, UErrorCode *err)
{
    static const auto real = KLAZY_REAL(gCommon, ucnv_open);
    // A null converter together with the error code stops the caller before the calls below, which
    // rely on a converter that opened.
    if (real == nullptr)
        return Missing(err), nullptr;
    return real(converterName, err);
}

// The converter calls below need an open converter: ICU is there.
void ucnv_close(UConverter *converter)
{
    static const auto real = KLAZY_REAL(gCommon, ucnv_close);
    if (real != nullptr)
        real(converter);
}

int32_t ucnv_fromUChars(UConverter *cnv, char *dest, int32_t destCapacity, const UChar *src, int32_t srcLength,
                        UErrorCode *pErrorCode)
{
    static const auto real = KLAZY_REAL(gCommon, ucnv_fromUChars);
    // No bytes are converted and dest is not terminated here, so the 0 must be read together with
    // the error code.
    if (real == nullptr)
        return Missing(pErrorCode), 0;
    return real(cnv, dest, destCapacity, src, srcLength, pErrorCode);
}

int8_t ucnv_getMaxCharSize(const UConverter *converter)
{
    static const auto real = KLAZY_REAL(gCommon, ucnv_getMaxCharSize);
    // A real converter needs at least 1 byte per character, so 0 cannot be mistaken for a genuine
    // size.
    return real != nullptr ? real(converter) : 0;
}

UCollator *ucol_open(const char *loc, UErrorCode *status)
{
    static const auto real = KLAZY_REAL(gI18n, ucol_open);
    // This is the first use of gI18n, so a missing collation library shows up here as a failed
    // open.
    if (real == nullptr)
        return Missing(status), nullptr;
    return real(loc, status);
}

// The collator calls below need an open collator: the library is there.
void ucol_close(UCollator *coll)
{
    static const auto real = KLAZY_REAL(gI18n, ucol_close);
    if (real != nullptr)
        real(coll);
}

UCollationResult ucol_strcoll(const UCollator *coll, const UChar *source, int32_t sourceLength, const UChar *target,
                              int32_t targetLength)
{
    static const auto real = KLAZY_REAL(gI18n, ucol_strcoll);
    // Without an error parameter, the neutral answer is "equal"; it would make different strings
    // compare the same.
    return real != nullptr ? real(coll, source, sourceLength, target, targetLength) : UCOL_EQUAL;
}
