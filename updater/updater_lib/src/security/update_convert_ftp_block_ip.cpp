#include "kest/autoblock.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "kest/szlist.h"
#include "kest/updt_security.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

int ConvertFTPBlockIP()
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        UPDT_STEP_ERR("Out of memory!!");
        return -1;
    }
    pList->sortMode = KLIBSZLIST_SORT_BYTE;
    int ret = 0;
    int n = ConnSecurityDenyIPEnum(&pList);
    if (n < 0) {
        UPDT_STEP_ERR("Failed to get FTP blocked ip list.");
        ret = -1;
    } else if (n > 0) {
        bool store = true;
        if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "ftpipautodeny", "yes", 0) == 1) {
            const KESTAUTOBLOCKCONF conf = {5, 10, 0};
            if (KESTAutoBlockConfSet(&conf) != 0) {
                UPDT_STEP_ERR("Failed to set autoblock config.");
                store = false;  // the switch stays for the next run
            }
        }
        if (store)
            updtstep::InfoKeyRemove("ftpipautodeny");
        // A unit of build 886 or older still holds the deny list in 8-byte
        // records, which the adder would read as 44-byte ones; the later row
        // that widens it finds it wide already.
        UPDTConvertIPv4Records(SZF_AUTOBLOCK_DENY);
        bool allAdded = true;
        for (int i = 0; i < pList->nItem; ++i) {
            const char *szIP = KLIBCSzListGet(pList, i);
            if (KESTAutoBlockIPAdd(szIP) != 0) {
                UPDT_STEP_ERR("KESTAutoBlockIPAdd() failed!! szIP=[%s], kesterr=[0x%04X]", szIP, KLIBCErrGet());
                allAdded = false;
            }
        }
        if (allAdded && ConnSecurityDenyIPDelete(pList) < 0) {
            UPDT_STEP_ERR("Failed to delete FTP blocked hosts. kesterr=[0x%04X]", KLIBCErrGet());
            ret = -1;
        }
    }
    KLIBCSzListFree(pList);
    return ret;
}

}  // namespace

int UpdateConvertFTPBlockIP(void)
{
    int ret = ConvertFTPBlockIP();
    UPDT_STEP_ERR("%s, err: %d", "AutoBlockConvertFTPBlockIP", ret);
    if (ret == -1)
        UPDT_STEP_ERR("Failed to convert FTP block IP of Autoblock");
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
