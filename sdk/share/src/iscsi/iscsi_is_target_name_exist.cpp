/*
 * Returns how many targets a query by name finds, so a positive result means the name is taken, 0
 * that it is free, and -1 a failure.
 */
#include <syslog.h>

#include "kest/iscsi.h"

int KESTISCSIIsTargetNameExist(const char *szName)
{
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    ISCSI_CONF_QUERY query = {};
    query.query = ISCSI_Q_TARGETS | ISCSI_Q_TARGET_NAME;
    query.szTargetName = szName;
    ISCSI_CONF conf = {};
    if (KESTISCSIConfGet(&query, &conf) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get config", KLIB_SRC, __LINE__);
        return -1;
    }
    int n = conf.nTarget;
    KESTISCSIConfFree(&conf);
    return n;
}
