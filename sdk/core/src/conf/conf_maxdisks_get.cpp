#include "kest/conf.h"

#include <charconv>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCConfMaxDisksGet(void)
{
    char value[64] = {};
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "maxdisks", value, sizeof value, 0) < 1) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBCFileGetKeyValue(%s,%s)", KLIB_SRC, __LINE__,
               SZF_DEF_KESTINFO, "maxdisks");
        return 0;
    }
    // Leading digits only: no digits (or a sign, or too many) give 0.
    unsigned int n = 0;
    if (std::from_chars(value, value + strlen(value), n).ec != std::errc() || n > 0x7FFFFFFFu) {
        return 0;
    }
    return int(n);
}
