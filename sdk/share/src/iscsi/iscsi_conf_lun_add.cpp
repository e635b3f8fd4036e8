#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int KESTISCSIConfLunAdd(const ISCSI_LUN *pLun)
{
    if (pLun == nullptr || pLun->lid < 1 || pLun->lid > ISCSI_LID_MAX || !iscsi::TextOk(pLun->name, sizeof pLun->name) ||
        !iscsi::TextOk(pLun->rootpath, sizeof pLun->rootpath)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const ISCSI_LUN &l = *pLun;
    char section[288];
    snprintf(section, sizeof section, "iSCSI_L%d", l.lid);
    return iscsi::PutSection(KLIB_SRC, iscsi::kLunFile, section, [&](KLIBSZHASH **pp) {
        char lid[16], bytes[24];
        snprintf(lid, sizeof lid, "%d", l.lid);
        snprintf(bytes, sizeof bytes, "%llu", (unsigned long long)l.bytes);
        const char *pairs[][2] = {
            {"lid", lid},
            {"name", l.name},
            {"rootpath", l.rootpath},
            {"bytes", bytes},
            {"pre_alloc", l.pre_alloc ? "yes" : "no"},
            {"bkp_obj", l.bkp_obj == 1 ? "1" : "0"},
            {"vaai_support", l.vaai_support ? "yes" : "no"},
        };
        for (const auto &kv : pairs)
            if (KLIBCSzHashSetValue(pp, kv[0], kv[1]) < 0)
                return false;
        return true;
    });
}
