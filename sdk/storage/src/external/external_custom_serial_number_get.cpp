/*
 * Fetches the custom serial number, which is kind 1 of KESTExternalGetSerialNumber.
 */
#include "kest/external.h"

int KESTCustomSerialNumberGet(char *szSerial, int cbSerial)
{
    return KESTExternalGetSerialNumber(szSerial, cbSerial, 1);
}
