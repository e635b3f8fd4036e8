/*
 * Maps a share name, in any letter case, to the id of the service that owns it, if that service's
 * settings mark it supported. An unknown name and an unsupported service both give 0.
 */
#include <strings.h>

#include "kest/err.h"
#include "kest/service.h"

int KESTServiceIdGet(const char *szShareName)
{
    if (szShareName == nullptr || *szShareName == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // Only services whose data is an ordinary shared folder have a share name.
    static const struct {
        const char *szName;
        int id;
    } kShares[] = {
        {"web", SERV_SHARE_ID_WEB},     {"photo", SERV_SHARE_ID_PHOTO},
        {"NetBackup", SERV_SHARE_ID_NETBACKUP}, {"video", SERV_SHARE_ID_VIDEO},
        {"music", SERV_SHARE_ID_MUSIC}, {"surveillance", SERV_SHARE_ID_SURVEILLANCE},
        {"homes", SERV_SHARE_ID_HOMES},
    };
    for (const auto &s : kShares) {
        if (strcasecmp(szShareName, s.szName) != 0) continue;
        // Zeroed first because the call's result is not checked: if it fails and leaves info
        // untouched, the service reads as unsupported.
        KESTSERVICEINFO info{};
        KESTServiceSettingGet(s.id, &info);
        return info.isSupported == 1 ? s.id : 0;
    }
    return 0;
}
