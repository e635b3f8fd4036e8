/*
 * Returns 1 when sector 128 of the device carries the signature KestSignatureOk looks for, and 0
 * otherwise, failed reads included.
 */
#include "kest/disk.h"
#include "kest/fs.h"
#include "keststorage/storage_text.h"

int FSKestSignatureCheck(const char *szDevice)
{
    uint8_t sector[512];
    if (szDevice == nullptr || KESTReadOneSectorFromDev(szDevice, 128, sector) != 0)
        return 0;
    return kstor::KestSignatureOk(sector, sizeof sector) ? 1 : 0;
}
