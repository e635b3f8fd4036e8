/*
 * Brings the event mail password in the system info file to the current form. The value and its
 * mark are read first, an unmarked value goes through the shared conversion, and the result is
 * stored together with a fresh mark. A missing or empty password gives 0 with nothing written.
 */
#include <string>

#include "crypt/crypt_step.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/updt_crypt.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

constexpr const char kEventKey[] = "eventpasscrypted";

// The value and its mark in one rewrite: a value made current is never seen
// unmarked, so no later run takes it for the older form.
int StoreMarked(const std::string &fresh, const std::string &mark)
{
    KLIBSZHASH *pSet = KLIBCSzHashAlloc(1024);
    int ret = pSet != nullptr && KLIBCSzHashSetValue(&pSet, kEventKey, fresh.c_str()) >= 0 &&
                      KLIBCSzHashSetValue(&pSet, mark.c_str(), SZV_UPDT_PASS_FORM_CURRENT) >= 0 &&
                      updtstep::InfoKeysSet(pSet, nullptr) >= 0
                  ? 0
                  : -1;
    KLIBCSzHashFree(pSet);
    if (ret != 0)
        UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
    return ret;
}

}  // namespace

int UpdateEventPassCrypt(void)
{
    std::string stored(4096, '\0'), fresh;
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, kEventKey, stored.data(), int(stored.size()), 0) <= 0)
        return 0;
    const std::string mark = updtcrypt::FormKey(kEventKey);
    char szMark[64] = "";
    int got = KLIBCFileGetKeyValue(SZF_KEST_INFO, mark.c_str(), szMark, sizeof szMark, 0);
    int ret = 0;
    // A mark too long for the buffer is no read failure: it cannot be the current mark, so the
    // value counts as unmarked.
    if (got < 0 && KLIBCErrGet() != ERR_BUFFER_TOO_SMALL) {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue failed. key=[%s] " UPDT_KERR_FMT, mark.c_str(), UPDT_KERR_ARGS);
        ret = -1;
    } else if (!updtcrypt::MarkedCurrent(got > 0 ? szMark : nullptr)) {
        // The mark is asked first because current cipher text may itself end in a zero byte, which
        // this call would take for the older form.
        ret = updtcrypt::OlderToCurrent(stored.c_str(), &fresh);
        // Only 1 brings new text to store; 0 (nothing to convert) and -1 are returned as they are.
        if (ret == 1)
            ret = StoreMarked(fresh, mark);
    }
    updtcrypt::Wipe(&stored);
    updtcrypt::Wipe(&fresh);
    return ret;
}
