/*
 * Carries out an action on the SFTP service: 0 reloads it, while 1, 2 and 3 run its script with
 * start, stop or restart. A reload depends on the configured port, going through the SSH tool for
 * 22 and through SftpdHupAll otherwise.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/ftputil.h"
#include "kest/service_script.h"
#include "kestcore/proc_run.h"

// Port 22 is served by the SSH daemon, whose tool reloads its SFTP part.
static int SftpReload()
{
    KESTSFTPCONF conf;
    if (KESTFTPSftpConfigGet(KEST_SFTP_CONF_SETTINGS, &conf) != 0) return -1;
    int result = 0;
    if (conf.port == 22) {
        uint32_t code = 0;
        if (kproc::RunScript("/usr/kest/bin/kestsshdutils", {"--hup", "sftpd"}, &code) < 0) {
            // Recorded before logging, because the message prints the recorded error.
            KLIB_ERR(code);
            syslog(LOG_ERR, "%s:%d Failed hup SFTP. [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
            result = -1;
        }
    } else if (SftpdHupAll() != 0) {
        result = -1;
    }
    // Failures above only set result, so that the configuration is released on both outcomes.
    KESTFTPSftpConfigFree(&conf);
    return result;
}

int KESTFTPSftpService(int action)
{
    // Indexed by action. Slot 0 is never used, as a reload returns first, and the range check
    // below must match the table's length.
    static const char *const kActions[] = {nullptr, "start", "stop", "restart"};
    if (action == 0) return SftpReload();
    if (action < 0 || action > 3) {
        syslog(LOG_ERR, "%s:%d Unknown action: %d", KLIB_SRC, __LINE__, action);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Only "could not be run" fails: the script's status says nothing.
    uint32_t code = 0;
    if (kproc::RunScript(SZF_SCRIPT_SFTPD, {kActions[action]}, &code) < 0) {
        KLIB_ERR(code);
        syslog(LOG_ERR, "%s:%d Failed restart SFTP. [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    return 0;
}
