#include "kest/user.h"

namespace {

// Mask bits and their application ids, in push order; bit 2 has no id.
const struct {
    int bit;
    const char *szId;
} kMaskIds[] = {
    {1, "KEST.FTP"},
    {4, "KEST.KWD.Sonarel.Application"},
    {8, "KEST.KWD.Gravlo.Application"},
    {16, "KEST.KWD.Camwarden"},
    {32, "KEST.WebDav"},
};

} // namespace

KLIBSZLIST *KLIBUserPrivilegeMaskToList(int mask)
{
    KLIBSZLIST *list = KLIBCSzListAlloc(512);
    if (list == nullptr) return nullptr;
    for (const auto &m : kMaskIds)
        if ((mask & m.bit) != 0) KLIBCSzListPush(&list, m.szId);  // a failed push is not reported
    return list;
}
