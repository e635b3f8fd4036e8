/*
 * Runs mdadm -E on one device and has RaidSbReportParse fill the caller's RAID_SB from the
 * captured output. The result is 1 for a report that was read, 0 for an empty one and -1 for a
 * failure. Nothing here clears *pSb, so a field the report lacks keeps what the caller left in it.
 */
#include <syslog.h>

#include "kestcore/proc_run.h"
#include "keststorage/lvm_text.h"
#include "keststorage/raid_text.h"
#include "raid_internal.h"

int KESTRAIDSuperblockGet(const char *szDevice, RAID_SB *pSb)
{
    // An absolute path only, so that the device never reads as an option; no
    // '..' or line break, as the LVM functions take.
    if (szDevice == nullptr || pSb == nullptr || !kstor::LvmDevPathOk(szDevice)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    kproc::RunSpec job;
    job.szProg = "/sbin/mdadm";
    job.argv = {"/sbin/mdadm", "-E", szDevice};
    job.cbMax = 1 << 20;
    kproc::RunResult r = kproc::RunCapture(job);
    // Only a negative status ends here; with any other the output itself decides the result.
    if (r.status < 0) {
        syslog(LOG_ERR, "%s:%d Failed to popen cmd = '%s', errno=%m.", KLIB_SRC, __LINE__,
               ("/sbin/mdadm -E " + std::string(szDevice)).c_str());
        return -1;
    }
    std::string bad;
    switch (kstor::RaidSbReportParse(r.out, pSb, &bad)) {
    case kstor::SbReport::Empty:
        return 0;
    case kstor::SbReport::Read:
        return 1;
    case kstor::SbReport::BadVersion:
        syslog(LOG_ERR, "%s:%d bad version format: '%s'.", KLIB_SRC, __LINE__, bad.c_str());
        return -1;
    case kstor::SbReport::BadRole:
    default:
        syslog(LOG_ERR, "%s:%d bad device order format: '%s'.", KLIB_SRC, __LINE__, bad.c_str());
        return -1;
    }
}
