/*
 * Turns stored passwords between base64 text, cipher bytes and plain text for the password steps.
 * A value is decoded first, then put through a cipher, and both results stay in strings sized by
 * the byte counts the calls report. The form test and the older-to-current conversion are built
 * from these two moves, and wipe their copies of decoded and plain text before they return.
 */
#include "crypt/crypt_step.h"

#include <climits>
#include <cstring>

#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

bool updtcrypt::DecodeBytes(std::string_view text, std::string *pBytes)
{
    // Decoded bytes never outnumber the text, so its length plus one is room enough; cb goes in as
    // that room and comes back as the count kept.
    pBytes->assign(text.size() + 1, '\0');
    size_t cb = pBytes->size();
    bool ok = KESTEncodingBase64Decode(text.data(), text.size(), pBytes->data(), &cb) == 1;
    pBytes->resize(ok ? cb : 0);
    return ok;
}

bool updtcrypt::CipherBytes(std::string_view in, std::string *pOut, ByteCipher cipher)
{
    // The cipher takes int counts, and the output buffer is one byte longer than the input, so
    // that sum must fit an int too.
    if (in.size() > size_t(INT_MAX) - 1)
        return false;
    pOut->assign(in.size() + 1, '\0');
    int cb = int(pOut->size());
    if (cipher(in.data(), int(in.size()), pOut->data(), &cb) != 0) {
        pOut->clear();
        return false;
    }
    pOut->resize(size_t(cb));
    return true;
}

std::string updtcrypt::FormKey(const char *szKey)
{
    return std::string(szKey) + SZK_UPDT_PASS_FORM_SUFFIX;
}

bool updtcrypt::MarkedCurrent(const char *szMark)
{
    return szMark != nullptr && std::strcmp(szMark, SZV_UPDT_PASS_FORM_CURRENT) == 0;
}

bool updtcrypt::IsCurrentForm(std::string_view value)
{
    if (value.size() % 4 != 0)
        return false;
    // "QUI=" passes, with one '=' at the end; "Q=I=" fails, as three characters remain from its
    // first '='.
    size_t body = value.find_first_of('=');
    if (body != std::string_view::npos) {
        // Padding closes the text: one or two '=' and nothing after.
        if (value.size() - body > 2 || value.find_first_not_of('=', body) != std::string_view::npos)
            return false;
    }
    std::string bytes, plain;
    bool current = DecodeBytes(value, &bytes) && CipherBytes(bytes, &plain, KESTBufDecrypt);
    // Unsigned, so bytes from 0x80 up, as in UTF-8 text, pass; as signed values they would fall
    // below 0x20.
    for (unsigned char c : plain)
        current = current && c >= 0x20 && c != 0x7f;
    Wipe(&bytes);
    Wipe(&plain);
    return current;
}

int updtcrypt::OlderToCurrent(const char *szStored, std::string *pOut)
{
    std::string bytes, plain;
    if (!DecodeBytes(szStored, &bytes)) {
        UPDT_STEP_ERR("KESTEncodingBase64Decode failed");
        return -1;
    }
    // The older form carried the terminating zero byte of the cipher text.
    if (bytes.empty() || bytes.back() != '\0')
        return 0;
    bytes.pop_back();
    int ret = -1;
    if (CipherBytes(bytes, &plain)) {
        // The current form enciphers the text up to its end, as it is read back.
        plain.resize(std::strlen(plain.c_str()));
        // Four characters for every three bytes begun, and the terminating zero: 10 bytes take 4 *
        // (12 / 3) + 1 = 17.
        pOut->assign(4 * ((plain.size() + 2) / 3) + 1, '\0');
        if (KLIBCryptSzEncrypt(plain.c_str(), pOut->data(), int(pOut->size())) != nullptr) {
            pOut->resize(std::strlen(pOut->c_str()));
            ret = 1;
        }
    }
    if (ret != 1)
        UPDT_STEP_ERR("KLIBCryptSzEncrypt failed");
    Wipe(&bytes);
    Wipe(&plain);
    return ret;
}
