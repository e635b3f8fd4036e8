/*
 * Returns a serial number with the token made from it, taking the custom serial first and the
 * other one when that read fails or gives an empty text.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/external.h"
#include "kest/tvbtoken.h"

int KESTTvbtokenGetToken(char *szSerial, int cbSerial, char *szToken, int cbToken)
{
    if (szSerial == nullptr || cbSerial <= 0 || szToken == nullptr || cbToken <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char serial[32] = {};
    if (KESTCustomSerialNumberGet(serial, 32) != 0 || serial[0] == '\0') {
        if (KESTSerialNumberGet(serial, 11) != 0) {
            KLIB_ERR(ERR_READ_FAILED);
            syslog(LOG_ERR, "%s:%d Failed to get serial number from flash. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
    }
    if (KESTTvbtokenGenerateToken(serial, szToken, cbToken) != 0) {
        syslog(LOG_ERR, "KESTTvbtokenGenerateToken Failed");
        return -1;
    }
    // Written last, so szSerial stays untouched on failure. A small cbSerial cuts this copy, while
    // the token still comes from the full serial.
    std::snprintf(szSerial, size_t(cbSerial), "%s", serial);
    return 0;
}
