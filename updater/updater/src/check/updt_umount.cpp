/*
 * Runs /bin/umount -f on a directory and returns its status, or -1 for a null path.
 */
#include "kest/proc.h"
#include "kest/updt_check.h"

int UPDTUmount(const char *szDir)
{
    if (szDir == nullptr)
        return -1;
    return KLIBCProcExec("/bin/umount", "-f", szDir, nullptr, nullptr);
}
