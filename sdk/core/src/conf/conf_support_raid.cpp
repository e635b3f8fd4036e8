#include "kest/conf.h"

#include <memory>
#include <new>

#include "conf_internal.h"
#include "kest/err.h"
#include "kest/file.h"

// Read straight from the defaults rather than through an appliance program:
// the answer is the same, "yes" at the start of the value in any letter case.
int KLIBCConfSupportRaid(void)
{
    int cbNeed = KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "supportraid", nullptr, 0, 0);
    if (cbNeed <= 0) {
        return 0;
    }
    std::unique_ptr<char[]> value(new (std::nothrow) char[size_t(cbNeed)]);
    if (value == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return 0;
    }
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "supportraid", value.get(), cbNeed, 0) <= 0) {
        return 0;
    }
    return klib_conf::AsciiCaseStartsWith(value.get(), "yes") ? 1 : 0;
}
