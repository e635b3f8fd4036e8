#include "kest/unicode.h"
#include "log_internal.h"

namespace kestlog {

bool LanguageOk(const char *lang)
{
    // The table of the appliance's languages holds plain letters and digits only,
    // so a code found there cannot step out of the texts folder.
    return lang && *lang && KLIBCUnicodeCodepageValueParse(1, lang) >= 0;
}

}  // namespace kestlog
