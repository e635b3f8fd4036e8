/*
 * Hands a key and its line for ntp.conf to KeyedLineUpdate, refusing line breaks in either because
 * they would add further lines; a null szLine is passed on.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/time.h"
#include "settings_internal.h"

int KESTTimeUpdateConf(const char *szKey, const char *szLine)
{
    if (szKey == nullptr || *szKey == '\0' || std::strpbrk(szKey, "\r\n") != nullptr ||
        (szLine != nullptr && std::strpbrk(szLine, "\r\n") != nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return kset::KeyedLineUpdate(SZF_NTP_CONF, "ntp.conf", __func__, szKey, szLine);
}
