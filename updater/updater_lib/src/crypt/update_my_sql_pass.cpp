/*
 * Re-enciphers the password kept in the MySQL pass file and writes it back only when the text
 * changed. The outcome is logged, while the step itself reports 0 whatever happened, so a failure
 * here does not stop its caller.
 */
#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

namespace {

constexpr const char kMySQLPass[] = "/etc/mysql.pass";

int ReencryptMySQLPass()
{
    // Room for 768 characters and the terminating zero.
    char pass[769] = "";
    int got = KLIBCFileGetKeyValue(kMySQLPass, "password", pass, sizeof pass, 0);
    if (got < 0 && KLIBCErrGet() == ERR_OPEN_FAILED) {
        UPDT_STEP_ERR("Not found /etc/mysql.pass");
        return 0;
    }
    if (got < 0) {
        UPDT_STEP_ERR("failed!! " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return 0;
    }
    if (got == 0)
        return 0;
    // Stays null if the conversion fails, which the cleanup below allows for.
    char *fresh = nullptr;
    int ret = UpdateEncryptPassCode(pass, int(strlen(pass)), &fresh);
    if (ret == 0 && (fresh == nullptr || *fresh == '\0')) {
        UPDT_STEP_ERR("Get empty pass word!!\n");
    } else if (ret == 0 && strcmp(fresh, pass) != 0) {
        if (KLIBCFileSetKeyValue(kMySQLPass, "password", fresh, "%s=\"%s\"\n") < 0)
            ret = -1;
    }
    // Both copies are wiped before release; the length of fresh has to be taken while it is still
    // allocated.
    explicit_bzero(pass, sizeof pass);
    if (fresh != nullptr)
        explicit_bzero(fresh, strlen(fresh));
    free(fresh);
    return ret;
}

}  // namespace

int UpdateMySQLPass(void)
{
    int err = ReencryptMySQLPass();
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return 0;
}
