// The user record, its account type and name rule, the password hashes and
// the expiry test.
#include <gtest/gtest.h>

#include <crypt.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "harness.h"
#include "kest/err.h"
#include "kest/user.h"
#include "win_fixture.h"

namespace {

// One pointer goes through three calls: a first allocation from NULL, a smaller record that fits
// the same block, and one too long for it. The caller passes the old record back in and takes
// whatever pointer comes out, so older copies of the pointer may not be used after a call.
TEST(UserAlloc, FreshReusedAndGrown)
{
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserAlloc(&u, "alice", nullptr, 1026, 100, nullptr, "/var/services/homes/alice", "/bin/sh",
                               -1, 0, nullptr));
    EXPECT_STREQ("alice", u->szName);
    EXPECT_STREQ("", u->szPasswd);  // NULL strings read ""
    EXPECT_STREQ("", u->szGecos);
    EXPECT_STREQ("", u->szMail);
    EXPECT_STREQ("/var/services/homes/alice", u->szHome);
    EXPECT_EQ(1026u, u->uid);
    EXPECT_EQ(100u, u->gid);
    EXPECT_EQ(-1, u->expire);
    EXPECT_EQ(KEST_USER_TYPE_LOCAL, u->type);
    EXPECT_EQ(0, u->privilege);
    // The block is the struct plus the non-NULL strings with their terminators: "alice" takes 6
    // bytes, the home path 26 and "/bin/sh" 8. The NULL strings add nothing.
    EXPECT_EQ(sizeof(KESTUSER) + 6 + 26 + 8, u->cbAlloc);

    // A nonzero value left in the old record, to show below that reuse resets the privilege
    // instead of carrying it over.
    u->privilege = 5;
    KESTUSER *before = u;
    ASSERT_EQ(0, KESTUserAlloc(&u, "DOM\\bob", "x", 7, 8, "g", "h", "s", 3, 1, "m"));  // smaller: reused
    EXPECT_EQ(before, u);
    EXPECT_STREQ("DOM\\bob", u->szName);
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, u->type);
    EXPECT_EQ(0, u->privilege);
    EXPECT_EQ(1, u->disabled);

    // 4000 bytes cannot fit the first block, so this call has to grow it. The address may change,
    // which is why it is not compared here.
    const std::string longGecos(4000, 'g');
    ASSERT_EQ(0, KESTUserAlloc(&u, "carol@ex.com", "pw", 1, 1, longGecos.c_str(), nullptr, nullptr, 0, 0, "c@ex"));
    EXPECT_EQ(longGecos, u->szGecos);
    EXPECT_EQ(KEST_USER_TYPE_LDAP, u->type);
    EXPECT_GE(u->cbAlloc, sizeof(KESTUSER) + 4000);
    KESTUserFree(u);
}

// A source string inside the record's own block could be overwritten or moved while it is being
// copied, so such a call must fail before it touches the record.
TEST(UserAlloc, StringsInsideTheBlockRefused)
{
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserAlloc(&u, "alice", "pw", 1, 1, "gecos", "home", "shell", 0, 0, "mail"));
    const char *inside[] = {u->szName, u->szMail,
                            reinterpret_cast<const char *>(u) + u->cbAlloc,  // the end counts
                            reinterpret_cast<const char *>(u)};
    for (const char *s : inside) {
        EXPECT_EQ(-1, KESTUserAlloc(&u, "bob", s, 2, 2, nullptr, nullptr, nullptr, 0, 0, nullptr));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    // The name argument is held to the same rule as the password argument in the loop.
    EXPECT_EQ(-1, KESTUserAlloc(&u, u->szName, nullptr, 2, 2, nullptr, nullptr, nullptr, 0, 0, nullptr));
    EXPECT_STREQ("alice", u->szName);  // old record intact
    EXPECT_STREQ("mail", u->szMail);
    std::string name = u->szName;  // copied out first, it works
    EXPECT_EQ(0, KESTUserAlloc(&u, name.c_str(), nullptr, 2, 2, nullptr, nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(-1, KESTUserAlloc(&u, "", nullptr, 2, 2, nullptr, nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(-1, KESTUserAlloc(nullptr, "x", nullptr, 2, 2, nullptr, nullptr, nullptr, 0, 0, nullptr));
    // The failed calls left the record with the caller, who still has to free it.
    KESTUserFree(u);
    KESTUserFree(nullptr);
}

TEST(UserName, TypeAndRule)
{
    EXPECT_EQ(KEST_USER_TYPE_NONE, UserTypeByName(nullptr));
    EXPECT_EQ(KEST_USER_TYPE_LOCAL, UserTypeByName(""));
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, UserTypeByName("DOM\\a@b"));  // the backslash wins
    EXPECT_EQ(KEST_USER_TYPE_LDAP, UserTypeByName("a@b"));

    // The length limit counts code points, not bytes: 64 two-byte characters (128 bytes) pass,
    // while one more ASCII letter makes 65 and fails, just as 65 plain letters do.
    std::string e64, e65;
    for (int i = 0; i < 64; ++i) e64 += "\xC3\xA9";  // 64 code points, 128 bytes
    e65 = e64 + "e";
    // The refused rows include malformed UTF-8: a byte that can never occur, a sequence cut off at
    // the end, and an overlong form of '/'. Some literals are split before "b" because a hex
    // escape would otherwise take the letter as another digit.
    struct Row {
        std::string name;
        int valid;
    } rows[] = {
        {"alice", 1}, {"a.b_c-d", 1}, {"john doe", 1}, {"\xE6\x97\xA5\xE6\x9C\xAC", 1}, {".a", 1},
        {e64, 1}, {e65, 0}, {std::string(64, 'a'), 1}, {std::string(65, 'a'), 0},
        {"-a", 0}, {" a", 0}, {"a ", 0}, {"a/b", 0}, {"a:b", 0}, {"a\\b", 0}, {"a@b", 0}, {"a\tb", 0},
        {".", 0}, {"..", 0}, {"...", 0}, {"\xFF", 0}, {"a\xC3", 0}, {"\xC0\xAF", 0}, {"", 0},
        {"a\xC2\x80" "b", 0}, {"a\xC2\x9F", 0}, {"a\xC2\xA0" "b", 1},  // C1 controls; U+00A0 is none
    };
    for (const Row &r : rows) EXPECT_EQ(r.valid, KESTUserNameIsValid(r.name.c_str())) << r.name;
    EXPECT_EQ(0, KESTUserNameIsValid(nullptr));
}

TEST(UserHash, Md5DetectionAndSaltChars)
{
    EXPECT_EQ(0, KESTUserIsPasswdMD5Encrypt("x$1$123456789"));   // 12 from "$1$" on
    EXPECT_EQ(1, KESTUserIsPasswdMD5Encrypt("x$1$1234567890"));  // 13
    EXPECT_EQ(0, KESTUserIsPasswdMD5Encrypt("$6$abcdefghijklmnop"));
    EXPECT_EQ(0, KESTUserIsPasswdMD5Encrypt(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // The index is reduced to 0..63 by magnitude: 64 wraps to 0, and -1 gives entry 1, not 63.
    // INT32_MIN has no positive int counterpart, so negating it before the reduction would
    // overflow.
    const std::pair<int, char> salts[] = {{-1, '1'}, {62, '.'}, {63, '/'}, {64, '0'}, {10, 'A'}, {36, 'a'},
                                          {-64, '0'}, {INT32_MIN, '0'}};
    for (auto [n, c] : salts) EXPECT_EQ(c, UserSaltCharGet(n)) << n;
}

TEST(UserHash, Md5CryptSalts)
{
    struct crypt_data d = {};
    const std::string stored = crypt_r("s3cret", "$1$abcdefgh", &d);
    ASSERT_EQ(0u, stored.rfind("$1$abcdefgh$", 0));
    // Hashing with the stored text as the salt source reproduces it when the password matches;
    // this is how a password is checked.
    EXPECT_EQ(stored, SzSDKIWrapMD5Encrypt("s3cret", stored.c_str()));
    EXPECT_NE(stored, SzSDKIWrapMD5Encrypt("other", stored.c_str()));
    // A plain salt text is used as salt.
    EXPECT_EQ(0u, std::string(SzSDKIWrapMD5Encrypt("s3cret", "xy")).rfind("$1$xy$", 0));

    // Cuts out what lies between "$1$" and the next '$': in "$1$abcdefgh$..." that '$' is at index
    // 11, so 11 - 3 = 8 characters.
    auto saltOf = [](const std::string &h) { return h.substr(3, h.find('$', 3) - 3); };
    // None of these sources yields a salt, not even the last, where "$1$" is not at the start.
    // Each call must then draw a fresh one of eight characters, so two hashes of the same password
    // differ.
    for (const char *src : {"", "!", "*", "!$1$ab$x"}) {
        std::string a = SzSDKIWrapMD5Encrypt("pw", src), b = SzSDKIWrapMD5Encrypt("pw", src);
        EXPECT_EQ(0u, a.rfind("$1$", 0)) << src;
        EXPECT_EQ(8u, saltOf(a).size()) << src;
        EXPECT_EQ(std::string::npos, saltOf(a).find_first_not_of(
                                         "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
            << src;
        EXPECT_NE(saltOf(a), saltOf(b)) << src;
        // The hash must also verify through the plain library call, with its own text as the
        // setting.
        EXPECT_EQ(a, crypt_r("pw", a.c_str(), &d)) << src;
    }
    EXPECT_EQ(nullptr, SzSDKIWrapMD5Encrypt(nullptr, ""));
    EXPECT_EQ(nullptr, SzSDKIWrapMD5Encrypt("pw", nullptr));
}

TEST(UserHash, SmbHashText)
{
    harness::WriteFile("/etc/kestinfo.conf", "codepage=\"enu\"\n");
    // 32 hex digits and the terminator.
    char lm[33], nt[33];
    ASSERT_EQ(0, UserSmbLMHashHex("password", lm));
    ASSERT_EQ(0, UserSmbNTHashHex("password", nt));
    EXPECT_STREQ("E52CAC67419A9A224A3B108F3FA6CB6D", lm);
    EXPECT_STREQ("8846F7EAEE8FB117AD06BDD830B7586C", nt);
    ASSERT_EQ(0, UserSmbNTHashHex("", nt));
    EXPECT_STREQ("31D6CFE0D16AE931B73C59D7E0C089C0", nt);
    // A password the LAN Manager routine cannot take: smbpasswd's "no hash".
    const std::string huge(300, 'a');
    ASSERT_EQ(0, UserSmbLMHashHex(huge.c_str(), lm));
    EXPECT_EQ(std::string(32, 'X'), lm);
    // The LAN Manager hash depends on the configured code page. Without one the call still
    // succeeds, but writes the "no hash" text.
    harness::WriteFile("/etc/kestinfo.conf", "other=1\n");  // no code page
    ASSERT_EQ(0, UserSmbLMHashHex("password", lm));
    EXPECT_EQ(std::string(32, 'X'), lm);
    EXPECT_EQ(-1, UserSmbLMHashHex(nullptr, lm));
    EXPECT_EQ(-1, UserSmbNTHashHex("x", nullptr));
}

// timegm reads the fields as UTC, so the expected times do not shift with the zone under test.
long long Utc(int y, int mon, int d, int h = 0, int m = 0)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = m;
    return (long long)timegm(&tm);
}

// Days since 1970, the unit of the expire field: 1 June 2026 is day 20605.
int Day(int y, int mon, int d) { return int(Utc(y, mon, d) / 86400); }

// An account stays valid through the whole of its expiry day in local time. The rows test the last
// second before midnight and midnight itself, on both sides of the spring change, where the UTC
// hour moves from 23 to 22.
TEST(UserExpiry, LocalMidnight)
{
    harness::WriteFile("/etc/TZ", "CET-1CEST,M3.5.0,M10.5.0/3\n");
    struct Row {
        const char *why;
        long long now;
        int expire;
        int want;
    } rows[] = {
        {"never", Utc(2026, 6, 1), -1, 0},
        {"today", Utc(2026, 6, 1, 12), Day(2026, 6, 1), 0},
        {"yesterday", Utc(2026, 6, 2, 12), Day(2026, 6, 1), 1},
        // Saturday before the spring change: midnight is 23:00 UTC (still CET).
        {"last CET second", Utc(2026, 3, 28, 22, 59) + 59, Day(2026, 3, 28), 0},
        {"CET midnight", Utc(2026, 3, 28, 23), Day(2026, 3, 28), 1},
        // The change day itself ends at 22:00 UTC (CEST).
        {"last CEST second", Utc(2026, 3, 29, 21, 59) + 59, Day(2026, 3, 29), 0},
        {"CEST midnight", Utc(2026, 3, 29, 22), Day(2026, 3, 29), 1},
    };
    for (const Row &r : rows) {
        winfix::Clock(r.now);
        EXPECT_EQ(r.want, KESTUserCheckExpired(r.expire)) << r.why;
    }
    EXPECT_FALSE(harness::SyslogContains("Failed to set environment variable: TZ"));
}

TEST(UserExpiry, ZoneFileProblemsAreLogged)
{
    winfix::Clock(Utc(2026, 6, 2, 12));
    unlink("/etc/TZ");
    EXPECT_EQ(1, KESTUserCheckExpired(Day(2026, 6, 1)));
    EXPECT_TRUE(harness::SyslogContains("Failed to set environment variable: TZ"));
    // The zone text is valid, but the missing line end alone gets it logged. The expiry test still
    // answers.
    harness::WriteFile("/etc/TZ", "UTC0");  // no newline
    EXPECT_EQ(0, KESTUserCheckExpired(Day(2026, 6, 3)));
    // An exact count: each of the two calls must have logged its own line.
    EXPECT_EQ(2u, [] {
        size_t n = 0;
        for (const std::string &l : harness::SyslogLines()) n += l.find("Failed to set environment variable") != std::string::npos;
        return n;
    }());
}

TEST(UserGuest, ReadOncePerProcess)
{
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"no\"\n");
    // The cache lasts as long as the process, so an earlier read could otherwise answer instead of
    // the file just written.
    KESTUserGuestSupportCacheReset();
    EXPECT_EQ(0, KESTUserGuestSupportGet());
    harness::WriteFile("/etc.defaults/kestinfo.conf", "guestsupport=\"yes\"\n");
    EXPECT_EQ(0, KESTUserGuestSupportGet());  // cached
    KESTUserGuestSupportCacheReset();
    EXPECT_EQ(1, KESTUserGuestSupportGet());
    // A file without the key counts as guest support being on.
    harness::WriteFile("/etc.defaults/kestinfo.conf", "other=1\n");
    KESTUserGuestSupportCacheReset();
    EXPECT_EQ(1, KESTUserGuestSupportGet());
}

}  // namespace
