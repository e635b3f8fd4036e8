// The loading of one iSCSI file, shared by the three loaders.
#include <sys/stat.h>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"

namespace iscsi {

// The callback returns a negative value to fail the load; 0 and positive values both go on to the
// next section. It must append to pHead and raise *pCount itself.
int LoadFile(const char *szSrc, const char *szPath, const LoadTexts &texts, ISCSI_LIST *pHead, int32_t *pCount,
             size_t linkOffset, const std::function<int(const KLIBSZHASH *pHash)> &make)
{
    struct stat st;
    // A file that is not there is an empty configuration, not an error.
    if (stat(szPath, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(128);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, texts.allocFail, szSrc, __LINE__, szPath, KLIBCErrGet());
        return -1;
    }
    bool failed = false;
    // One read of the file: each section's pairs as the section reader gives them.
    int n = kfile::ForEachSection(szPath, &hash, [&](const char *szName, KLIBSZHASH **ppHash) {
        // A section without pairs fails the whole load.
        if ((*ppHash)->nItems < 1) {
            syslog(LOG_ERR, "%s:%d Failed to get section '%s' of %s, errno=0X%X", szSrc, __LINE__, szName,
                   szPath, KLIBCErrGet());
            failed = true;
            return false;
        }
        if (make(*ppHash) < 0) {
            failed = true;
            return false;
        }
        return true;
    });
    KLIBCSzHashFree(hash);
    if (n < 0) {
        // When the callback stopped the walk the cause is already logged, so only the reader's own
        // failure is told here.
        if (!failed)
            syslog(LOG_ERR, texts.enumFail, szSrc, __LINE__, KLIBCErrGet());
        // All or nothing: the whole list goes, along with anything it held before the call.
        ListFree(pHead, linkOffset);
        *pCount = 0;
        return -1;
    }
    return *pCount;
}

} // namespace iscsi
