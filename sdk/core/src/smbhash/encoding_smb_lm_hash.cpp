/*
 * Computes the LM hash of a UTF-8 password. The text is uppercased, converted to the code page
 * that KLIBCConfCodePageGet reports, then cut or zero-padded to 14 bytes. Each 7-byte half keys
 * one DES encryption of the same constant, and the two 8-byte results are joined. Failures after
 * the argument checks leave through the shared exit, which wipes the working buffers.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/smbhash.h"
#include "kest/unicode.h"
#include "smb_des.h"

int KESTEncodingSmbLmHash(const char *szPassword, unsigned char *pbOut, int cbOut)
{
    if (nullptr == szPassword || nullptr == pbOut) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (cbOut < KEST_SMB_HASH_LEN) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    char szUpper[128];
    char szCp[128];
    uint8_t key[14] = {};
    uint8_t hash[KEST_SMB_HASH_LEN];
    int ret = -1;
    int id = 0;
    int cb = KLIBCUnicodeUTF8StrUpper(szPassword, szUpper, static_cast<int>(sizeof(szUpper)));
    if (cb < 0)
        goto out;
    // A positive result with an empty text is treated as a buffer that was too small.
    if (cb > 0 && '\0' == szUpper[0]) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        goto out;
    }
    if (0 != KLIBCConfCodePageGet(1, &id))
        goto out;
    cb = KLIBCUnicodeStrUTF8ToCP(id, szUpper, szCp, static_cast<int>(sizeof(szCp)));
    if (cb < 0)
        goto out;
    if (cb > 0 && '\0' == szCp[0]) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        goto out;
    }
    // "PASSWORD" gives the halves "PASSWOR" and "D" plus six zero bytes; characters past the
    // fourteenth byte do not affect the hash.
    memcpy(key, szCp, cb < 14 ? static_cast<size_t>(cb) : 14u);
    ksmb::DesEncrypt7(key, kMagic, hash);
    ksmb::DesEncrypt7(key + 7, kMagic, hash + 8);
    // pbOut is written only here, so a failed call leaves it untouched.
    memcpy(pbOut, hash, sizeof(hash));
    ret = 0;
out:
    explicit_bzero(szUpper, sizeof(szUpper));
    explicit_bzero(szCp, sizeof(szCp));
    explicit_bzero(key, sizeof(key));
    explicit_bzero(hash, sizeof(hash));
    return ret;
}
