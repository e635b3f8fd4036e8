// The list's case-insensitive order is the Unicode library's.
#include "kest/unicode.h"
#include "szlist_impl.h"

namespace szlist {

int CaseCmp(const char *a, const char *b)
{
    return KLIBCUnicodeUTF8StrCaseCmp(a, b);
}

} // namespace szlist
