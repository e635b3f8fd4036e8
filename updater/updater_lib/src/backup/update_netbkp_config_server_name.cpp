/*
 * Cleans the server name of each network backup task and writes the task back. The tasks are
 * loaded together, then the names the reader had to cut are collected from the same file so that
 * the loop can pass over those tasks. A task that fails makes the result -1 without stopping the
 * rest.
 */
#include <cstdlib>
#include <cstring>

#include "backup/backup_step.h"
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
    std::map<std::string, std::string> cut;
    const bool listed = updtbkp::CutTaskNames(SZF_NETBKP_CONF, &cut);
    if (!listed)
        UPDT_STEP_ERR("KLIBCFileEnumSection(%s) failed " UPDT_KERR_FMT, SZF_NETBKP_CONF, UPDT_KERR_ARGS);
    int ret = listed ? 0 : -1;
    // Without the list of cut names no task is written, since a cut one could not be told apart.
    for (int i = 0; listed && i < count; ++i) {
        auto *conf = static_cast<KESTNETBKPCONF *>(ppConf[i]);
        if (auto it = cut.find(conf->szName); it != cut.end()) {
            UPDT_STEP_ERR("task [%s] of %s left as it is: its name is longer than %d characters", it->second.c_str(),
                          SZF_NETBKP_CONF, KEST_BKP_NAME_MAX);
            ret = -1;
            continue;
        }
        const char *server = conf->szBkpServer != nullptr ? conf->szBkpServer : "";
        if (*server == '*')
            ++server;
        // "*nas" becomes "nas", or "" when szBkpIp is "nas" too.
        const char *want = conf->szBkpIp != nullptr && std::strcmp(server, conf->szBkpIp) == 0 ? "" : server;
        // The copy comes before the free below because want may point into the old szBkpServer.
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
