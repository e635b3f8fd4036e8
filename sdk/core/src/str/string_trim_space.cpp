/*
 * Trims with the output size given as unknown, so Trim's size assertion cannot fire.
 */
#include <cstdint>

#include "kest/str.h"
#include "string_trim.h"

// The parentheses keep a function-like macro of this name from expanding here.
int(KLIBCStrTrimSpace)(char *szText, char *szOut)
{
    return strtrim::Trim(szText, szOut, SIZE_MAX);
}
