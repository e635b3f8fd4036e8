/*
 * Tells whether a named interface belongs to a class by listing that class and searching for the
 * name. A missing name sets ERR_DEVICE_NOT_FOUND, and a failed or empty listing is logged; both
 * answer 0.
 */
#include <climits>
#include <cstring>
#include <new>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "kest/net.h"

int KESTNetIsDevTypeMatch(const char *szName, int iClass)
{
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // Count first, then list them all: a fixed array would miss later names.
    int count = KLIBNetGetInterfaceInfo(nullptr, INT_MAX, iClass);
    std::vector<KLIBNETIFINFO> list;
    if (count > 0) {
        try {
            list.resize(static_cast<size_t>(count));
        } catch (const std::bad_alloc &) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return 0;
        }
        // The second call is capped at the counted size, so an interface added in between cannot
        // overrun the array. It may return fewer, hence count is replaced.
        count = KLIBNetGetInterfaceInfo(list.data(), count, iClass);
    }
    if (count <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to KLIBNetGetInterfaceInfo(0x%X)=[%d], kesterr=[0x%04X]", KLIB_SRC,
               __LINE__, iClass, count, KLIBCErrGet());
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (std::strcmp(list[static_cast<size_t>(i)].szName, szName) == 0) return 1;
    KLIB_ERR(ERR_DEVICE_NOT_FOUND);
    return 0;
}
