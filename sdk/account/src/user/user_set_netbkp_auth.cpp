// Part of the batch user set: reports under its name.
#undef KLIB_SRC
// Keeps the network-backup account and the mail-group entry in step with a user whose name is
// reserved for backup. Which of the old and new names is reserved decides between add, delete and
// rename; if neither is, nothing changes. The secret is prepared first, then the group entry
// changes, then the backup account, so a failed group step leaves the account untouched.
#define KLIB_SRC "user_set"
#include <string.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/netbkp.h"
#include "kest/user.h"

namespace {

// Wiped when it goes: it holds the reversible form of a password.
struct UserSecret {
    char text[3074] = "";
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // die.
    ~UserSecret() { explicit_bzero(text, sizeof text); }
};

// The secret "<one-way hash>|<Base64 of the enciphered password>"; false
// with the error record set.
bool UserSecretBuild(const char *szPasswd, UserSecret *pOut)
{
    char hash[769] = "";
    if (KESTNetBkpCryptPass(szPasswd, hash, sizeof hash) != 0) return false;
    const int cb = int(std::strlen(szPasswd));
    unsigned char enc[2304];
    // Goes in as the room in enc and comes back as the enciphered length, which the Base64 step
    // then reads. A password of 2304 bytes or more is turned down before enciphering.
    int cbEnc = int(sizeof enc);
    if (cb >= cbEnc || KESTBufEncrypt(szPasswd, cb, enc, &cbEnc) != 0) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    // A local buffer, not the shared one, so that it is wiped too.
    char b64[KEST_BASE64_STATIC_SIZE];
    const int fEncoded = KESTEncodingBase64Encode(enc, uint32_t(cbEnc), b64, sizeof b64, 0);
    // Wiped before the result is tested, so success and failure are both covered. The encoder
    // returns nonzero for success, unlike the calls above.
    explicit_bzero(enc, sizeof enc);
    if (!fEncoded) {
        explicit_bzero(b64, sizeof b64);
        syslog(LOG_ERR, "%s:%d SzBase64EncodeOneLine() failed!", KLIB_SRC, __LINE__);
        return false;
    }
    int n = std::snprintf(pOut->text, sizeof pOut->text, "%s|%s", hash, b64);
    explicit_bzero(b64, sizeof b64);
    // snprintf returns the length it needed, so a secret of 3074 characters or more is refused,
    // not stored cut short; 3073 and the terminator just fit.
    if (n < 0 || size_t(n) >= sizeof pOut->text) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    return true;
}

} // namespace

// A null old name means a new user and a null new name a removed one, but szPasswd must be given
// in every case.
int NetBackupAuthUserSet(const char *szOldName, const char *szNewName, const char *szPasswd)
{
    if (!KLIB_ARG_OK(szPasswd != nullptr)) return -1;
    const bool fOld = szOldName != nullptr && KESTNetBkpIsReservedName(szOldName) == 1;
    const bool fNew = szNewName != nullptr && KESTNetBkpIsReservedName(szNewName) == 1;
    UserSecret secret;
    // An MD5 form is not the plain password, so no reversible secret can be built from it and the
    // stored one is fetched instead.
    if (fOld && KESTUserIsPasswdMD5Encrypt(szPasswd) == 1) {
        // The password is kept: so is the account's secret.
        if (KESTNetBackupGetServerPasswd(szOldName, secret.text, sizeof secret.text) != 0) {
            syslog(LOG_ERR, "%s:%d KESTNetBackupGetServerPasswd() failed!! szOldName=[%s], kesterr=[0x%04X]", KLIB_SRC,
                   __LINE__, szOldName, KLIBCErrGet());
            // A failed fetch does not stop the call; the text is emptied so that no partial secret
            // is passed on.
            secret.text[0] = '\0';
        }
    } else if (fOld || fNew) {
        if (!UserSecretBuild(szPasswd, &secret)) return -1;
    }
    if (!fOld && !fNew) return 0;
    int r = 0;
    if (!fOld) {
        if (KESTSmmspGroupSet(nullptr, szNewName, 1) != 0) {
            syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() add [%s] failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szNewName, KLIBCErrGet());
            return -1;
        }
        r = KESTNetBackupSetServerPasswd(nullptr, szNewName, secret.text, KEST_NETBKP_ADD);
    } else if (!fNew) {
        if (KESTSmmspGroupSet(szOldName, nullptr, 3) != 0) {
            syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() delete [%s] failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szOldName, KLIBCErrGet());
            return -1;
        }
        r = KESTNetBackupSetServerPasswd(szOldName, nullptr, nullptr, KEST_NETBKP_DELETE);
    } else {
        // An unchanged name, as in a mere password change, needs no group step but still goes on
        // to store the secret.
        if (std::strcmp(szOldName, szNewName) != 0 && KESTSmmspGroupSet(szOldName, szNewName, 2) != 0) {
            syslog(LOG_ERR, "%s:%d KESTSmmspGroupSet() modify [%s]->[%s] failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szOldName, szNewName, KLIBCErrGet());
            return -1;
        }
        // The group step takes "admin" as it stands, but here the backup account goes by "root": a
        // password change for admin passes root as both old and new name.
        const char *szOld = std::strcmp(szOldName, "admin") == 0 ? "root" : szOldName;
        const char *szNew = std::strcmp(szNewName, "admin") == 0 ? "root" : szNewName;
        r = KESTNetBackupSetServerPasswd(szOld, szNew, secret.text, KEST_NETBKP_RENAME);
    }
    if (r != 0) {
        syslog(LOG_ERR, "%s:%d KESTNetBackupSetServerPasswd() failed", KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}
