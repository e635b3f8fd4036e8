/*
 * Widens the deny list and the login failure list; a failed conversion still yields 0.
 */
#include "kest/autoblock.h"
#include "kest/updt_security.h"
#include "step/step_log.h"

int UpdateIPsdenyforIPv6(void)
{
    UPDTConvertIPv4Records(SZF_AUTOBLOCK_DENY);
    UPDTConvertIPv4Records(UPDT_LOGIN_FAIL_LIST);
    UPDT_STEP_ERR("%s, err = 0", __func__);
    return 0;
}
