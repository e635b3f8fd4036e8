/*
 * Reads the start, size and type of one partition by running sfdisk and parsing the first line it
 * prints. The size is the return value, -1 on failure, and the outputs are written only on
 * success.
 */
#include <cstring>
#include <string>

#include "kest/partition.h"
#include "kestcore/proc_run.h"
#include "keststorage/storage_text.h"

// A kernel disk name: 1 to 31 letters and digits, nothing a shell or the tool
// could read as more than one device.
static bool RcDiskNameOk(const char *szName)
{
    size_t len = strlen(szName);
    if (len == 0 || len > 31)
        return false;
    for (size_t i = 0; i < len; ++i) {
        char c = szName[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, uint32_t *pType)
{
    if (n < 1 || szDisk == nullptr || pStart == nullptr || pType == nullptr)
        return -1;
    // Both "sda" and "/dev/sda" give "sda"; a further slash, as in "/dev/mapper/x", is refused by
    // RcDiskNameOk.
    const char *name = strncmp(szDisk, "/dev/", 5) == 0 ? szDisk + 5 : szDisk;
    if (!RcDiskNameOk(name))
        return -1;
    kproc::RunSpec job;
    job.szProg = "/sbin/sfdisk";
    job.argv = {"sfdisk", "-l", "-uS", "-N" + std::to_string(n), std::string("/dev/") + name};
    job.ulSec = 30;
    kproc::RunResult r = kproc::RunCapture(job);
    // A non-zero exit is not refused here: the text decides, as it has to parse.
    if (r.status < 0)
        return -1;
    uint64_t start = 0;
    int64_t size = 0;
    uint32_t type = 0;
    if (!kstor::SfdiskLineParse(std::string_view(r.out).substr(0, 255), &start, &size, &type))
        return -1;
    *pStart = start;
    *pType = type;
    return size;
}
