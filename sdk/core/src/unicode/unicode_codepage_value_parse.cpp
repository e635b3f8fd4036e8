#include <strings.h>
#include <syslog.h>

#include "unicode_internal.h"

namespace {
struct CodePageRow {
    const char *szLang;
    int id;   // Windows code page
    int id2;  // DOS code page
};
// Language codes of the appliance's language settings.
constexpr CodePageRow kRows[] = {
    {"utf8", 0, 0},  {"enu", 15, 2}, {"fre", 15, 4}, {"ger", 15, 4}, {"ita", 15, 4}, {"spn", 15, 4},
    {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9},  {"krn", 11, 11}, {"ptb", 15, 4}, {"rus", 14, 8},
    {"dan", 15, 4},  {"nor", 15, 4}, {"sve", 15, 4}, {"nld", 15, 4}, {"plk", 13, 5}, {"ptg", 15, 4},
    {"hun", 13, 5},  {"trk", 17, 6}, {"csy", 13, 5}, {"ara", 18, 18},
};
// The Mac converter id of a Windows one is 17 further on.
constexpr int kMacOffset = 17;
}  // namespace

int KLIBCUnicodeCodepageValueParse(int selector, const char *szCode)
{
    if (nullptr == szCode) {
        syslog(LOG_ERR, "%s:%d Bad parameter (%d).", KLIB_SRC, __LINE__, selector);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const CodePageRow *pRow = nullptr;
    for (const CodePageRow &row : kRows) {
        if (0 == strcasecmp(row.szLang, szCode)) {
            pRow = &row;
            break;
        }
    }
    if (nullptr == pRow)
        return -1;
    switch (selector) {
    case KLIB_CP_SEL_WIN:
    case KLIB_CP_SEL_MEDIA:
        return pRow->id;
    case KLIB_CP_SEL_WIN2:
        return pRow->id2;
    case KLIB_CP_SEL_MAC:
        // UTF-8 stays UTF-8 (17 further on is a Windows code page).
        return KLIB_CP_UTF8 == pRow->id ? KLIB_CP_UTF8 : pRow->id + kMacOffset;
    default:
        syslog(LOG_ERR, "%s:%d Bad parameter (%d).", KLIB_SRC, __LINE__, selector);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
}
