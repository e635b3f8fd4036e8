/*
 * Stores a fan mode as a text value in the settings and then sends the signal belonging to the key
 * it changed. Mode 4, for example, writes "low" to fan_config_type_ebox and sends 48.
 */
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/external.h"
#include "kest/power.h"

int KESTExternalFanConfigTypeSet(uint32_t mode)
{
    int table = FanModeToTableType(mode);
    const char *szValue = mode == 2 ? "low_stop" : (mode == 1 || mode == 4) ? "low" : "high";
    const char *szKey;
    int iSignal;
    if (table == 1) {
        szKey = "fan_config_type_internal";
        iSignal = 46;
    } else if (table == 2) {
        szKey = "fan_config_type_ebox";
        iSignal = 48;
    } else {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Under the settings file's lock, which every writer of it takes.
    if (KLIBCINFOSetKeyValue(szKey, szValue) != 0)
        return -1;
    // Sent only once the value is stored; if sending fails, the new value stays and -1 is
    // returned.
    return KESTHolvidSignalSend(iSignal) == 0 ? 0 : -1;
}
