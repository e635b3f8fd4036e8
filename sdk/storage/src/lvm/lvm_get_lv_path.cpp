/*
 * Finds the logical volume on a physical volume and writes its /dev/<group>/<volume> path. It runs
 * pvs and takes the first line for exactly this device that names both a group and a volume.
 * Results leave the line callback through captured variables: done says the search is settled,
 * well or badly, and result holds the return value.
 */
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/lvm.h"
#include "keststorage/lvm_text.h"
#include "lvm_internal.h"

int KESTLVMGetLVPath(const char *szPvDevice, char *szLvPath, int cbLvPath)
{
    if (szPvDevice == nullptr || szLvPath == nullptr || cbLvPath <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The device text is checked before the command runs, although it is only compared with the
    // output and not passed to pvs.
    if (!kstor::LvmDevPathOk(szPvDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    klvm::Argv argv = {"/sbin/pvs", "-o", "pv_name,vg_name,lv_name,origin", "--noheading", "--separator", ":"};
    std::string out;
    if (uint32_t code = klvm::ListingRun(argv, &out); code != 0) {
        KLIB_ERR(code);
        return -1;
    }
    // The PV's own lines only: /dev/md2 must never take /dev/md20's volume.
    // Its free segments (no group or no volume) hold nothing to remove.
    int result = -1;
    bool done = false;
    // A return inside the callback ends only the current line, so done is what makes the remaining
    // lines pass without effect.
    klvm::LinesEach(out, [&](std::string_view line) {
        if (done)
            return;
        kstor::LvmColonFields f = kstor::LvmColonLineSplit(line);
        if (f.pv != szPvDevice)
            return;
        // The four columns asked for need three separators. A line with fewer settles the search
        // as ERR_BAD_FORMAT, and the log shows the last field that was reached.
        if (f.cSep < 3) {
            if (f.cSep == 0)
                syslog(LOG_ERR, "%s:%d szBuf=%s", KLIB_SRC, __LINE__, std::string(line).c_str());
            else if (f.cSep == 1)
                syslog(LOG_ERR, "%s:%d pvg=%s", KLIB_SRC, __LINE__, std::string(f.vg).c_str());
            else
                syslog(LOG_ERR, "%s:%d plv=%s", KLIB_SRC, __LINE__, std::string(f.lv).c_str());
            KLIB_ERR(ERR_BAD_FORMAT);
            done = true;
            return;
        }
        if (f.vg.empty() || f.lv.empty())
            return;
        done = true;
        // The fields are views without a NUL of their own, so their lengths go along. Group "vg1"
        // and volume "lv" give "/dev/vg1/lv", which needs 11 bytes plus the NUL.
        int n = snprintf(szLvPath, size_t(cbLvPath), "/dev/%.*s/%.*s", int(f.vg.size()), f.vg.data(),
                         int(f.lv.size()), f.lv.data());
        // A cut path would name another volume.
        if (n < 0 || n >= cbLvPath) {
            szLvPath[0] = '\0';
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return;
        }
        result = 0;
    });
    // Set only when no line settled the search, so it does not overwrite the bad-format or
    // small-buffer error recorded above.
    if (!done)
        KLIB_ERR(ERR_NOT_FOUND);
    return result;
}
