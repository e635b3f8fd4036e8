/*
 * Converts one password, named by file, section and key, from the older cipher text to the current
 * stored form. The section is read into a hash, the value is deciphered and enciphered again, and
 * the hash is written back as the whole section. A mark key beside the value records the
 * conversion, so later runs leave it alone. A value that is absent, marked or already of the
 * current form gives 0 without a write.
 */
#include <cstring>
#include <string>
#include <unistd.h>

#include "crypt/crypt_step.h"
#include "kest/cipher.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

namespace {

int ConvertSecKey(const char *szFile, const char *szSec, const char *szKey, KLIBSZHASH **ppHash)
{
    int n = KLIBCFileGetSection(szFile, szSec, ppHash);
    // No such section, or no file at all, means nothing to convert; only a failed read of a file
    // that exists is an error.
    if (n <= 0)
        return n < 0 && access(szFile, F_OK) == 0 ? -1 : 0;
    const char *value = KLIBCSzHashGetValue(*ppHash, szKey);
    const std::string mark = updtcrypt::FormKey(szKey);
    // A value in the current form stays: converting it again would wrap it
    // in one more layer at every run. A value this step converted is marked,
    // as one whose plain text holds a control byte looks older.
    if (value == nullptr || updtcrypt::MarkedCurrent(KLIBCSzHashGetValue(*ppHash, mark.c_str())) ||
        updtcrypt::IsCurrentForm(value))
        return 0;
    std::string plain, stored;
    // The older value here is deciphered as it stands in the file, with no base64 decoding before
    // it.
    if (!updtcrypt::CipherBytes(value, &plain)) {
        UPDT_STEP_ERR("decrypt old field in [%s][%s][%s] failed" UPDT_KERR_FMT, szFile, szSec, szKey, UPDT_KERR_ARGS);
        return -1;
    }
    // Cut at the first zero byte, because the encryption below reads a C string.
    plain.resize(strlen(plain.c_str()));
    // Rounds up generously: 10 bytes give 13 / 3 * 4 + 1 = 17, and 9 bytes also give 17 where 13
    // would do.
    stored.assign((plain.size() + 3) / 3 * 4 + 1, '\0');
    // Each step runs only if the one before it succeeded. Value and mark are both set in the hash
    // before the single section write, so a failure to set either leaves the file untouched.
    int ret = 0;
    if (KLIBCryptSzEncrypt(plain.c_str(), stored.data(), int(stored.size())) == nullptr) {
        UPDT_STEP_ERR("encrypt new value in [%s][%s][%s] failed, " UPDT_KERR_FMT, szFile, szSec, szKey,
                      UPDT_KERR_ARGS);
        ret = -1;
    } else if (KLIBCSzHashSetValue(ppHash, szKey, stored.c_str()) < 0 ||
               KLIBCSzHashSetValue(ppHash, mark.c_str(), SZV_UPDT_PASS_FORM_CURRENT) < 0) {
        UPDT_STEP_ERR("set key for [%s][%s][%s] failed! " UPDT_KERR_FMT, szFile, szSec, szKey, UPDT_KERR_ARGS);
        ret = -1;
    } else if (KLIBCFileSetSection(szFile, szSec, nullptr, *ppHash, nullptr) != 1) {
        UPDT_STEP_ERR("save conf [%s][%s][%s] failed! " UPDT_KERR_FMT, szFile, szSec, szKey, UPDT_KERR_ARGS);
        ret = -1;
    }
    updtcrypt::Wipe(&plain);
    updtcrypt::Wipe(&stored);
    return ret;
}

}  // namespace

int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey)
{
    // The first null argument in parameter order is the one named in the log.
    const char *bad = szFile == nullptr ? "((void *)0) != szFile"
                      : szSec == nullptr ? "((void *)0) != szSec"
                      : szKey == nullptr ? "NULL != szKey"
                                         : nullptr;
    if (bad != nullptr) {
        UPDT_STEP_ERR("Invaild Argument (%s)=[%d]\n", bad, 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    if (pHash == nullptr) {
        UPDT_STEP_ERR("out of memory");
        return -1;
    }
    // Passed by address because the hash calls take the pointer that way; the free below uses
    // whatever pointer they left.
    int ret = ConvertSecKey(szFile, szSec, szKey, &pHash);
    KLIBCSzHashFree(pHash);
    return ret;
}
