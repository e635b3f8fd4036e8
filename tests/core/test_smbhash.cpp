// SMB password hashes: the library's own MD4 and DES against RFC 1320 and
// OpenSSL's legacy provider, the NT and LM hashes against published vectors
// and against hashes built with OpenSSL for a table of passwords.
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../sdk/core/src/smbhash/smb_des.h"
#include "../../sdk/core/src/smbhash/smb_md4.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/smbhash.h"

namespace {

std::string Hex(const uint8_t *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// OpenSSL with the legacy provider, which holds MD4 and single DES.
class OpenSsl {
public:
    OpenSsl()
    {
        m_pLegacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_pDefault = OSSL_PROVIDER_load(nullptr, "default");
        m_pMd4 = EVP_MD_fetch(nullptr, "MD4", nullptr);
        m_pDes = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    ~OpenSsl()
    {
        EVP_MD_free(m_pMd4);
        EVP_CIPHER_free(m_pDes);
        if (m_pLegacy)
            OSSL_PROVIDER_unload(m_pLegacy);
        if (m_pDefault)
            OSSL_PROVIDER_unload(m_pDefault);
    }
    bool Ready() const { return m_pLegacy && m_pMd4 && m_pDes; }
    std::string Md4(const std::string &data)
    {
        uint8_t out[16];
        unsigned int n = 0;
        EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out, &n, m_pMd4, nullptr));
        return Hex(out, n);
    }
    // DES of one block under a 7-byte key: 56 bits in, each 7-bit group
    // shifted up over a parity bit.
    std::string Des7(const uint8_t key7[7], const uint8_t in[8])
    {
        uint8_t key[8] = {};
        for (int bit = 0; bit < 56; ++bit)
            if (key7[bit / 8] & (0x80 >> (bit % 8)))
                key[bit / 7] |= uint8_t(0x80 >> (bit % 7));
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        uint8_t out[16];
        int n = 0;
        EXPECT_EQ(1, EVP_EncryptInit_ex(ctx, m_pDes, nullptr, key, nullptr));
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out, &n, in, 8));
        EVP_CIPHER_CTX_free(ctx);
        return Hex(out, 8);
    }

private:
    OSSL_PROVIDER *m_pLegacy = nullptr;
    OSSL_PROVIDER *m_pDefault = nullptr;
    EVP_MD *m_pMd4 = nullptr;
    EVP_CIPHER *m_pDes = nullptr;
};

std::string NtHash(const char *sz)
{
    uint8_t out[16];
    EXPECT_EQ(0, KESTEncodingSmbMd4Hash(sz, out, sizeof(out))) << sz;
    return Hex(out, 16);
}

std::string LmHash(const char *sz)
{
    uint8_t out[16];
    EXPECT_EQ(0, KESTEncodingSmbLmHash(sz, out, sizeof(out))) << sz;
    return Hex(out, 16);
}

std::string Utf16Le(const std::string &utf8)
{
    std::u16string u(utf8.size() + 1, u'\0');
    int32_t n = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar *>(u.data()), int32_t(u.size()), &n, utf8.c_str(), -1, &e);
    EXPECT_TRUE(U_SUCCESS(e));
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        out += char(u[size_t(i)] & 0xFF);
        out += char(u[size_t(i)] >> 8);
    }
    return out;
}

TEST(SmbHash, Md4Rfc1320Suite)
{
    const struct {
        const char *in;
        const char *digest;
    } kSuite[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto &c : kSuite) {
        uint8_t out[16];
        ksmb::Md4Digest(c.in, strlen(c.in), out);
        EXPECT_EQ(c.digest, Hex(out, 16)) << '"' << c.in << '"';
    }
}

TEST(SmbHash, Md4AndDesAgreeWithOpenSsl)
{
    OpenSsl ssl;
    ASSERT_TRUE(ssl.Ready()) << "OpenSSL legacy provider (MD4, DES) not available";
    std::mt19937 rng(1320);
    // Every length around the padding boundaries of one and two blocks.
    for (size_t n = 0; n < 200; ++n) {
        std::string data(n, '\0');
        for (char &c : data)
            c = char(rng());
        uint8_t out[16];
        ksmb::Md4Digest(data.data(), data.size(), out);
        EXPECT_EQ(ssl.Md4(data), Hex(out, 16)) << "length " << n;
    }
    for (int i = 0; i < 300; ++i) {
        uint8_t key[7], in[8], out[8];
        for (uint8_t &b : key)
            b = uint8_t(rng());
        for (uint8_t &b : in)
            b = uint8_t(rng());
        ksmb::DesEncrypt7(key, in, out);
        EXPECT_EQ(ssl.Des7(key, in), Hex(out, 8)) << "key " << Hex(key, 7);
    }
}

TEST(SmbHash, PublishedVectors)
{
    harness::WriteFile("/etc/kestinfo.conf", "codepage=\"enu\"\n");
    EXPECT_EQ("31d6cfe0d16ae931b73c59d7e0c089c0", NtHash(""));
    EXPECT_EQ("8846f7eaee8fb117ad06bdd830b7586c", NtHash("password"));
    EXPECT_EQ("a4f49c406510bdcab6824ee7c30fd852", NtHash("Password"));
    EXPECT_EQ("aad3b435b51404eeaad3b435b51404ee", LmHash(""));
    EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", LmHash("password"));
    EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", LmHash("Password"));
}

TEST(SmbHash, PasswordTableAgainstOpenSsl)
{
    OpenSsl ssl;
    ASSERT_TRUE(ssl.Ready());
    harness::WriteFile("/etc/kestinfo.conf", "codepage=enu\n");
    // The LM key bytes: upper-cased, in Windows code page 1252, cut at 14.
    const struct {
        const char *password;
        std::string lmKey;
    } kTable[] = {
        {"", ""},
        {"abcdefghijklmn", "ABCDEFGHIJKLMN"},              // 14 characters
        {"abcdefghijklmnopqrst", "ABCDEFGHIJKLMN"},        // 20 characters: cut
        {"pässwörd", "P\xc4SSW\xd6RD"},                   // non-ASCII
        {"Straße", "STRASSE"},
        {"a😀b", "A\x1a" "B"},                             // no such character in 1252
    };
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    for (const auto &c : kTable) {
        SCOPED_TRACE(c.password);
        // NT: MD4 of the UTF-16LE password, surrogate pairs included.
        EXPECT_EQ(ssl.Md4(Utf16Le(c.password)), NtHash(c.password));
        uint8_t key[14] = {};
        memcpy(key, c.lmKey.data(), c.lmKey.size());
        EXPECT_EQ(ssl.Des7(key, kMagic) + ssl.Des7(key + 7, kMagic), LmHash(c.password));
    }
    // Case and length beyond 14 do not matter to the LM hash.
    EXPECT_EQ(LmHash("abcdefghijklmn"), LmHash("ABCDEFGHIJKLMNOPQRST"));
}

TEST(SmbHash, NtHashLimitsAndBadUtf8)
{
    // 200 characters: the first 127 count.
    std::string longPw(200, 'x');
    for (size_t i = 0; i < longPw.size(); ++i)
        longPw[i] = char('a' + i % 26);
    EXPECT_EQ(NtHash(longPw.substr(0, 127).c_str()), NtHash(longPw.c_str()));
    EXPECT_NE(NtHash(longPw.substr(0, 126).c_str()), NtHash(longPw.c_str()));
    // A surrogate pair is never cut in half at the limit.
    std::string edge = std::string(126, 'y') + "😀";
    EXPECT_EQ(NtHash(std::string(126, 'y').c_str()), NtHash(edge.c_str()));

    // Bad UTF-8: the characters before it are hashed; the log tells where,
    // never the password itself.
    EXPECT_EQ(NtHash("se"), NtHash("se\xff" "cret"));
    EXPECT_TRUE(harness::SyslogContains("Bad UTF-8 character after [2]-th character of string"));
    EXPECT_EQ(NtHash("se"), NtHash("se\xed\xa0"));  // broken sequence at the end
    EXPECT_EQ(NtHash("a"), NtHash("a\xf4\x90\x80\x80"));  // beyond U+10FFFF
    for (const std::string &line : harness::SyslogLines())
        EXPECT_EQ(std::string::npos, line.find("cret")) << line;
}

TEST(SmbHash, RefusalsLeaveTheOutputAlone)
{
    harness::WriteFile("/etc/kestinfo.conf", "codepage=enu\n");
    uint8_t out[16];
    memset(out, 0xAB, sizeof(out));
    EXPECT_EQ(-1, KESTEncodingSmbMd4Hash("pw", out, 15));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_EQ(-1, KESTEncodingSmbLmHash("pw", out, 15));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_EQ(-1, KESTEncodingSmbMd4Hash(nullptr, out, 16));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTEncodingSmbMd4Hash("pw", nullptr, 16));
    EXPECT_EQ(-1, KESTEncodingSmbLmHash(nullptr, out, 16));
    // An upper-cased password beyond 128 bytes cannot be prepared.
    EXPECT_EQ(-1, KESTEncodingSmbLmHash(std::string(130, 'a').c_str(), out, 16));
    // Without a code page setting there is no LM hash.
    harness::WriteFile("/etc/kestinfo.conf", "other=1\n");
    EXPECT_EQ(-1, KESTEncodingSmbLmHash("pw", out, 16));
    for (uint8_t b : out)
        EXPECT_EQ(0xAB, b);
}

}  // namespace
