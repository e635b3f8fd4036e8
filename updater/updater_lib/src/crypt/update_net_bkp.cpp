#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "backup/backup_step.h"
#include "crypt/crypt_step.h"
#include "kest/backup.h"
#include "kest/updt_crypt.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

constexpr const char kRsyncdSecretsFile[] = "/etc/rsyncd.secrets";

// *ppszField re-enciphered; true when that succeeded.
bool ReencryptField(char **ppszField)
{
    if (*ppszField == nullptr || **ppszField == '\0')
        return false;
    char *fresh = nullptr;
    if (UpdateEncryptPassCode(*ppszField, int(strlen(*ppszField)), &fresh) != 0)
        return false;
    explicit_bzero(*ppszField, strlen(*ppszField));
    free(*ppszField);
    *ppszField = fresh;
    return true;
}

// Every task of the type in its file: the pass code in *field re-enciphered
// and, when that succeeded, the task written back under its own section. A
// task whose name the reader cut is left as it is; false when there was one.
template <class Conf>
bool ReencryptTasks(int type, const char *szFile, char *Conf::*field, int (*setOne)(const char *, const Conf *),
                    const char *szSetOne, const char *szSummary)
{
    void **ppConf = nullptr;
    int count = KESTBackupConfGetAll(&ppConf, type);
    if (count < 0)
        UPDT_STEP_ERR("KESTBackupConfGetAll() failed!!\n");
    int err = count < 0 ? -1 : 0;
    std::map<std::string, std::string> cut;
    const bool listed = updtbkp::CutTaskNames(szFile, &cut);
    if (!listed)
        UPDT_STEP_ERR("KLIBCFileEnumSection(%s) failed " UPDT_KERR_FMT, szFile, UPDT_KERR_ARGS);
    bool left = false;
    for (int i = 0; listed && i < count; ++i) {
        auto *conf = static_cast<Conf *>(ppConf[i]);
        if (auto it = cut.find(conf->szName); it != cut.end()) {
            UPDT_STEP_ERR("task [%s] of %s left as it is: its name is longer than %d characters",
                          it->second.c_str(), szFile, KEST_BKP_NAME_MAX);
            left = true;
            continue;
        }
        if (ReencryptField(&(conf->*field)) && setOne(conf->szName, conf) != 0) {
            UPDT_STEP_ERR("%s() failed!!\n", szSetOne);
            err = -1;
        }
    }
    if (count > 0)
        KESTBackupConfFreeAll(ppConf, count, type);
    UPDT_STEP_ERR("%s, err: %d", szSummary, err);
    return listed && !left;
}

// The pass code of the first account line: "auth:...|code". The file is
// rewritten whole (owner and mode kept), never in place.
void ReencryptRsyncSecret()
{
    kfile::FileRewrite rw;
    if (rw.Open(kRsyncdSecretsFile, true) != 0) {
        UPDT_STEP_ERR("Open rsyncd.secrets Fail!!! ");
        return;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(rw.Source(), buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    explicit_bzero(buf, sizeof buf);
    size_t end = text.find('\n');
    std::string_view first = std::string_view(text).substr(0, end);
    size_t colon = first.find(':');
    size_t bar = colon == std::string_view::npos ? colon : first.find('|', colon);
    if (n < 0 || first.empty()) {
        UPDT_STEP_ERR("%s can not get content from file ", kRsyncdSecretsFile);
    } else if (bar == std::string_view::npos) {
        UPDT_STEP_ERR("%s format error! ", kRsyncdSecretsFile);
    } else {
        std::string_view code = first.substr(bar + 1);
        char *fresh = nullptr;
        if (UpdateEncryptPassCode(code.data(), int(code.size()), &fresh) == 0 && code != fresh) {
            std::string out = text.substr(0, bar + 1) + fresh + "\n" +
                              (end == std::string::npos ? std::string() : text.substr(end + 1));
            if (rw.Begin() != 0 || !kfile::Put(rw.Out(), out) || rw.Commit() != 0)
                UPDT_STEP_ERR("write %s failed! errno=%d/%m", kRsyncdSecretsFile, errno);
            updtcrypt::Wipe(&out);
        }
        if (fresh != nullptr)
            explicit_bzero(fresh, strlen(fresh));
        free(fresh);
    }
    updtcrypt::Wipe(&text);
    UPDT_STEP_ERR("%s", "UpdateRsyncSecrets");
}

}  // namespace

// 0 whatever failed, except -1 when a task was left for its cut name: a later
// run must not count it done.
int UpdateNetBkp(void)
{
    bool whole = ReencryptTasks<KESTNETBKPCONF>(KEST_BKP_TYPE_NET, SZF_NETBKP_CONF, &KESTNETBKPCONF::szServerPass2,
                                                KESTNetBkpConfSetOne, "KESTNetBkpConfSetOne", "UpdateNetbkpConf");
    whole = ReencryptTasks<KESTNETBKPS3CONF>(KEST_BKP_TYPE_S3, SZF_NETBKP_S3_CONF, &KESTNETBKPS3CONF::szSecretKey,
                                             KESTNetBkpS3ConfSetOne, "KESTNetBkpS3ConfSetOne", "UpdateS3NetbkpConf") &&
            whole;
    UpdateMySQLPass();
    ReencryptRsyncSecret();
    UPDT_STEP_ERR("%s", __func__);
    return whole ? 0 : -1;
}
