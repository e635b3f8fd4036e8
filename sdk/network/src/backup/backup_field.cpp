/*
 * Shared pieces for building task records from a section's hash: field readers with defaults, the
 * name check, the zeroed record with its default task id, and the host stem.
 */
#include <cstdlib>
#include <cstring>

#include <cstdio>

#include "backup_internal.h"
#include "kest/err.h"

char *kbkp::StrField(const KLIBSZHASH *pHash, const char *szKey, const char *szDef)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    // The default stands in for a missing key only; a stored empty text stays empty. The copy
    // belongs to the record.
    return strdup(v != nullptr ? v : szDef);
}

int32_t kbkp::IntField(const KLIBSZHASH *pHash, const char *szKey, int32_t def)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    // Text without leading digits reads as 0, not as the default; "12x" reads as 12.
    return v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : def;
}

bool kbkp::NameValid(const char *szName)
{
    if (szName == nullptr) return false;
    // The bounded count comes first, so strpbrk runs only on a text known to end within the limit.
    size_t n = strnlen(szName, KEST_BKP_NAME_MAX + 1);
    return n >= 1 && n <= KEST_BKP_NAME_MAX && std::strpbrk(szName, "]\r\n") == nullptr;
}

void *kbkp::RecordNew(size_t cb, const char *szName, const KLIBSZHASH *pHash, const char *szStem, char *szTaskId,
                      size_t cbTaskId)
{
    if (szName == nullptr || *szName == '\0' || pHash == nullptr || szStem == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    void *p = std::calloc(1, cb);
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // The default task id is the stem with "_0" added.
    std::snprintf(szTaskId, cbTaskId, "%s_%d", szStem, 0);
    return p;
}

bool kbkp::AllocStem(const char *szName, const KLIBSZHASH *pHash, char *szStem)
{
    if (szName == nullptr || *szName == '\0' || pHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (KESTBkpCreateHostMac(szStem, kStemSize) != 0) {
        BkpSyslog(0, 0, "%s:%d KESTBkpCreateHostMac() failed.", KLIB_SRC, __LINE__);
        return false;
    }
    return true;
}
