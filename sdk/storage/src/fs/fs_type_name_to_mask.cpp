/*
 * Turns a type name into the bit at its kFsNames index: "ext4", index 3, gives 8. Null and unknown
 * names give 0.
 */
#include <cstring>

#include "fs_internal.h"
#include "kest/fs.h"

uint32_t FSTypeNameToMask(const char *szName)
{
    for (int id = 0; szName != nullptr && id < kfs::kFsNameCount; ++id) {
        if (strcmp(szName, kfs::kFsNames[id]) == 0)
            return 1u << id;
    }
    return 0;
}
