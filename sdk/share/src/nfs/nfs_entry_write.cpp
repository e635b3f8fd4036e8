/*
 * Writes one client of an exports line as a tab, the host name and its options in parentheses. The
 * options are gathered in one string, each ending in a comma, until the anonymous ids close the
 * list. Neither the path before the entry nor the newline after it is written here, so several
 * entries can follow one path.
 */
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"

namespace {

// "squash_uids=" or "squash_gids=" and each range of the pairs.
void Ranges(std::string &s, const char *szKey, const int32_t *pIds, int32_t n)
{
    if (pIds == nullptr || n <= 0) return;
    s += szKey;
    // The ids are first and last of each range: 1,1,5,9 gives "1,5-9,". An odd id at the end is
    // ignored.
    for (int32_t i = 0; i + 1 < n; i += 2)
        s += pIds[i] == pIds[i + 1] ? std::to_string(pIds[i]) + ","
                                    : std::to_string(pIds[i]) + "-" + std::to_string(pIds[i + 1]) + ",";
}

} // namespace

void NFSEntryWrite(FILE *fp, const KPLAT_EXPORTENT *pEntry)
{
    if (fp == nullptr || pEntry == nullptr || pEntry->e_hostname == nullptr) return;
    const int32_t f = pEntry->e_flags;
    std::string s = "\t";
    s += pEntry->e_hostname;
    s += "(";
    s += (f & KPLAT_EXP_READONLY) ? "ro," : "rw,";
    s += (f & KPLAT_EXP_ASYNC) ? "async,no_wdelay," : "sync,no_wdelay,";
    if (f & KPLAT_EXP_NOHIDE) s += "nohide,";
    if (f & KPLAT_EXP_CROSSMOUNT) s += "crossmnt,";
    if (f & KPLAT_EXP_INSECURE_PORT) s += "insecure,";
    s += (f & KPLAT_EXP_ROOTSQUASH) ? "root_squash," : "no_root_squash,";
    if (f & KPLAT_EXP_ALLSQUASH) s += "all_squash,";
    // Only the checking case is spelled out; with the flag set, nothing is written about subtrees.
    if (!(f & KPLAT_EXP_NOSUBTREECHECK)) s += "subtree_check,";
    if (f & KPLAT_EXP_NOAUTHNLM) s += "insecure_locks,";
    if (f & KPLAT_EXP_NOACL) s += "noacl,";
    if (f & KPLAT_EXP_FSID) s += "fsid=" + std::to_string(pEntry->e_fsid) + ",";
    if (pEntry->e_uuid != nullptr) s += std::string("fsid=") + pEntry->e_uuid + ",";
    // An empty mount point gives the bare word "mountpoint".
    if (pEntry->e_mountpoint != nullptr)
        s += std::string("mountpoint") + (*pEntry->e_mountpoint ? "=" : "") + pEntry->e_mountpoint + ",";
    const char *szLoc = pEntry->e_fslocdata != nullptr ? pEntry->e_fslocdata : "";
    if (pEntry->e_fslocmethod == KPLAT_FSLOC_REFER) {
        s += std::string("refer=") + szLoc + ",";
    } else if (pEntry->e_fslocmethod == KPLAT_FSLOC_REPLICAS) {
        s += std::string("replicas=") + szLoc + ",";
    } else if (pEntry->e_fslocmethod != KPLAT_FSLOC_NONE) {
        // The entry is still written, just without a location option.
        syslog(LOG_ERR, "%s:%d unknown fsloc method for %s:%s", KLIB_SRC, __LINE__, pEntry->e_hostname,
               pEntry->e_path);
    }
    Ranges(s, "squash_uids=", pEntry->e_squids, pEntry->e_nsquids);
    Ranges(s, "squash_gids=", pEntry->e_sqgids, pEntry->e_nsqgids);
    s += "anonuid=" + std::to_string(pEntry->e_anonuid) + ",anongid=" + std::to_string(pEntry->e_anongid) + ")";
    std::fwrite(s.data(), 1, s.size(), fp);
}
