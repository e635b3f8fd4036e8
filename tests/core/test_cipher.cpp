// The reversible string cipher and its base64 text form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "harness.h"
#include "kest/cipher.h"
#include "kest/err.h"

namespace {

// Enciphers through a buffer three bytes longer than the input. The length goes in as the capacity
// and comes back as the bytes written, and the 0x55 fill makes it visible whether the spare tail
// was cleared.
std::string Crypt(const std::string &in)
{
    std::string out(in.size() + 3, '\x55');
    int cb = int(out.size());
    EXPECT_EQ(0, KESTBufCrypt(in.data(), int(in.size()), out.data(), &cb));
    EXPECT_EQ(int(in.size()), cb);
    EXPECT_EQ(std::string(3, '\0'), out.substr(in.size())) << "the rest of the output is cleared";
    return out.substr(0, in.size());
}

// Comparing the result with out checks that success returns the caller's own buffer.
std::string SzEncrypt(const std::string &plain)
{
    char out[512];
    EXPECT_EQ(out, KLIBCryptSzEncrypt(plain.c_str(), out, sizeof(out)));
    return out;
}

std::string SzDecrypt(const std::string &text)
{
    char out[512];
    EXPECT_EQ(out, KLIBCryptSzDecrypt(text.c_str(), out, sizeof(out)));
    return out;
}

TEST(Cipher, GoldenVectors)
{
    // Pinned: every password stored by earlier builds must stay readable.
    EXPECT_EQ(std::string("\xca\x90\x7d\xf6\x1e\x90\x0e\x9f"), Crypt("password"));
    // The base64 form of the same 8 bytes: ca 90 7d gives ypB9, and the last 2 bytes need one '='
    // to fill their group.
    EXPECT_EQ("ypB99h6QDp8=", SzEncrypt("password"));
    EXPECT_EQ("ihxCsY8E/H0FuC51nhnR", SzEncrypt("Secret-Pass 123"));
    EXPECT_EQ("Secret-Pass 123", SzDecrypt("ihxCsY8E/H0FuC51nhnR"));
    // Across the block boundary (position and block counters).
    std::string s = Crypt(std::string(600, '\0'));
    // The rolling hash wraps modulo 2^32 and pins the 600 bytes together; the single bytes at 0,
    // 256 and 599 help to place a mismatch in the first block, at the start of the second or at
    // the end.
    unsigned h = 0;
    for (unsigned char c : s)
        h = h * 31 + c;
    EXPECT_EQ(1188628687u, h);
    EXPECT_EQ(0xce, uint8_t(s[0]));
    EXPECT_EQ(0xe7, uint8_t(s[256]));
    EXPECT_EQ(0xb5, uint8_t(s[599]));
}

TEST(Cipher, EncipheringTwiceGivesTheInputBack)
{
    std::mt19937 rng(1118);
    // Lengths past one block of 256 bytes and past 256 blocks (counter wrap).
    for (size_t n : {size_t(0), size_t(1), size_t(13), size_t(255), size_t(256), size_t(257), size_t(1000),
                     size_t(65536 + 300)}) {
        std::string in(n, '\0');
        for (char &c : in)
            c = char(rng());
        std::string once = Crypt(in);
        // An empty input always equals its output, and a very short one could do so by chance.
        if (n > 16) {
            EXPECT_NE(in, once);
        }
        EXPECT_EQ(in, Crypt(once)) << "length " << n;
        EXPECT_EQ(once, Crypt(in)) << "no salt or counter between calls";
        // Encrypt and decrypt are the same transformation.
        std::string viaApi(n, '\0');
        // The capacity is exactly the input length, so this form needs no room for a closing NUL.
        int cb = int(n);
        ASSERT_EQ(0, KESTBufEncrypt(in.data(), int(n), viaApi.data(), &cb));
        EXPECT_EQ(once, viaApi);
        ASSERT_EQ(0, KESTBufDecrypt(once.data(), int(n), viaApi.data(), &cb));
        EXPECT_EQ(in, viaApi);
    }
}

TEST(Cipher, BufferChecks)
{
    char out[8];
    int cb = 3;
    EXPECT_EQ(-1, KESTBufCrypt("abcd", 4, out, &cb));
    EXPECT_TRUE(harness::SyslogContains("crypt_str_crypt KESTBufCrypt("));
    EXPECT_TRUE(harness::SyslogContains("): iLen is not enough!!"));
    // Ample capacity again, so that the next two failures can only come from the null pointers.
    cb = 8;
    EXPECT_EQ(-1, KESTBufCrypt(nullptr, 4, out, &cb));
    EXPECT_EQ(-1, KESTBufCrypt("abcd", 4, nullptr, &cb));
    EXPECT_TRUE(harness::SyslogContains("): wrong parameters"));

    // The text form keeps a NUL after the ciphered bytes.
    EXPECT_EQ(-1, KESTStrCrypt("abcd", out, 4));
    EXPECT_TRUE(harness::SyslogContains("crypt_str_crypt KESTStrCrypt("));
    // The fill shows that the NUL at index 4 was written by the call.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(0, KESTStrCrypt("abcd", out, 5));
    EXPECT_EQ(Crypt("abcd"), std::string(out, 4));
    EXPECT_EQ('\0', out[4]);
}

TEST(Cipher, TextForm)
{
    for (const char *sz : {"", "a", "ab", "abc", "p@ss w0rd", "pässwörd 日本", "long password with spaces"}) {
        std::string text = SzEncrypt(sz);
        // Base64 turns each started group of 3 bytes into 4 characters: 0 bytes give 0, 4 bytes
        // give 8. strlen counts bytes, so the non-ASCII letters count for more than one.
        EXPECT_EQ(4 * ((strlen(sz) + 2) / 3), text.size()) << sz;
        EXPECT_EQ(std::string::npos, text.find_first_not_of(
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
        EXPECT_EQ(sz, SzDecrypt(text));
    }

    // A 3-character text needs 5 bytes and gives 4 characters.
    char out[8];
    EXPECT_EQ(out, KLIBCryptSzEncrypt("abc", out, 5));
    EXPECT_EQ(4u, strlen(out));
    EXPECT_EQ(nullptr, KLIBCryptSzEncrypt("abc", out, 4));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    // 4 base64 characters need 3 + 1 bytes of output.
    std::string four = SzEncrypt("abc");
    EXPECT_EQ(out, KLIBCryptSzDecrypt(four.c_str(), out, 4));
    EXPECT_STREQ("abc", out);
    EXPECT_EQ(nullptr, KLIBCryptSzDecrypt(four.c_str(), out, 3));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());

    // Refused in turn: characters outside the alphabet, one such character inside a group, a
    // newline after a complete group, a group of only 3 characters, and padding in front.
    for (const char *bad : {"@@@@", "ab$d", "YWJj\n", "YWJ", "=AAA"}) {
        EXPECT_EQ(nullptr, KLIBCryptSzDecrypt(bad, out, sizeof(out))) << bad;
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet()) << bad;
    }

    EXPECT_EQ(nullptr, KLIBCryptSzEncrypt(nullptr, out, sizeof(out)));
    // The log text is matched literally, so changing how the check spells its condition breaks
    // this test.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szPlain)=[0]"));
    EXPECT_EQ(nullptr, KLIBCryptSzEncrypt("a", nullptr, 8));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != szEncrypted)=[0]"));
    EXPECT_EQ(nullptr, KLIBCryptSzDecrypt("YQ==", nullptr, 8));
    EXPECT_EQ(nullptr, KLIBCryptSzDecrypt(nullptr, out, 8));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(Cipher, KeyFromTheRootOnlySettingsFile)
{
    const std::string def = SzEncrypt("password");
    // A unit may have its own key: other tables, still reversible.
    harness::WriteFile("/etc/kestcipher.conf", "cipher_key=an0ther\ncipher_salt=zz\n", 0600);
    // This process has already enciphered with the built-in key, so the key must not be fixed at
    // first use.
    const std::string own = SzEncrypt("password");
    EXPECT_NE(def, own);
    EXPECT_EQ("password", SzDecrypt(own));
    // The explicit length of 14 keeps the NUL inside the string; without it the constructor would
    // stop after 6 bytes.
    std::string in("binary\0\xff bytes", 14);
    EXPECT_EQ(in, Crypt(Crypt(in)));

    // Settings that others can read or write are refused, never half-used.
    harness::WriteFile("/etc/kestcipher.conf", "cipher_key=an0ther\n", 0644);
    char out[64];
    EXPECT_EQ(nullptr, KLIBCryptSzEncrypt("password", out, sizeof(out)));
    EXPECT_EQ(ERR_ACCESS_DENIED, KLIBCErrGet());
    int cb = sizeof(out);
    EXPECT_EQ(-1, KESTBufCrypt("abc", 3, out, &cb));
    EXPECT_TRUE(harness::SyslogContains("[/etc/kestcipher.conf] must be a regular file of root"));
    // Here the mode is right and only the ownership, 1000 instead of root, causes the refusal.
    harness::WriteFile("/etc/kestcipher.conf", "cipher_key=an0ther\n", 0600, 1000, 1000);
    EXPECT_EQ(nullptr, KLIBCryptSzEncrypt("password", out, sizeof(out)));

    // Settings for the other machine only, or an empty value, keep the built-in key.
    harness::WriteFile("/etc/kestcipher.conf", "bdb_key=xyz\ncipher_salt=\n", 0600);
    EXPECT_EQ(def, SzEncrypt("password"));
}

}  // namespace
