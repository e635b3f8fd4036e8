// The storage library asks for the share standing for an external volume
// through a seam: this object sets it when the program starts. The share
// library's link options keep it in every program that links the library.
#include <syslog.h>

#include <string_view>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/szlist.h"
#include "keststorage/ext_volume_text.h"
#include "keststorage/volume_share.h"

namespace {

int ByMapKey(const char *szKey, EXT_VOLUME_INFO *pVol)
{
    KESTSHARE *pShare = nullptr;
    const int r = KESTShareMapGet(szKey, &pShare);
    if (r > 0) {
        kvol::CopyField(pVol->shareName, pShare->szName);
        kvol::CopyField(pVol->sharePath, pShare->szPath);
    }
    KESTShareFree(pShare);
    return r;
}

// The path is the mount path or lies below it.
bool PathIsAtOrBelow(std::string_view path, std::string_view mountPath)
{
    return path.starts_with(mountPath) && (path.size() == mountPath.size() || path[mountPath.size()] == '/');
}

// The eSATA volume query's own step: its lines and error record keep that name.
constexpr const char *kSataSrc = "sata_get_vol_info";

int SataBelowMount(EXT_VOLUME_INFO *pInfo)
{
    KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
    if (pNames == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCSzListAlloc(BUFSIZ) failed", kSataSrc, __LINE__);
        KLIBCErrSet(ERR_OUT_OF_MEMORY, kSataSrc, __LINE__);
        return -1;
    }
    if (KESTShareEnum(&pNames, KEST_SHARE_ENUM_SATA) >= 0) {
        bool done = false;
        for (int i = 0; i < pNames->nItem && !done; ++i) {
            KESTSHARE *pShare = nullptr;
            if (KESTShareGet(pNames->items[i], &pShare) < 0) {
                syslog(LOG_ERR, "%s:%d KESTShareGet(%s) failed.(%X)", kSataSrc, __LINE__, pNames->items[i],
                       KLIBCErrGet());
            } else if (PathIsAtOrBelow(pShare->szPath, pInfo->mountPath)) {
                kvol::CopyField(pInfo->shareName, pShare->szName);
                kvol::CopyField(pInfo->sharePath, pShare->szPath);
                done = true;
            }
            KESTShareFree(pShare);
        }
    }
    KLIBCSzListFree(pNames);
    return 0;
}

const kvol::ShareLookups kLookups = {ByMapKey, SataBelowMount};

[[maybe_unused]] const bool g_set = [] {
    kvol::ShareLookupsSet(&kLookups);
    return true;
}();

} // namespace

extern "C" const int kshare_seams = 1;
