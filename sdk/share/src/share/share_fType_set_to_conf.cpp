#include <cstring>

#include "kest/err.h"
#include "kest/share.h"

int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk, int cbWriteable)
{
    if (fType <= 0 || szGuestOk == nullptr || szWriteable == nullptr || cbGuestOk < 4 || cbWriteable < 4) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Tested in this order: "no access" wins over the others.
    static const struct {
        int bit;
        const char *szGuest;
        const char *szWrite;
    } kTable[] = {{KEST_SHARE_FTYPE_NONE, "no", "no"},
                  {KEST_SHARE_FTYPE_RW, "yes", "yes"},
                  {KEST_SHARE_FTYPE_RO, "yes", "no"}};
    for (const auto &row : kTable) {
        if (!(fType & row.bit)) continue;
        // "yes" or "no": the buffers hold 4 bytes at least.
        std::memcpy(szGuestOk, row.szGuest, std::strlen(row.szGuest) + 1);
        std::memcpy(szWriteable, row.szWrite, std::strlen(row.szWrite) + 1);
        return 0;
    }
    KLIB_ERR(ERR_BAD_FILE_TYPE);
    return -1;
}
