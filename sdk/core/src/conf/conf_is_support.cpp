#include "kest/conf.h"

#include "conf_internal.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCConfIsSupport(const char *szKey)
{
    if (szKey == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // Five bytes: "yes" fits, anything of five characters or more does not.
    char value[5] = {};
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, szKey, value, sizeof value, 0) <= 0) {
        return 0;
    }
    return klib_conf::AsciiCaseEqual(value, "yes") ? 1 : 0;
}
