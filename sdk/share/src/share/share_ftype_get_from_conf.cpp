/*
 * Maps a pair of yes/no strings to a share type, the reverse of ShareFTypeSetToConf.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/share.h"

int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable)
{
    if (szGuestOk == nullptr || szWriteable == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    bool guest = std::strcmp(szGuestOk, "yes") == 0, noGuest = std::strcmp(szGuestOk, "no") == 0;
    bool write = std::strcmp(szWriteable, "yes") == 0, noWrite = std::strcmp(szWriteable, "no") == 0;
    if (guest && write) return KEST_SHARE_FTYPE_RW;
    if (guest && noWrite) return KEST_SHARE_FTYPE_RO;
    if (noGuest && noWrite) return KEST_SHARE_FTYPE_NONE;
    // Reached by guest "no" with write "yes", and by any other spelling, such as "Yes".
    KLIB_ERR(ERR_UNKNOWN);
    return -1;
}
