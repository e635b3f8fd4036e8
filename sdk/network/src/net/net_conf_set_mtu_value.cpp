/*
 * Stores an interface's MTU in SZF_KEST_INFO under its name plus "_mtu", and for a VLAN under the
 * real device's name too. The VLAN query runs before the lock is taken, and both writes share one
 * lock. One failed write does not stop the other, but makes the result -1.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/net.h"
#include "net_internal.h"

static bool StoreMtuKey(const char *szIfname, const char *szMTU)
{
    // A 15-character name, "_mtu" and the terminator take 20 of these 21 bytes.
    char szKey[21];
    // Checked here as well because the VLAN's real device comes from the query, not from the
    // checked argument.
    bool ok = knet::IfNameValid(szIfname);
    if (!ok) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
    } else {
        std::snprintf(szKey, sizeof szKey, "%s_mtu", szIfname);
        ok = KLIBCFileSetKeyValue(SZF_KEST_INFO, szKey, szMTU, "%s=\"%s\"\n") >= 0;
    }
    if (!ok)
        syslog(LOG_ERR, "%s:%d Failed to set %s MTU config value[0x%04X %s:%d]", KLIB_SRC, __LINE__, szIfname,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    return ok;
}

int KESTNetConfSetMTUValue(const char *szMTU, const char *szName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szMTU) || !KLIB_ARG_OK(KLIB_NULL != szName) ||
        !KLIB_ARG_OK(knet::MtuTextValid(szMTU)) || !KLIB_ARG_OK(knet::IfNameValid(szName)))
        return -1;
    KESTVLANINFO vlan;
    int isVlan = KESTNetVlanGet(szName, &vlan);
    // A failed query still stores the interface's own key; the result is -1
    // with the query's error kept.
    unsigned int vlanErr = 0;
    const char *vlanFile = nullptr;
    int vlanLine = 0;
    if (isVlan < 0) {
        // Saved now, since the lock and write calls below may set an error of their own.
        vlanErr = KLIBCErrGet();
        vlanFile = KLIBCErrGetFile();
        vlanLine = KLIBCErrGetLine();
    }
    if (KLIBCFileLock(2054, 5) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to lock kestinfo [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    int rc = 0;
    if (isVlan == 1 && !StoreMtuKey(vlan.szRealDev, szMTU)) rc = -1;
    if (!StoreMtuKey(szName, szMTU)) rc = -1;
    if (KLIBCFileUnlock(0x800) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to unlock kestinfo[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        rc = -1;
    }
    // The query's error is put back only when all later steps worked; otherwise the later
    // failure's error stays.
    if (isVlan < 0 && rc == 0) {
        KLIBCErrSet(vlanErr, vlanFile, vlanLine);
        rc = -1;
    }
    return rc;
}
