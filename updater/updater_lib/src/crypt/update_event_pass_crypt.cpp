#include <string>

#include "crypt/crypt_step.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

int UpdateEventPassCrypt(void)
{
    std::string stored(4096, '\0'), fresh;
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "eventpasscrypted", stored.data(), int(stored.size()), 0) <= 0)
        return 0;
    int ret = updtcrypt::OlderToCurrent(stored.c_str(), &fresh);
    if (ret == 1) {
        ret = 0;
        if (KLIBCINFOSetKeyValue("eventpasscrypted", fresh.c_str()) != 0) {
            UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
            ret = -1;
        }
    }
    updtcrypt::Wipe(&stored);
    updtcrypt::Wipe(&fresh);
    return ret;
}
