#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kest/autoblock.h"
#include "kest/updater_lib.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "security/deny_records.h"
#include "step/step_log.h"

namespace {

// The conversion of one list; the caller holds whatever lock guards it.
void Convert(const char *szPath)
{
    char *pData = nullptr;
    int size = UPDTMapFile(szPath, &pData);
    if (size <= 0)
        return;
    // Neither form has a header: a list converted before must not be read as
    // 8-byte records again.
    bool wide = updtdeny::IsWide(pData, size_t(size));
    std::string recs = wide ? std::string() : updtdeny::Widen(pData, size_t(size));
    UPDTFree(pData);
    if (wide)
        return;
    char szTmp[4096];
    std::snprintf(szTmp, sizeof szTmp, "%s.updater", szPath);
    kfile::FileRewrite rw;
    if (rw.BeginFixed(szPath, szTmp, false) != 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
        return;
    }
    if (!kfile::Put(rw.Out(), recs) || rw.Seal() != 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
        rw.Abort();
        return;
    }
    if (rw.RenameSealed() != 0) {
        UPDT_STEP_ERR("Fail to rename file [%s] to [%s], errorno=[%d/%m]", szTmp, szPath, errno);
        rw.Abort();
    }
}

}  // namespace

void UPDTConvertIPv4Records(const char *szPath)
{
    // Every rewrite of the deny file holds the list lock.
    bool deny = std::strcmp(szPath, SZF_AUTOBLOCK_DENY) == 0;
    int lock = deny ? KESTAutoBlockListLock() : -1;
    if (deny && lock < 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", SZF_AUTOBLOCK_DENY_LOCK, errno);
        return;
    }
    Convert(szPath);
    if (deny)
        KESTAutoBlockListUnlock(lock);
}
