#include <cstdlib>
#include <cstring>

#include "backup_internal.h"

char *kbkp::StrField(const KLIBSZHASH *pHash, const char *szKey, const char *szDef)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    return strdup(v != nullptr ? v : szDef);
}

int32_t kbkp::IntField(const KLIBSZHASH *pHash, const char *szKey, int32_t def)
{
    const char *v = KLIBCSzHashGetValue(pHash, szKey);
    return v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : def;
}

bool kbkp::NameValid(const char *szName)
{
    if (szName == nullptr) return false;
    size_t n = strnlen(szName, KEST_BKP_NAME_MAX + 1);
    return n >= 1 && n <= KEST_BKP_NAME_MAX && std::strpbrk(szName, "]\r\n") == nullptr;
}
