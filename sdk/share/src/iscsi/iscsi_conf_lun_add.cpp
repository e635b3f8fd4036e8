/*
 * Checks a LUN record and turns it into one section of the LUN file. One entry point writes the
 * section through PutSection, the other hands the section name and pairs to its caller. Both use
 * the same check, name and pair builder, so their results agree.
 */
#include <cstdio>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kestshare/iscsi_sections.h"

namespace {

bool LunOk(const ISCSI_LUN &l)
{
    return l.lid >= 1 && l.lid <= ISCSI_LID_MAX && iscsi::TextOk(l.name, sizeof l.name) &&
           iscsi::TextOk(l.rootpath, sizeof l.rootpath);
}

void SectionName(const ISCSI_LUN &l, char *szSection)
{
    snprintf(szSection, iscsi::kSectionName, "iSCSI_L%d", l.lid);
}

bool Pairs(const ISCSI_LUN &l, KLIBSZHASH **pp)
{
    // 20 digits of the largest 64-bit value and the terminator fit in 24 bytes.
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
}

} // namespace

int KESTISCSIConfLunAdd(const ISCSI_LUN *pLun)
{
    if (pLun == nullptr || !LunOk(*pLun)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[iscsi::kSectionName];
    SectionName(*pLun, section);
    return iscsi::PutSection(KLIB_SRC, iscsi::kLunFile, section, [&](KLIBSZHASH **pp) { return Pairs(*pLun, pp); });
}

int iscsi::LunSection(const ISCSI_LUN &l, char *szSection, KLIBSZHASH **ppHash)
{
    // A record that fails the check gives 0 and leaves szSection and the hash untouched; -1 means
    // a pair could not be set. szSection must have room for kSectionName bytes.
    if (!LunOk(l))
        return 0;
    SectionName(l, szSection);
    KLIBCSzHashClear(*ppHash);
    return Pairs(l, ppHash) ? 1 : -1;
}
