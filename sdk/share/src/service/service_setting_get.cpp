/*
 * Describes a service by its id. The static template gives name, link path and defaults, the
 * configuration keys may then raise the support flag, and the link under /var/services tells which
 * volume the service is on. The return value is that of the link lookup, so by then the template
 * fields are filled whatever it says.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/conf.h"
#include "kest/service.h"
#include "kest/szlist.h"
#include "kest/volume.h"

namespace {

struct ServiceTemplate {
    const char *szName;
    const char *szLink; // under /var/services/
    // The default only: a support key can raise it to 1 but nothing lowers it.
    int isSupported;
    int shareType;
    int templateFlag;
    unsigned volumeClassMask;
    const char *rgszKeys[4]; // support keys, NULL-terminated
};

// Indexed directly by service id, so the row order must follow the ids; row 0 is a filler, since
// ids start at 1.
const ServiceTemplate kTemplates[KEST_SERVICE_ID_MAX + 1] = {
    {"", "", 0, 0, 0, 0, {}},
    {"web", "web", 0, 1, 1, 1, {"supportweb"}},
    {"photo", "photo", 0, 1, 1, 1, {"supportphoto", "supportmediaservice"}},
    {"NetBackup", "NetBackup", 0, 1, 1, 1, {"netbkp"}},
    {"download", "download", 0, 0, 1, 13, {"support_download"}},
    {"video", "video", 0, 1, 1, 1, {"supportmediaservice"}},
    {"music", "music", 0, 1, 1, 1, {"supportmediaservice", "support_audio", "supportitunes"}},
    {"mysql", "mysql", 0, 2, 1, 1, {"supportmysql"}},
    {"spool", "printer", 1, 0, 0, 1, {}},
    {"surveillance", "surveillance", 0, 1, 1, 1, {"supportsurveillance"}},
    {"homes", "homes", 1, 1, 0, 1, {}},
    {"pgsql", "pgsql", 1, 2, 1, 1, {}},
};

void FillTemplate(int id, KESTSERVICEINFO *pInfo)
{
    const ServiceTemplate &t = kTemplates[id];
    // The link and volume fields have no template value and must start at zero, as they are set
    // later only when something is found.
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->id = id;
    std::snprintf(pInfo->szName, sizeof pInfo->szName, "%s", t.szName);
    std::snprintf(pInfo->szLinkPath, sizeof pInfo->szLinkPath, "/var/services/%s", t.szLink);
    pInfo->isSupported = t.isSupported;
    pInfo->shareType = t.shareType;
    pInfo->templateFlag = t.templateFlag;
    pInfo->volumeClassMask = t.volumeClassMask;
}

} // namespace

int KESTServiceSettingGet(int id, KESTSERVICEINFO *pInfo)
{
    if (pInfo == nullptr || id < 1 || id > KEST_SERVICE_ID_MAX) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *pKeys = KLIBCSzListAlloc(512);
    if (pKeys == nullptr) return -1;

    FillTemplate(id, pInfo);
    for (const char *szKey : kTemplates[id].rgszKeys) {
        // Unused slots are null because the initialiser leaves them out, so a row may list fewer
        // than four keys.
        if (szKey == nullptr) break;
        if (KLIBCSzListPush(&pKeys, szKey) < 0) {
            KLIBCSzListFree(pKeys);
            return -1;
        }
    }

    // Indexed by shareType: 0 gives "@download", 1 gives "web", 2 gives "@database/mysql". A
    // template with another type would need an entry here.
    static const char *const kShareFormats[] = {"@%s", "%s", "@database/%s"};
    std::snprintf(pInfo->szShareName, sizeof pInfo->szShareName, kShareFormats[pInfo->shareType],
                  pInfo->szName);

    for (int i = 0; i < pKeys->nItem; ++i)
        if (KLIBCConfIsSupport(pKeys->items[i]) == 1) pInfo->isSupported = 1;

    int ret = KESTServiceVolumeGetByLink(pInfo->szLinkPath, pInfo->szLinkValue, sizeof pInfo->szLinkValue,
                                         pInfo->szVolume, sizeof pInfo->szVolume);
    if (ret == 1) pInfo->isLinkValid = 1;

    // Tested by the volume text, not by ret. A path that cannot be parsed is only logged, leaving
    // isExternal at 0 and the return value unchanged.
    if (pInfo->szVolume[0] != '\0') {
        KLIB_ERR(ERR_NONE);
        KESTVOLPATH vol{};
        if (KESTVolumePathParse(pInfo->szVolume, &vol) <= 0) {
            syslog(LOG_ERR, "%s:%d Failed to check volume type: path=[%s], kesterr=0x%04X", KLIB_SRC, __LINE__,
                   pInfo->szVolume, KLIBCErrGet());
        } else if (vol.volClass == KEST_VOLUME_CLASS_USB || vol.volClass == KEST_VOLUME_CLASS_ESATA) {
            pInfo->isExternal = 1;
        }
    }
    KLIBCSzListFree(pKeys);
    return ret;
}
