// What the password steps share. Decoded values and cipher output travel
// with their byte count: cipher text may hold a zero byte, and a C-string
// read would cut the password there.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "kest/cipher.h"

namespace updtcrypt {

// The bytes of a base64 text; false when the text is not base64 throughout.
bool DecodeBytes(std::string_view text, std::string *pBytes);

// A cipher of kest/cipher.h over a byte run.
using ByteCipher = int (*)(const void *pIn, int cbIn, void *pOut, int *pcbOut);

// The cipher over a byte run, count for count; false when it failed. The
// default is the older use; the current one is KESTBufEncrypt/KESTBufDecrypt.
bool CipherBytes(std::string_view in, std::string *pOut, ByteCipher cipher = KESTBufCrypt);

// Whether a stored value is in the current form: well-formed base64 (only
// the alphabet and closing '=', a multiple of 4 long) whose bytes decipher to
// text without control bytes. The empty value counts as current.
bool IsCurrentForm(std::string_view value);

// An older-form stored value (base64 of cipher bytes and a terminating zero
// byte) in the current form (base64 of the cipher bytes alone), into *pOut.
// 1 converted, 0 already current (a value whose bytes do not end in zero),
// -1 when decoding or enciphering fails, after logging which call failed
// ("KESTEncodingBase64Decode failed" or "KLIBCryptSzEncrypt failed").
int OlderToCurrent(const char *szStored, std::string *pOut);

// The key of a value's mark of the current form ("<key>_form").
std::string FormKey(const char *szKey);

// Whether a mark (NULL: none) says the value beside it is current.
bool MarkedCurrent(const char *szMark);

// Zeroes a string's bytes before it goes.
inline void Wipe(std::string *p)
{
    for (char &c : *p)
        *static_cast<volatile char *>(&c) = 0;
}

} // namespace updtcrypt
