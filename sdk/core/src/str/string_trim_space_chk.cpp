// The debug form of KLIBCStrTrimSpace: it reports under that function's name.
#undef KLIB_SRC
#define KLIB_SRC "string_trim_space"
#include "kest/str.h"
#include "string_trim.h"

int KLIBCStrTrimSpaceChk(char *szText, char *szOut, size_t cbOut)
{
    return strtrim::Trim(szText, szOut, cbOut);
}
