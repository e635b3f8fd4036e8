#include <cstdlib>
#include <cstring>

#include "kest/backup.h"
#include "kest/updt_backup.h"
#include "step/step_log.h"

namespace {

int CleanNetbkpServerNames()
{
    void **ppConf = nullptr;
    int count = KESTBackupConfGetAll(&ppConf, KEST_BKP_TYPE_NET);
    if (count < 0) {
        UPDT_STEP_ERR("KESTBackupConfGetAll() failed!!\n");
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < count; ++i) {
        auto *conf = static_cast<KESTNETBKPCONF *>(ppConf[i]);
        const char *server = conf->szBkpServer != nullptr ? conf->szBkpServer : "";
        if (*server == '*')
            ++server;
        const char *want = conf->szBkpIp != nullptr && std::strcmp(server, conf->szBkpIp) == 0 ? "" : server;
        char *clean = strdup(want);
        if (clean == nullptr) {
            ret = -1;
            continue;
        }
        free(conf->szBkpServer);
        conf->szBkpServer = clean;
        if (KESTNetBkpConfSetOne(conf->szName, conf) != 0) {
            UPDT_STEP_ERR("KESTNetBkpConfSetOne() failed!!\n");
            ret = -1;
        }
    }
    KESTBackupConfFreeAll(ppConf, count, KEST_BKP_TYPE_NET);
    return ret;
}

}  // namespace

int UpdateNetbkpConfigServerName(void)
{
    int ret = CleanNetbkpServerNames();
    UPDT_STEP_ERR("%s, retVal: %d", __func__, ret);
    return ret;
}
