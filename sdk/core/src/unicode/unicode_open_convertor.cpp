#include <unicode/ucnv.h>

#include "unicode_internal.h"

namespace {
// Converter id to the stock ICU converter of the code page each id stands for.
// Where ICU has no converter for a Mac code page, the standard code page the
// Mac one is built on stands in (said in its row).
constexpr const char *kConverters[KLIB_CP_COUNT] = {
    "UTF-8",         // 0
    "UTF-16",        // 1
    "ibm-437",       // 2  Windows English: DOS code page 437 (US)
    "ibm-737",       // 3  Windows Greek: DOS code page 737
    "ibm-850",       // 4  Windows Western European: DOS code page 850
    "ibm-852",       // 5  Windows Latin 2: DOS code page 852
    "ibm-857",       // 6  Windows Turkish: DOS code page 857
    "ibm-861",       // 7  Windows Icelandic: DOS code page 861
    "ibm-866",       // 8  Windows Cyrillic: DOS code page 866
    "windows-932",   // 9  Windows Japanese: code page 932 (Shift-JIS)
    "windows-936",   // 10 Windows Simplified Chinese: code page 936 (GBK)
    "windows-949",   // 11 Windows Korean: code page 949
    "windows-950",   // 12 Windows Traditional Chinese: code page 950 (Big5)
    "windows-1250",  // 13 Windows Central European
    "windows-1251",  // 14 Windows Cyrillic
    "windows-1252",  // 15 Windows Western European
    "windows-1253",  // 16 Windows Greek
    "windows-1254",  // 17 Windows Turkish
    "windows-1256",  // 18 Windows Arabic
    "macintosh",     // 19 Mac Roman (with the euro sign)
    "x-mac-greek",   // 20 Mac Greek
    "macintosh",     // 21 Mac Roman
    "macintosh",     // 22 Mac Roman
    "x-mac-turkish", // 23 Mac Turkish
    "macintosh",     // 24 Mac Roman
    "x-mac-cyrillic",// 25 Mac Cyrillic
    "Shift_JIS",     // 26 Mac Japanese: ICU has none; Shift-JIS, which it extends
    "GB2312",        // 27 Mac Simplified Chinese: ICU has none; EUC-CN (GB 2312), which it extends
    "EUC-KR",        // 28 Mac Korean: ICU has none; EUC-KR, which it extends
    "Big5",          // 29 Mac Traditional Chinese: ICU has none; Big5, which it extends
    "macintosh",     // 30 Mac Roman
    "x-mac-cyrillic",// 31 Mac Cyrillic
    "macintosh",     // 32 Mac Roman
    "x-mac-greek",   // 33 Mac Greek
    "x-mac-turkish", // 34 Mac Turkish
    "ISO-8859-6",    // 35 Mac Arabic: ICU has none; ISO 8859-6, whose letter positions it shares
};
UConverter *sConverters[KLIB_CP_COUNT];
}  // namespace

UConverter *KLIBCUnicodeOpenConvertor(int id)
{
    if (id < 0 || id >= KLIB_CP_COUNT) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (nullptr != sConverters[id])
        return sConverters[id];
    UErrorCode e = U_ZERO_ERROR;
    UConverter *p = ucnv_open(kConverters[id], &e);
    if (U_FAILURE(e) || nullptr == p) {
        if (nullptr != p)
            ucnv_close(p);
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    sConverters[id] = p;
    return p;
}
