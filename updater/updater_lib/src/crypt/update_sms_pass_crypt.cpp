#include <string>

#include "crypt/crypt_step.h"
#include "kest/file.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

int UpdateSMSPassCrypt(void)
{
    const char kSmsConf[] = "/usr/kest/etc/kestsms.conf";
    std::string stored(4095, '\0'), fresh;
    if (KLIBCFileGetSectionValue(kSmsConf, "kestsms", "passwd", stored.data(), int(stored.size())) != 0 ||
        stored[0] == '\0')
        return 0;
    int ret = updtcrypt::OlderToCurrent(stored.c_str(), &fresh);
    if (ret == 1) {
        ret = 0;
        if (KLIBCFileSetSectionValue(kSmsConf, "kestsms", "passwd", fresh.c_str(), "%s=\"%s\"\n") != 0) {
            UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
            ret = -1;
        }
    }
    updtcrypt::Wipe(&stored);
    updtcrypt::Wipe(&fresh);
    return ret;
}
