#include <cstring>
#include <string>

#include "crypt/crypt_step.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/updt_crypt.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

// The older value stored, the plain key and the mark of a current value
// removed, in one rewrite: the plain password is never lost before its
// stored form is there, and no mark stands beside an older value.
int StoreOlder(const char *szEncoded)
{
    const std::string mark = updtcrypt::FormKey("eventpasscrypted");
    KLIBSZHASH *pSet = KLIBCSzHashAlloc(1024);
    KLIBSZHASH *pDelete = KLIBCSzHashAlloc(256);
    int ret = pSet != nullptr && pDelete != nullptr &&
                      KLIBCSzHashSetValue(&pSet, "eventpasscrypted", szEncoded) >= 0 &&
                      KLIBCSzHashSetValue(&pDelete, "eventpass", "") >= 0 &&
                      KLIBCSzHashSetValue(&pDelete, mark.c_str(), "") >= 0 && updtstep::InfoKeysSet(pSet, pDelete) >= 0
                  ? 0
                  : -1;
    KLIBCSzHashFree(pSet);
    KLIBCSzHashFree(pDelete);
    if (ret != 0)
        UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
    return ret;
}

int EncryptEventPass()
{
    std::string plain(4095, '\0'), cipher(4095, '\0');
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "eventpass", plain.data(), int(plain.size()), 0) <= 0)
        return 0;
    size_t cch = strlen(plain.c_str());
    int ret = -1;
    if (KESTStrCrypt(plain.c_str(), cipher.data(), int(cipher.size())) == 0) {
        // The plain text's length and its terminating zero: never a length
        // taken of the cipher text, which may hold a zero byte.
        const char *encoded = SzBase64EncodeOneLine(cipher.data(), uint32_t(cch + 1));
        if (encoded == nullptr)
            UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
        else
            ret = StoreOlder(encoded);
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
