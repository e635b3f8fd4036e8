/*
 * Tells whether SMS is switched on in the configuration. A configuration that cannot be loaded is
 * logged and counts as off.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/sms.h"

int KESTSmsIsEnabled(void)
{
    KESTSMSCONF *conf = KESTSmsConfGet();
    if (conf == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to get sms configuration!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return 0;
    }
    int on = conf->enabled != 0 ? 1 : 0;
    KESTSmsConfFree(conf);
    return on;
}
