/*
 * Removes the scheduled sync command of each S2S task, but only where support_s2s is "yes";
 * elsewhere the step returns 0 at once. The section names of the task file supply the names put
 * into those commands.
 */
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/schedule.h"
#include "kest/str.h"
#include "kest/szlist.h"
#include "kest/updt_backup.h"
#include "step/step_log.h"

namespace {

constexpr const char kS2STaskConf[] = "/usr/kest/etc/S2STask.conf";

int RemoveS2SSchedules()
{
    KLIBSZLIST *pTasks = KLIBCSzListAlloc(512);
    if (pTasks == nullptr) {
        UPDT_STEP_ERR("Out of memory!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    int n = KLIBCFileEnumSection(kS2STaskConf, &pTasks);
    // A failed listing is only logged: a negative n skips the loop and the result stays 0.
    if (n < 0)
        UPDT_STEP_ERR("Not found S2S tasks!!, kesterr=" UPDT_KERR_FMT, UPDT_KERR_ARGS);
    int ret = 0;
    for (int i = 0; i < n; ++i) {
        // A task named foo gives /usr/kest/bin/s2s_syncer sync "foo", quotes included.
        char *cmd = KLIBCStrGet("%s%s\"%s\"", "/usr/kest/bin/s2s_syncer", " sync ", KLIBCSzListGet(pTasks, i));
        if (cmd == nullptr) {
            ret = -1;
            continue;
        }
        // A failed removal is logged without changing ret, and the next task follows.
        if (KESTScheduleRemove(cmd) != 0)
            UPDT_STEP_ERR("KESTScheduleRemove() failed!! szCmd=[%s], kesterr=" UPDT_KERR_FMT, cmd, UPDT_KERR_ARGS);
        KLIBCStrFree(cmd);
    }
    KLIBCSzListFree(pTasks);
    return ret;
}

}  // namespace

int UpdateDelS2SEntryFromCrontab(void)
{
    if (KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, "support_s2s", "yes", 0) != 1)
        return 0;
    int ret = RemoveS2SSchedules();
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
