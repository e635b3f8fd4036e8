#include <cstring>
#include <string>

#include "crypt/crypt_step.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_crypt.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

int EncryptEventPass()
{
    std::string plain(4095, '\0'), cipher(4095, '\0');
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "eventpass", plain.data(), int(plain.size()), 0) <= 0)
        return 0;
    size_t cch = strlen(plain.c_str());
    int ret = 0;
    if (KESTStrCrypt(plain.c_str(), cipher.data(), int(cipher.size())) != 0) {
        ret = -1;
    } else {
        // The plain text's length and its terminating zero: never a length
        // taken of the cipher text, which may hold a zero byte.
        const char *encoded = SzBase64EncodeOneLine(cipher.data(), uint32_t(cch + 1));
        if (encoded == nullptr || KLIBCINFOSetKeyValue("eventpasscrypted", encoded) != 0) {
            UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
            ret = -1;
        } else if (updtstep::InfoKeyRemove("eventpass") < 0) {
            UPDT_STEP_ERR("KLIBCFileRemoveKey failed");
            ret = -1;
        }
    }
    updtcrypt::Wipe(&plain);
    updtcrypt::Wipe(&cipher);
    return ret;
}

}  // namespace

int UpdateEncryptEventPass(void)
{
    return EncryptEventPass();
}
