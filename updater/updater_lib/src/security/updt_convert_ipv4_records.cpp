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
int Convert(const char *szPath)
{
    char *pData = nullptr;
    int size = UPDTMapFile(szPath, &pData);
    if (size <= 0)
        return size;
    // Neither form has a header: a list converted before must not be read as
    // 8-byte records again.
    bool wide = updtdeny::IsWide(pData, size_t(size));
    std::string recs = wide ? std::string() : updtdeny::Widen(pData, size_t(size));
    UPDTFree(pData);
    if (wide)
        return 0;
    char szTmp[4096];
    std::snprintf(szTmp, sizeof szTmp, "%s.updater", szPath);
    kfile::FileRewrite rw;
    if (rw.BeginFixed(szPath, szTmp, false) != 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
        return -1;
    }
    if (!kfile::Put(rw.Out(), recs) || rw.Seal() != 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
        rw.Abort();
        return -1;
    }
    if (rw.RenameSealed() != 0) {
        UPDT_STEP_ERR("Fail to rename file [%s] to [%s], errorno=[%d/%m]", szTmp, szPath, errno);
        rw.Abort();
        return -1;
    }
    return 0;
}

}  // namespace

int updtdeny::ConvertRecords(const char *szPath)
{
    // Every rewrite of the deny file holds the list lock.
    bool deny = std::strcmp(szPath, SZF_AUTOBLOCK_DENY) == 0;
    int lock = deny ? KESTAutoBlockListLock() : -1;
    if (deny && lock < 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", SZF_AUTOBLOCK_DENY_LOCK, errno);
        return -1;
    }
    int ret = Convert(szPath);
    if (deny)
        KESTAutoBlockListUnlock(lock);
    return ret;
}

void UPDTConvertIPv4Records(const char *szPath)
{
    updtdeny::ConvertRecords(szPath);
}
