/*
 * Reads a path's attribute and time words, from stat fields on the appliance and otherwise from
 * the simulation's stored words.
 */
#include "kest/plat_smbattr.h"

#include <cerrno>
#include <sys/stat.h>

#include "smbattr_sim.h"

int KPlatSmbAttrGet(const char *szPath, uint32_t *pAttr, uint32_t *pTime)
{
    if (szPath == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // Runs in both builds, so a missing path fails with stat's errno and leaves the outputs
    // untouched.
    if (stat(szPath, &st) != 0) return -1;
    uint32_t attr = 0, time = 0;
#ifdef KEST_APPLIANCE
    // The appliance kernel's words, read by name, never by byte offset.
    attr = uint32_t(st.st_atim.tv_nsec);
    time = uint32_t(st.st_ctim.tv_nsec);
#else
    int on = kplat::SmbAttrEnter("get", szPath, -1, 0);
    if (on < 0) return -1;
    kplat::SmbWords w;
    if (on && kplat::SmbXattrGet(szPath, -1, &w) != 0) return -1;
    attr = w.attr;
    time = w.time;
#endif
    // Either output may be null when the caller wants one word.
    if (pAttr != nullptr) *pAttr = attr;
    if (pTime != nullptr) *pTime = time;
    return 0;
}
