/*
 * Moves the value of run_ntpd to run_ntp_client and sets a missing run_ntp_server to "no". A
 * failed move does not stop the second part, and a failure in either returns -1.
 */
#include "kest/conf.h"
#include "kest/updt_time.h"
#include "step/step_keys.h"
#include "step/step_log.h"

int UpdateNtpClientServerKeys(void)
{
    int err = 0;
    switch (updtstep::InfoKeyMove("run_ntpd", "run_ntp_client", 32)) {
    // Logged but no failure: a rerun comes here once the first run has moved the key.
    case updtstep::KeyMove::kAbsent:
        UPDT_STEP_ERR("Failed to get run_ntpd in /etc/kestinfo.conf. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        break;
    case updtstep::KeyMove::kWriteFailed:
        UPDT_STEP_ERR("Failed to add run_ntp_client in /etc/kestinfo.conf. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    case updtstep::KeyMove::kRemoveFailed:
        UPDT_STEP_ERR("Failed to remove run_ntpd in /etc/kestinfo.conf. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
        break;
    case updtstep::KeyMove::kMoved:
        break;
    }
    // Only a missing key is set: a user's later "yes" survives the reruns.
    int has = updtstep::KeyPresent(SZF_KEST_INFO, "run_ntp_server");
    // A negative result leaves open whether the key exists, so nothing is written over it.
    if (has != 1 && (has < 0 || KLIBCINFOSetKeyValue("run_ntp_server", "no") != 0)) {
        UPDT_STEP_ERR("Failed to add run_ntp_server in /etc/kestinfo.conf. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        err = -1;
    }
    return err;
}
