// Unicode helpers: upper-casing, counting, case-insensitive comparison and
// conversion to the configured code pages.
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"
#include "kest/err.h"
#include "kest/unicode.h"

namespace {

std::string Upper(const char *sz, int cbOut = 256)
{
    char buf[256] = "junk";
    int n = KLIBCUnicodeUTF8StrUpper(sz, buf, cbOut);
    EXPECT_GE(n, 0) << sz;
    EXPECT_EQ(size_t(n), strlen(buf)) << sz;
    return buf;
}

TEST(Unicode, UpperCasing)
{
    struct {
        const char *in;
        const char *out;
    } const kCases[] = {
        {"abc", "ABC"},
        {"MiXeD 123 -_.", "MIXED 123 -_."},
        {"straße", "STRASSE"},      // grows: sharp s becomes two letters
        {"ı i", "I I"},             // Turkish dotless i and plain i (default rules)
        {"İ", "İ"},                 // dotted capital I stays
        {"émile ñ ø", "ÉMILE Ñ Ø"},
        {"жук", "ЖУК"},
        {"日本", "日本"},
        {"a😀b", "A😀B"},           // outside the Basic Multilingual Plane
        {"", ""},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.out, Upper(c.in)) << c.in;

    // The result length, not the input length, is returned.
    EXPECT_EQ(7, KLIBCUnicodeUTF8StrUpper("straße", nullptr, 0));
    // A result that does not fit leaves an empty output; the length still comes back.
    char buf[8] = "junk";
    EXPECT_EQ(7, KLIBCUnicodeUTF8StrUpper("straße", buf, 7));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(7, KLIBCUnicodeUTF8StrUpper("straße", buf, 8));
    EXPECT_STREQ("STRASSE", buf);

    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper("ab\xff", buf, 8));
    EXPECT_EQ(ERR_UNKNOWN, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper(nullptr, buf, 8));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper("a", nullptr, 8));
    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrUpper("a", buf, -1));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

// ASCII text takes a short road: every byte 1..127 must come out as the
// library's own upper-casing of the same byte beside a non-ASCII letter (which
// takes the long road), whatever the output size.
TEST(Unicode, AsciiUpperCasingAgreesWithTheFullRules)
{
    for (int c = 1; c < 128; ++c) {
        const std::string in(1, char(c));
        const std::string viaFull = Upper((in + "é").c_str());
        EXPECT_EQ(viaFull.substr(0, viaFull.size() - 2), Upper(in.c_str())) << c;
    }
    const std::string name = "Admin_User-01.x";
    EXPECT_EQ(Upper((name + "é").c_str()), Upper(name.c_str()) + "É");
    char buf[16] = "junk";
    EXPECT_EQ(15, KLIBCUnicodeUTF8StrUpper(name.c_str(), nullptr, 0));
    EXPECT_EQ(15, KLIBCUnicodeUTF8StrUpper(name.c_str(), buf, 15));  // no room for the NUL
    EXPECT_STREQ("", buf);
    EXPECT_EQ(15, KLIBCUnicodeUTF8StrUpper(name.c_str(), buf, 16));
    EXPECT_STREQ("ADMIN_USER-01.X", buf);
    char same[] = "in place";
    EXPECT_EQ(8, KLIBCUnicodeUTF8StrUpper(same, same, int(sizeof same)));
    EXPECT_STREQ("IN PLACE", same);
}

TEST(Unicode, Utf16UpperGrowsTheBuffer)
{
    const UChar in[] = {u's', u't', u'r', u'a', 0x00DF, u'e', 0};  // straße
    UChar *pBuf = static_cast<UChar *>(malloc(2 * sizeof(UChar)));
    ASSERT_NE(nullptr, pBuf);
    int n = KLIBCUnicodeUTF16StrUpper(in, &pBuf, 2);
    ASSERT_EQ(7, n);
    EXPECT_EQ(std::u16string(u"STRASSE"), std::u16string(reinterpret_cast<char16_t *>(pBuf)));
    // Room enough: no growth needed, same result.
    n = KLIBCUnicodeUTF16StrUpper(in, &pBuf, 8);
    EXPECT_EQ(7, n);
    free(pBuf);
    UChar *pNull = nullptr;
    EXPECT_EQ(-1, KLIBCUnicodeUTF16StrUpper(in, &pNull, 4));
    EXPECT_EQ(-1, KLIBCUnicodeUTF16StrUpper(in, &pBuf, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(Unicode, CaseInsensitiveCompare)
{
    struct {
        const char *a;
        const char *b;
        int expect;
    } const kCases[] = {
        {"Admins", "ADMINS", 0},
        {"straße", "STRASSE", 0},   // German sharp s equals SS
        {"Straße", "strasse", 0},
        {"ı", "i", 0},              // dotless i upper-cases to I, as i does
        {"İ", "i", 1},              // the dotted capital I is another letter
        {"i", "İ", -1},
        {"émile", "ÉMILE", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"abc", "abcd", -1},
        {"", "", 0},
        {"é", "f", -1},             // collation order, not code-point order
    };
    for (const auto &c : kCases)
        EXPECT_EQ(c.expect, KLIBCUnicodeUTF8StrCaseCmp(c.a, c.b)) << c.a << " vs " << c.b;

    EXPECT_EQ(-2, KLIBCUnicodeUTF8StrCaseCmp("a", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-2, KLIBCUnicodeUTF8StrCaseCmp("\xc3", "a"));
    EXPECT_EQ(ERR_UNKNOWN, KLIBCErrGet());
}

TEST(Unicode, CountCharacters)
{
    EXPECT_EQ(3, KLIBCUnicodeUTF8StrCountChar("abc"));
    EXPECT_EQ(0, KLIBCUnicodeUTF8StrCountChar(""));
    EXPECT_EQ(6, KLIBCUnicodeUTF8StrCountChar("straße"));
    EXPECT_EQ(2, KLIBCUnicodeUTF8StrCountChar("日本"));
    EXPECT_EQ(3, KLIBCUnicodeUTF8StrCountChar("a😀b"));  // a surrogate pair counts once
    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrCountChar("a\x80"));
    EXPECT_EQ(ERR_UNKNOWN, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCUnicodeUTF8StrCountChar(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(Unicode, CodePageTable)
{
    EXPECT_EQ(32, KLIBCUnicodeCodepageValueParse(3, "ENU"));
    EXPECT_EQ(2, KLIBCUnicodeCodepageValueParse(2, "enu"));
    EXPECT_EQ(15, KLIBCUnicodeCodepageValueParse(1, "Ger"));
    EXPECT_EQ(15, KLIBCUnicodeCodepageValueParse(4, "ger"));
    EXPECT_EQ(4, KLIBCUnicodeCodepageValueParse(2, "ger"));
    EXPECT_EQ(34, KLIBCUnicodeCodepageValueParse(3, "trk"));
    EXPECT_EQ(35, KLIBCUnicodeCodepageValueParse(3, "ara"));
    EXPECT_EQ(8, KLIBCUnicodeCodepageValueParse(2, "rus"));
    EXPECT_EQ(0, KLIBCUnicodeCodepageValueParse(1, "utf8"));
    EXPECT_EQ(0, KLIBCUnicodeCodepageValueParse(3, "utf8")) << "UTF-8 has no Mac form";

    KLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(-1, KLIBCUnicodeCodepageValueParse(1, "xxx"));
    EXPECT_EQ(ERR_NONE, KLIBCErrGet()) << "an unknown code is no error";
    EXPECT_EQ(-1, KLIBCUnicodeCodepageValueParse(5, "enu"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Bad parameter (5)."));
    EXPECT_EQ(-1, KLIBCUnicodeCodepageValueParse(1, nullptr));
    EXPECT_TRUE(harness::SyslogContains("Bad parameter (1)."));
}

TEST(Unicode, ConversionToEveryCodePage)
{
    // One character each code page holds, with its bytes there (from the
    // published code page tables); an emoji fits none of them.
    struct {
        int id;
        const char *fits;
        const char *bytes;
    } const kCases[] = {
        {2, "é", "\x82"},   {3, "Ω", "\x97"},   {4, "ø", "\x9b"},   {5, "ł", "\x88"},
        {6, "ş", "\x9f"},   {7, "ð", "\x8c"},   {8, "Ж", "\x86"},   {9, "日", "\x93\xfa"},
        {10, "中", "\xd6\xd0"}, {11, "한", "\xc7\xd1"}, {12, "中", "\xa4\xa4"}, {13, "ł", "\xb3"},
        {14, "Ж", "\xc6"},  {15, "€", "\x80"},  {16, "Ω", "\xd9"},  {17, "ş", "\xfe"},
        {18, "ع", "\xda"},  {19, "é", "\x8e"},  {20, "Ω", "\xbf"},  {21, "é", "\x8e"},
        {22, "é", "\x8e"},  {23, "ş", "\xdf"},  {24, "é", "\x8e"},  {25, "Ж", "\x86"},
        {26, "日", "\x93\xfa"}, {27, "中", "\xd6\xd0"}, {28, "한", "\xc7\xd1"}, {29, "中", "\xa4\xa4"},
        {30, "é", "\x8e"},  {31, "Ж", "\x86"},  {32, "€", "\xdb"},  {33, "Ω", "\xbf"},
        {34, "ş", "\xdf"},  {35, "ع", "\xd9"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.id);
        char out[32] = "junk";
        std::string in = std::string("A") + c.fits;
        int n = KLIBCUnicodeStrUTF8ToCP(c.id, in.c_str(), out, sizeof(out));
        EXPECT_EQ(std::string("A") + c.bytes, std::string(out, n > 0 ? size_t(n) : 0));
        EXPECT_EQ(n, KLIBCUnicodeStrUTF8ToCP(c.id, in.c_str(), nullptr, 0));

        // A character the code page lacks becomes its substitution character.
        UConverter *pConv = KLIBCUnicodeOpenConvertor(c.id);
        ASSERT_NE(nullptr, pConv);
        EXPECT_EQ(pConv, KLIBCUnicodeOpenConvertor(c.id)) << "converters are cached";
        char sub[8];
        int8_t cbSub = sizeof(sub);
        UErrorCode e = U_ZERO_ERROR;
        ucnv_getSubstChars(pConv, sub, &cbSub, &e);
        ASSERT_TRUE(U_SUCCESS(e));
        n = KLIBCUnicodeStrUTF8ToCP(c.id, "A😀", out, sizeof(out));
        EXPECT_EQ(std::string("A") + std::string(sub, size_t(cbSub)), std::string(out, n > 0 ? size_t(n) : 0));
    }

    // UTF-8 is copied as it is; UTF-16 carries a byte-order mark.
    char out[32];
    EXPECT_EQ(5, KLIBCUnicodeStrUTF8ToCP(0, "a😀", out, sizeof(out)));
    EXPECT_STREQ("a😀", out);
    EXPECT_EQ(8, KLIBCUnicodeStrUTF8ToCP(1, "a😀", out, sizeof(out)));
    // Output rules as for upper-casing.
    EXPECT_EQ(2, KLIBCUnicodeStrUTF8ToCP(15, "é€", out, 2));
    EXPECT_STREQ("", out);
    EXPECT_EQ(-1, KLIBCUnicodeStrUTF8ToCP(15, "\xe2\x82", out, sizeof(out)));
    EXPECT_EQ(ERR_UNKNOWN, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCUnicodeStrUTF8ToCP(36, "a", out, sizeof(out)));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(nullptr, KLIBCUnicodeOpenConvertor(-1));
    EXPECT_EQ(nullptr, KLIBCUnicodeOpenConvertor(36));
}

TEST(Unicode, LocaleAndCollator)
{
    const char *szLocale = "junk";
    EXPECT_EQ(1, KLIBCUnicodeGetLocale(1, &szLocale));
    EXPECT_STREQ("", szLocale);
    EXPECT_EQ(1, KLIBCUnicodeGetLocale(0, &szLocale));
    EXPECT_EQ(-1, KLIBCUnicodeGetLocale(0, nullptr));
    struct UCollator *p = KLIBCUnicodeOpenCollator();
    EXPECT_NE(nullptr, p);
    EXPECT_EQ(p, KLIBCUnicodeOpenCollator());
}

}  // namespace
