/*
 * Finds the driver behind a disk through sysfs, by matching the proc_name files of the SCSI hosts
 * near its device directory. The answer is 1 when one of them reads exactly "mvSata", 0 when none
 * does and -1 when the pattern matches nothing.
 */
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskIsMvSocDriver(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter", KLIB_SRC, __LINE__);
        return -1;
    }
    const char *slash = strrchr(szDevPath, '/');
    const char *name = slash != nullptr ? slash + 1 : szDevPath;
    char pattern[128];
    int n = snprintf(pattern, sizeof pattern, "/sys/block/%s/device/../../scsi*/proc_name", name);
    // Zeroed so that globfree is valid even when a cut pattern kept glob from running.
    glob_t g = {};
    if (n < 0 || size_t(n) >= sizeof pattern || glob(pattern, 0, nullptr, &g) != 0) {
        syslog(LOG_ERR, "%s:%d Can't get sata chip name from pattern %s", KLIB_SRC, __LINE__, pattern);
        globfree(&g);
        return -1;
    }
    int ret = 0;
    for (size_t i = 0; i < g.gl_pathc && ret == 0; ++i) {
        FILE *fp = fopen(g.gl_pathv[i], "re");
        if (fp == nullptr) {
            syslog(LOG_ERR, "%s:%d can't open %s", KLIB_SRC, __LINE__, g.gl_pathv[i]);
            // A file that cannot be opened is passed over and does not fail the call.
            continue;
        }
        // A longer line is cut at 15 characters, still too long to equal the 6 of "mvSata".
        char line[16] = "";
        if (fgets(line, sizeof line, fp) != nullptr) {
            // The whole line must be the driver's name; "" or "mv" are other drivers.
            line[strcspn(line, "\n")] = '\0';
            if (strcmp(line, "mvSata") == 0)
                ret = 1;
        }
        fclose(fp);
    }
    globfree(&g);
    return ret;
}
