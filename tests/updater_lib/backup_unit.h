// Stored passwords for the backup and password step tests, made with the
// landed cipher: the old unit's values and the checks that read them back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/file.h"

namespace bkpunit {

// The backup task records are named after the host and the MAC of eth0.
inline void MakeEth0()
{
    sethostname("nas", 3);
    if (!harness::Exists("/sys/class/net/eth0"))
        harness::MakeInterface("eth0", {"", "00:11:32:aa:bb:cc", 0, false});
    harness::WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth0",
                       "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\nNETMASK=255.255.255.0\n");
}

// The cipher over the bytes, count for count (it enciphers and deciphers).
inline std::string Cipher(std::string_view in)
{
    std::string out(in.size() + 1, '\0');
    int cb = int(out.size());
    if (KESTBufCrypt(in.data(), int(in.size()), out.data(), &cb) != 0)
        return "<cipher failed>";
    out.resize(size_t(cb));
    return out;
}

inline std::string B64(std::string_view bytes)
{
    const char *s = SzBase64EncodeOneLine(bytes.data(), uint32_t(bytes.size()));
    return s != nullptr ? s : "<encode failed>";
}

// A key's value in a key=value file (section nullptr) or in a [section] file;
// "<absent>" when it cannot be read.
inline std::string Value(const char *file, const char *section, const char *key)
{
    char buf[4096] = "";
    if (section == nullptr)
        return KLIBCFileGetKeyValue(file, key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    return KLIBCFileGetSectionValue(file, section, key, buf, sizeof buf) == 0 ? buf : "<absent>";
}

// The bytes of a base64 text; "<not base64>" when it is none.
inline std::string Unb64(const std::string &text)
{
    std::string out(text.size() + 1, '\0');
    size_t cb = out.size();
    if (KESTEncodingBase64Decode(text.data(), text.size(), out.data(), &cb) != 1)
        return "<not base64>";
    out.resize(cb);
    return out;
}

// The plain password of a current-form value: base64 of the cipher bytes.
inline std::string PlainOf(const std::string &stored) { return Cipher(Unb64(stored)); }

// The first 12-character password, drawn from the stem's sequence, whose
// cipher bytes pass the test (the cipher depends on each byte's position, so
// every position varies).
inline std::string Pick(const std::string &stem, const std::function<bool(const std::string &)> &ok)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.+_";
    uint32_t state = 2166136261u;
    for (char c : stem)
        state = (state ^ uint8_t(c)) * 16777619u;
    for (int i = 0; i < 20000; ++i) {
        std::string p;
        for (int j = 0; j < 12; ++j) {
            state = state * 1103515245u + 12345u;
            p += kAlphabet[(state >> 16) % (sizeof kAlphabet - 1)];
        }
        if (ok(Cipher(p)))
            return p;
    }
    return stem + "<none found>";
}

// Cipher bytes that a text line can hold as they are (a raw value of a
// [section] file): no control byte, quote, '=', ';', '#', '\' or blank.
inline bool LineSafe(const std::string &c)
{
    for (unsigned char b : c)
        if (b < 0x21 || b == 0x7f || b == '"' || b == '=' || b == ';' || b == '#' || b == '\\' || b == '[' ||
            b == ']')
            return false;
    return true;
}
// A zero byte inside the cipher text, none at its end.
inline bool ZeroInside(const std::string &c)
{
    size_t z = c.find('\0');
    return z != std::string::npos && z + 1 < c.size() && c.back() != '\0';
}
inline bool NoZeroAtEnd(const std::string &c) { return !c.empty() && c.back() != '\0'; }

// The old unit's plain passwords.
inline const std::string &NetPass() { static const std::string p = Pick("Net-Pass.", ZeroInside); return p; }
inline const std::string &S3Pass() { static const std::string p = Pick("S3-Secret.", NoZeroAtEnd); return p; }
inline const std::string &DbPass() { static const std::string p = Pick("Db-Pass.", NoZeroAtEnd); return p; }
inline const std::string &LdapPass() { static const std::string p = Pick("Ldap-Bind.", LineSafe); return p; }
inline const std::string &PrintPass() { static const std::string p = Pick("Print-Pass.", LineSafe); return p; }
inline const std::string &MountPass1() { static const std::string p = Pick("Mount-One.", LineSafe); return p; }
inline const std::string &MountPass2() { static const std::string p = Pick("Mount-Two.", LineSafe); return p; }
inline const std::string &EventPass() { static const std::string p = Pick("Event-Mail.", ZeroInside); return p; }
inline const std::string &SmsPass() { static const std::string p = Pick("Sms-Gate.", ZeroInside); return p; }
inline const std::string kRsyncPass = "Rsync pass ";  // the trailing blank is the user's

// Stored forms: current (base64 of cipher bytes), raw older (cipher bytes as
// they are), event older (base64 of cipher bytes and a zero byte).
inline std::string Current(const std::string &plain) { return B64(Cipher(plain)); }
inline std::string RawOld(const std::string &plain) { return Cipher(plain); }
inline std::string EventOld(const std::string &plain) { return B64(Cipher(plain) + std::string(1, '\0')); }

// Every plain and stored secret of the old unit: none may reach the log.
inline std::vector<std::string> Secrets()
{
    std::vector<std::string> s = {kRsyncPass, "Rsync pass", B64(kRsyncPass + std::string(1, '\0'))};
    for (const std::string *p : {&NetPass(), &S3Pass(), &DbPass(), &LdapPass(), &PrintPass(), &MountPass1(),
                                 &MountPass2(), &EventPass(), &SmsPass()}) {
        s.push_back(*p);
        s.push_back(Current(*p));
        s.push_back(EventOld(*p));
    }
    for (const std::string *p : {&LdapPass(), &PrintPass(), &MountPass1(), &MountPass2()})
        s.push_back(RawOld(*p));
    return s;
}

} // namespace bkpunit
