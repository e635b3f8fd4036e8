#include <cerrno>
#include <cstdio>

#include "kest/file.h"
#include "kest/updt.h"
#include "kest/updt_web.h"
#include "step/step_log.h"

int UpdateMoveServerCACert(void)
{
    if (!KLIBCFileIsRegular(UPDT_WEB_SERVER_CA))
        return 0;
    char szCmd[512];
    std::snprintf(szCmd, sizeof szCmd, "/bin/mkdir -p %s", UPDT_WEB_INTERCRT_DIR);
    if (UPDTExecute(szCmd) != 0) {
        UPDT_STEP_ERR("%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    std::snprintf(szCmd, sizeof szCmd, "/bin/cp " UPDT_WEB_SERVER_CA " '%s'", UPDT_WEB_INTERCRT_DIR "/server-ca.crt");
    // The old certificate goes only once its copy is made.
    if (UPDTExecute(szCmd) != 0) {
        UPDT_STEP_ERR("%s failed.(errno:%d/%m)", szCmd, errno);
        return -1;
    }
    UPDTExecute("/bin/rm " UPDT_WEB_SERVER_CA);
    return 0;
}
