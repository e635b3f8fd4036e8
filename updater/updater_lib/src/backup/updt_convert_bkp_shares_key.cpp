#include "backup/backup_step.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/updt_backup.h"
#include "step/step_log.h"

namespace {

constexpr size_t kFoldersSize = 4096;

// One task section: bkp_folders from bkp_shares, bkp_shares removed. 0 (also
// for a section with neither key), -1.
int ConvertSectionShares(const char *szFile, const char *szSection, KLIBSZHASH **ppHash)
{
    KLIBCSzHashClear(*ppHash);
    if (KLIBCFileGetSection(szFile, szSection, ppHash) < 0)
        return -1;
    const char *shares = KLIBCSzHashGetValue(*ppHash, "bkp_shares");
    const char *folders = KLIBCSzHashGetValue(*ppHash, "bkp_folders");
    if (shares == nullptr)
        return 0;
    // An empty bkp_folders beside named shares is a task record written back
    // before this conversion ran (it writes the key empty): the shares hold
    // the user's list.
    if (folders == nullptr || (*folders == '\0' && *shares != '\0')) {
        char list[kFoldersSize];
        if (!updtbkp::SharesToFolders(shares, list, sizeof list))
            return -1;
        if (KLIBCSzHashSetValue(ppHash, "bkp_folders", list) < 0)
            return -1;
    }
    KLIBCSzHashRemoveKey(*ppHash, "bkp_shares");
    return KLIBCFileSetSection(szFile, szSection, nullptr, *ppHash, "\t%s=\"%s\"\n") == 1 ? 0 : -1;
}

}  // namespace

int UPDTConvertBkpSharesKey(const char *szFile)
{
    if (szFile == nullptr || !KLIBCFileIsRegular(szFile))
        return 0;
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    int ret = 0;
    if (pHash == nullptr || pList == nullptr) {
        UPDT_STEP_ERR("Out of memory");
        ret = -1;
    } else if (int n = KLIBCFileEnumSection(szFile, &pList); n < 0) {
        ret = -1;
    } else {
        for (int i = 0; i < n && ret == 0; ++i)
            ret = ConvertSectionShares(szFile, KLIBCSzListGet(pList, i), &pHash);
    }
    if (ret != 0)
        UPDT_STEP_ERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
    KLIBCSzHashFree(pHash);
    KLIBCSzListFree(pList);
    return ret;
}
