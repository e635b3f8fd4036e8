/*
 * Builds the identifier of this host from its name and the MAC address of a network card: host
 * "nas" with the bytes 02 00 00 0A 0B 0C gives "nas_0200000A0B0C".
 */
#include <cstdio>

#include "kest/backup.h"
#include "kest/err.h"
#include "kest/net.h"

int KESTBkpCreateHostMac(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char host[64] = {};
    int rc = KESTLnxGetHostname(host);
    if (rc <= 0) {
        // Zero gets an error code here, while a negative result keeps the record as it stands.
        if (rc == 0) KLIB_ERR(ERR_NOT_FOUND);
        BkpSyslog(0, 0, "%s:%d KESTLnxGetHostname() failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    KESTNETINFO info{};
    int found = KESTNetGetCard1(0, nullptr, &info);
    if (found != 1) {
        if (found == 0) KLIB_ERR(ERR_NOT_FOUND);
        BkpSyslog(0, 0, "%s:%d KESTNetGetCard1() failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    const unsigned char *m = info.hwAddr;
    int n = std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s_%02X%02X%02X%02X%02X%02X", host, m[0], m[1], m[2],
                          m[3], m[4], m[5]);
    // snprintf returns the length it wanted without the terminator, so n equal to cbBuf is already
    // cut short.
    if (n < 0 || n >= cbBuf) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
