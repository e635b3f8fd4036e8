/*
 * Turns a name into a service id by its position in a fixed table and leaves the work to
 * KESTServiceShareSet.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/service.h"

int ServiceShareSetByName(const char *szShareName)
{
    if (szShareName == nullptr || *szShareName == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Every service, by the name of its share or folder; exact comparison.
    static const char *const kNames[KEST_SERVICE_ID_MAX] = {
        "web",   "photo",   "NetBackup",    "download", "video", "music",
        "mysql", "printer", "surveillance", "homes",    "pgsql",
    };
    // Ids start at 1 and the table at 0, so "web" gives 1 and "pgsql" gives 11.
    for (int i = 0; i < KEST_SERVICE_ID_MAX; ++i)
        if (std::strcmp(szShareName, kNames[i]) == 0) return KESTServiceShareSet(i + 1);
    KLIB_ERR(ERR_BAD_PARAMETERS);
    return -1;
}
