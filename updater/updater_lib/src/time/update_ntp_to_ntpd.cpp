/*
 * Moves the value of run_ntpdate to run_ntpd and removes ntpdate from the crontab. It has to run
 * before UpdateNtpClientServerKeys, which carries run_ntpd on to run_ntp_client.
 */
#include "kest/schedule.h"
#include "kest/updt_time.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateNtpToNtpd(void)
{
    int err = 0;
    switch (updtstep::InfoKeyMove("run_ntpdate", "run_ntpd", 32)) {
    // An absent key is logged without failing the step, as on a rerun after the move.
    case updtstep::KeyMove::kAbsent:
        UPDT_STEP_ERR("Failed to get run_ntpdate in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        break;
    case updtstep::KeyMove::kWriteFailed:
        UPDT_STEP_ERR("Failed to add run_ntpd in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    case updtstep::KeyMove::kRemoveFailed:
        UPDT_STEP_ERR("Failed to remove run_ntpdate in /etc/kestinfo.conf." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    case updtstep::KeyMove::kMoved:
        break;
    }
    // Done even when the move failed, so an old job does not stay behind because of it.
    if (KESTCrontabUpdate("/usr/sbin/ntpdate", nullptr, 0) != 0) {
        UPDT_STEP_ERR("Failed to remove ntpdate in /etc/crontab." UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
    }
    UPDT_STEP_ERR("updater: %s, err=%d", __func__, err);
    return err;
}
