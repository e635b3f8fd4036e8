#include <cstring>
#include <string>
#include <syslog.h>
#include <vector>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_internal.h"
#include "share/share_lookup.h"

namespace {

struct PathLookup {
    const char *szValue;
    int type;
    KESTSHARE **ppShare;
};

int WalkByPath(KESTSHAREDB *pDb, void *pArg)
{
    const auto *p = static_cast<const PathLookup *>(pArg);
    // A kept store's cursor stands where the last walk left it.
    if (KLIBCBdbCursorSetType(pDb->pBdb, KLIBBDB_CURSOR_FIRST) != 0) return -1;
    return KESTShareDBGetByAttrStr(pDb, p->szValue, p->type, p->ppShare);
}

// The walk of KESTShareDBGetByAttrStr over the values read once for the kept
// store: decoding every record before the match on each call cost more than
// the rest of a lookup.
int ByPathFromValues(const std::vector<std::string> &values, void *pArg)
{
    const auto *p = static_cast<const PathLookup *>(pArg);
    const size_t cchValue = std::strlen(p->szValue);
    for (const std::string &v : values) {
        const auto *pb = reinterpret_cast<const uint8_t *>(v.data());
        // Where the unpacked record's path points: checked to end in the value.
        const char *szPath = v.data() + 4 + kshare::LoadWord(pb + kshare::kOffStr + 4 * 2);
        size_t cch = std::strlen(szPath);
        if (cch > 0 && cch <= cchValue && std::memcmp(szPath, p->szValue, cch) == 0 &&
            (p->szValue[cch] == '\0' || p->szValue[cch] == '/'))
            return KESTShareDBUnPack(v.data(), v.size(), p->ppShare);
    }
    KLIB_ERR(ERR_SHARE_NOT_FOUND);
    return -1;
}

} // namespace

int KESTShareGetByAttrStr(const char *szValue, int type, KESTSHARE **ppShare)
{
    if (szValue == nullptr || ppShare == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__,
               szValue == nullptr ? "((void *)0) != szShareAttr" : "NULL != ppShare", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    PathLookup lookup = {szValue, type, ppShare};
    return kshare::WithKeptReader({WalkByPath, type == 1 ? ByPathFromValues : nullptr, &lookup});
}
