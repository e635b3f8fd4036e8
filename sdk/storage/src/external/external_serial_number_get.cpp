/*
 * Fetches the serial number that KESTExternalGetSerialNumber files under kind 0.
 */
#include "kest/external.h"

int KESTSerialNumberGet(char *szSerial, int cbSerial)
{
    return KESTExternalGetSerialNumber(szSerial, cbSerial, 0);
}
