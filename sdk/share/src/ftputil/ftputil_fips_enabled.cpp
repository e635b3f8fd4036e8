#include <strings.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"

int FTPFipsEnabled(void)
{
    char value[64] = "";
    int n = KLIBCFileGetKeyValue(SZF_KEST_INFO, "ftp_enable_fips", value, sizeof value, 0);
    // A value too long for the buffer is no "yes".
    if (n < 0) return KLIBCErrGet() == ERR_BUFFER_TOO_SMALL ? 0 : -1;
    return n > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}
