#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "vspace_internal.h"

namespace {

// Texts that would not parse back, or would break the status line.
bool ItemWritable(const char *szName, const char *szValue)
{
    return strpbrk(szName, ":,\"\r\n") == nullptr && *szName != '\0' && strpbrk(szValue, ",\"\r\n") == nullptr;
}

}  // namespace

char *KESTVirtualSpaceLayerEntryToStr(KLIBSZHASH *pHash)
{
    if (pHash == nullptr || pHash->nItems == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // SPACE first, the layers in stacking order, REFERENCE last; separators
    // only between items written, so the text always parses back.
    std::string text;
    bool bad = false;
    auto item = [&](const char *szName) {
        const char *szValue = KLIBCSzHashGetValue(pHash, szName);
        if (szValue == nullptr)
            return;
        if (!ItemWritable(szName, szValue)) {
            syslog(LOG_ERR, "%s:%d bad item [%s:%s]", KLIB_SRC, __LINE__, szName, szValue);
            bad = true;
            return;
        }
        if (!text.empty())
            text += ',';
        text.append(szName).append(":").append(szValue);
    };
    item("SPACE");
    for (const VSPACE_LAYER_OP *row = kvspace::LayerTable(); row->type != 0; ++row)
        item(row->name);
    item("REFERENCE");
    if (bad || text.empty()) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char *out = strdup(text.c_str());
    if (out == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to malloc, err=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    return out;
}
