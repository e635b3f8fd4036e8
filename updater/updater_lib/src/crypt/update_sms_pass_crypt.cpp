/*
 * Brings the SMS service password to the current form. The section is loaded into a hash, the
 * password is converted unless its mark says it is current, and the section is written back from
 * the same hash, which keeps its other keys.
 */
#include <string>

#include "crypt/crypt_step.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

namespace {

constexpr const char kSmsConf[] = "/usr/kest/etc/kestsms.conf";
constexpr const char kSmsKey[] = "passwd";

// The section's password made current and marked, both in one rewrite of the
// section, so no later run takes the current value for the older form.
int ConvertSmsPass(KLIBSZHASH **ppHash)
{
    // A section that is missing, empty or unreadable counts as nothing to convert.
    if (KLIBCFileGetSection(kSmsConf, "kestsms", ppHash) <= 0)
        return 0;
    const char *stored = KLIBCSzHashGetValue(*ppHash, kSmsKey);
    const std::string mark = updtcrypt::FormKey(kSmsKey);
    if (stored == nullptr || *stored == '\0' || updtcrypt::MarkedCurrent(KLIBCSzHashGetValue(*ppHash, mark.c_str())))
        return 0;
    std::string fresh;
    int ret = updtcrypt::OlderToCurrent(stored, &fresh);
    // OlderToCurrent answers 1 for converted text, which becomes this step's 0 once stored; its 0
    // and -1 pass through unchanged.
    if (ret == 1) {
        ret = 0;
        // Both keys go into the hash before the write, so if either cannot be set the file keeps
        // its old value.
        if (KLIBCSzHashSetValue(ppHash, kSmsKey, fresh.c_str()) < 0 ||
            KLIBCSzHashSetValue(ppHash, mark.c_str(), SZV_UPDT_PASS_FORM_CURRENT) < 0 ||
            KLIBCFileSetSection(kSmsConf, "kestsms", nullptr, *ppHash, "%s=\"%s\"\n") != 1) {
            UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
            ret = -1;
        }
    }
    updtcrypt::Wipe(&fresh);
    return ret;
}

}  // namespace

int UpdateSMSPassCrypt(void)
{
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        UPDT_STEP_ERR("KLIBCFileSetKeyValue failed");
        return -1;
    }
    int ret = ConvertSmsPass(&pHash);
    KLIBCSzHashFree(pHash);
    return ret;
}
