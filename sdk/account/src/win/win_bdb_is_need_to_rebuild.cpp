/*
 * Tells from the time stored in a database whether its content is over 300 seconds old and must be
 * built again.
 */
#include <cstdint>
#include <cstring>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/plat_time.h"
#include "kest/win.h"

int KESTWinBdbIsNeedToRebuild(KLIBBDB *pDb)
{
    if (pDb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    char *value = nullptr;
    size_t cb = 0;
    // A missing stamp asks for a rebuild; any other read error answers 0.
    if (KLIBCBdbGet(pDb, SZK_WIN_BDB_EXPIRE_TIME, std::strlen(SZK_WIN_BDB_EXPIRE_TIME), &value, &cb) < 0)
        return KLIBCErrGet() == ERR_NOT_FOUND ? 1 : 0;
    int rebuild = 1;
    // A value too short to hold the time counts as absent.
    if (value != nullptr && cb >= 4) {
        uint32_t t;
        std::memcpy(&t, value, 4);  // host order
        // An age of 300 stays and 301 rebuilds; a stamp 5 seconds ahead of the clock wraps to a
        // huge unsigned age and rebuilds too.
        rebuild = uint32_t(KPlatTime()) - t > 300 ? 1 : 0;
    }
    KLIBCBdbFree(value);
    return rebuild;
}
