/*
 * Reads the joined realm or workgroup from the global section of the smb.conf file, using a
 * temporary hash that is freed on success and failure alike once allocated. The outputs are
 * written only after both keys are found, so a failed call leaves them as they were.
 */
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/win.h"

int WINIQuery1(char *szName, int cbName, int *pfDomain, int *pfSmbEnabled)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(0 < cbName) ||
        !KLIB_ARG_OK(KLIB_NULL != pfDomain))
        return -1;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int result = -1;
    const char *security = nullptr, *name = nullptr;
    if (KLIBCFileGetSection(SZF_WIN_SMB_CONF, "global", &hash) < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileGetSection failed [%X]!!", KLIB_SRC, __LINE__, KLIBCErrGet());
    } else if ((security = KLIBCSzHashGetValue(hash, "security")) == nullptr) {
        syslog(LOG_ERR, "%s:%d key [security] not found or error!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_NOT_FOUND);
    } else {
        // Only "ads" is named by its realm; "domain" and "user" both report workgroup, though
        // "domain" still sets *pfDomain to 1.
        const char *key = std::strcmp(security, "ads") == 0 ? "realm" : "workgroup";
        if ((name = KLIBCSzHashGetValue(hash, key)) == nullptr) {
            syslog(LOG_ERR, "%s:%d key [%s] not found or error!!", KLIB_SRC, __LINE__, key);
            KLIB_ERR(ERR_NOT_FOUND);
        } else {
            std::memset(szName, 0, size_t(cbName));
            // A long name is cut without an error: with cbName 4, "WORKGROUP" becomes "WOR".
            std::snprintf(szName, size_t(cbName), "%s", name);
            *pfDomain = std::strcmp(security, "domain") == 0 || std::strcmp(security, "ads") == 0;
            if (pfSmbEnabled != nullptr) *pfSmbEnabled = WINIIsSambaEnabled() == 1;
            result = 0;
        }
    }
    KLIBCSzHashFree(hash);
    return result;
}
