/*
 * Checks an operation code and the names it needs: add takes the new name, delete the old one, any
 * code between them both.
 */
#include <syslog.h>

#include "kest/err.h"
#include "kest/netbkp.h"
#include "netbkp_internal.h"

bool knetbkp::OperationArgsOk(const char *szFunc, const char *szOldName, const char *szNewName, int op)
{
    if (op < KEST_NETBKP_ADD || op > KEST_NETBKP_DELETE) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    bool needOld = op != KEST_NETBKP_ADD, needNew = op != KEST_NETBKP_DELETE;
    if ((needOld && szOldName == nullptr) || (needNew && szNewName == nullptr)) {
        syslog(LOG_ERR, "%s %s(%d) : bad parameters", KLIB_SRC, szFunc, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    // A name the operation does not use is never looked at, so it may be null.
    return (!needOld || NameIsValid(szOldName)) && (!needNew || NameIsValid(szNewName));
}
