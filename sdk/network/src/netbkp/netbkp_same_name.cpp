#include <string>

#include "kest/file.h"
#include "netbkp_internal.h"

bool knetbkp::SameName(const char *szA, const char *szB)
{
    // With the ':' that ends a name in a secrets line, a match at the start is
    // the whole name.
    const std::string a = std::string(szA) + ":", b = std::string(szB) + ":";
    return KLIBCFileLineMatch(a.c_str(), b.c_str(), KLIB_FILE_MATCH_START | KLIB_FILE_MATCH_UPPER) == 1;
}
