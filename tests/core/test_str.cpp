/*
 * Runs the string helpers through tables of inputs and checks the text, the returned count or
 * pointer, and the error code left behind on a refusal. Split results land in a list owned by
 * ListHolder, and Items copies them out for comparison by content. Many refusal checks first reset
 * the error code to 0, so that a code left by an earlier call cannot satisfy them. Within a test
 * the steps often reuse one buffer, so each expects the text or size that the step before it left;
 * reordering them changes the expected values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/str.h"
#include "kest/szlist.h"

namespace {

// Copies the entries, so the result stays valid after the list moves or is freed. The list pointer
// must not be null.
std::vector<std::string> Items(const KLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
    return v;
}

// Starts as a list with no items. The split calls take &p and may replace the pointer when the
// list grows, so the destructor frees whatever p holds at the end of the scope, not the first
// allocation.
struct ListHolder {
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    ~ListHolder() { KLIBCSzListFree(p); }
};

// Hides a NULL format from the compiler's format checking.
const char *volatile g_nullFormat = nullptr;

}  // namespace

// Each row runs twice, in place (null output) and into a separate buffer, and both ways must give
// the same length and text. Blanks go first, then at most one enclosing pair of quotes, and blanks
// found inside that pair are kept.
TEST(StrTrimSpace, Table)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  abc \t\r\n", "abc"},
        {" \t\r\n ", ""},
        {"", ""},
        {"\"", "\""},                       // a lone quote stays
        {"  \" a b \"  ", " a b "},         // blanks inside the quotes stay
        {"\"\"", ""},
        {"\"\"x\"\"", "\"x\""},             // one pair only
        {"\"abc", "\"abc"},
        {"\va\v", "\va\v"},                 // vertical tab is not a blank
        {"a = b", "a = b"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        // Trimming in place needs writable memory, which the literals in the table are not.
        std::vector<char> inPlace(buf.begin(), buf.end());
        inPlace.push_back('\0');
        EXPECT_EQ(KLIBCStrTrimSpace(inPlace.data(), nullptr), int(strlen(c.out))) << c.in;
        EXPECT_STREQ(inPlace.data(), c.out) << c.in;

        std::vector<char> src(buf.begin(), buf.end());
        src.push_back('\0');
        char out[64];
        // With no zero bytes in the buffer beforehand, a missing terminator would show up in the
        // string comparison.
        memset(out, 'X', sizeof out);
        EXPECT_EQ(KLIBCStrTrimSpace(src.data(), out), int(strlen(c.out))) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_STREQ(src.data(), c.in) << "the text itself is left alone";
    }
}

// Covers where the output may lie relative to the text: before it, exactly on it, but not further
// inside it.
TEST(StrTrimSpace, OutputPlacement)
{
    // The output may start before the text and overlap it.
    char buf[32] = "   \" hi \"";
    // The text begins at the third blank, so one blank and the quote pair are dropped, and the 4
    // characters between the quotes move to the front of buf.
    EXPECT_EQ(KLIBCStrTrimSpace(buf + 2, buf), 4);
    EXPECT_STREQ(buf, " hi ");

    // An output starting inside the text (after its first byte, NUL included) is refused.
    char text[16] = "  ab  ";
    // The text has 6 characters, so the offsets are 1, 3 and 6, the last being its NUL. The check
    // after the loop shows that the refused calls wrote nothing.
    for (size_t off : {size_t(1), size_t(3), strlen(text)}) {
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCStrTrimSpace(text, text + off), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_STREQ(text, "  ab  ");
    // The text itself means in place.
    EXPECT_EQ(KLIBCStrTrimSpace(text, text), 2);
    EXPECT_STREQ(text, "ab");

    EXPECT_EQ(KLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

#ifndef NDEBUG
TEST(StrTrimSpace, DebugBuildsCatchAnOutputTooSmall)
{
    char src[] = "  abcdef  ";
    char out[4];
    // The trimmed text needs 7 bytes and out has 4. The death check runs the call in a child
    // process, so src is still untrimmed for the call below.
    EXPECT_DEATH(KLIBCStrTrimSpace(src, out), "cbOut");
    // Exactly 6 characters plus the NUL, the smallest size that passes.
    char fits[7];
    EXPECT_EQ(KLIBCStrTrimSpace(src, fits), 6);
}
#endif

// Runs the same text through both splitters. Sep keeps empty pieces and Tok drops them, so "a,,b,"
// gives 4 pieces in one and 2 in the other, and an empty text gives one empty piece against none.
// Each character of delim separates on its own, and an empty delim leaves the text whole.
TEST(StrSepTok, Pieces)
{
    struct Case {
        const char *text;
        const char *delim;
        std::vector<std::string> sep;
        std::vector<std::string> tok;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}, {"a", "b"}},
        {"", ",", {""}, {}},
        {",", ",", {"", ""}, {}},
        {"one two\tthree", " \t", {"one", "two", "three"}, {"one", "two", "three"}},
        {"k=v;x", "=;", {"k", "v", "x"}, {"k", "v", "x"}},
        {"abc", "", {"abc"}, {"abc"}},
    };
    for (const auto &c : cases) {
        // The splitters append to the list they are given, so each row needs fresh lists.
        ListHolder sep, tok;
        EXPECT_EQ(KLIBCStrSep(c.text, c.delim, &sep.p), int(c.sep.size())) << c.text;
        EXPECT_EQ(Items(sep.p), c.sep) << c.text;
        EXPECT_EQ(KLIBCStrTok(c.text, c.delim, &tok.p), int(c.tok.size())) << c.text;
        EXPECT_EQ(Items(tok.p), c.tok) << c.text;
    }
}

TEST(StrSepTok, AppendsAndGrowsEvenFromItsOwnItem)
{
    ListHolder l;
    // The comma at index 100 splits the 300 characters into pieces of 100 and 199, enough to make
    // the list outgrow its block.
    std::string big(300, 'x');
    big[100] = ',';
    ASSERT_EQ(KLIBCSzListPush(&l.p, big.c_str()), 0);
    KLIBSZLIST *before = l.p;
    // The text lives inside the list that is about to move while it grows.
    int n = KLIBCStrSep(KLIBCSzListGet(l.p, 0), ",", &l.p);
    // The return value counts only the pieces added by this call, while nItem also includes the
    // item pushed at the start.
    EXPECT_EQ(n, 2);
    // Proves that the list really moved. Without that, the checks below would not show that the
    // source text survives the move.
    EXPECT_NE(l.p, before);
    ASSERT_EQ(l.p->nItem, 3);
    EXPECT_EQ(std::string(l.p->items[1]), big.substr(0, 100));
    EXPECT_EQ(std::string(l.p->items[2]), big.substr(101));

    // The address of the list pointer is valid here but the list itself is null, and that is
    // refused rather than answered with a new list.
    KLIBSZLIST *none = nullptr;
    EXPECT_EQ(KLIBCStrSep("a", ",", &none), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCStrTok(nullptr, ",", &l.p), -1);
    EXPECT_EQ(KLIBCStrSep("a", nullptr, &l.p), -1);
}

// The cursor is the only state between calls: it advances past each returned piece and becomes
// null once the text is used up.
TEST(StrTokNext, WalksNonEmptyPieces)
{
    char text[] = ",,a,,bc,";
    char *cursor = text;
    EXPECT_STREQ(KLIBCStrTokNext(&cursor, ","), "a");
    EXPECT_STREQ(KLIBCStrTokNext(&cursor, ","), "bc");
    // Only the empty piece after the last comma remains. It is skipped, so this call finds nothing
    // and clears the cursor.
    EXPECT_EQ(KLIBCStrTokNext(&cursor, ","), nullptr);
    EXPECT_EQ(cursor, nullptr);
    // A finished cursor can be passed again and keeps giving null, so a loop may call once too
    // often.
    EXPECT_EQ(KLIBCStrTokNext(&cursor, ","), nullptr);
    EXPECT_EQ(KLIBCStrTokNext(nullptr, ","), nullptr);

    char last[] = "x y";
    cursor = last;
    EXPECT_STREQ(KLIBCStrTokNext(&cursor, " "), "x");
    EXPECT_STREQ(KLIBCStrTokNext(&cursor, " "), "y");
    // The last piece runs to the end of the text, so the cursor is already null when that piece is
    // returned. A null cursor therefore does not mean that the call found nothing.
    EXPECT_EQ(cursor, nullptr);
}

// The line is cut at the first '=', then both sides are trimmed as in StrTrimSpace, quotes
// included. "a==b=c" thus gives "a" and "=b=c". The value may be empty but the key may not, so
// "k=" passes and " = v" fails.
TEST(StrSepPair, Table)
{
    struct Case {
        const char *line;
        int rc;
        const char *key;
        const char *value;
    } cases[] = {
        {"key=value", 0, "key", "value"},
        {"  key \t=  value  ", 0, "key", "value"},
        {"name=\"a = b\"", 0, "name", "a = b"},
        {"a==b=c", 0, "a", "=b=c"},
        {"k=", 0, "k", ""},
        {"\"q\"=  ", 0, "q", ""},
        {"novalue", -1, nullptr, nullptr},
        {" = v", -1, nullptr, nullptr},
        {"=v", -1, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        ListHolder l;
        KLIBCErrSetCode(0);
        EXPECT_EQ(KLIBCStrSepPair(c.line, &l.p), c.rc) << c.line;
        // Failing rows have null key and value, from which no std::string may be built, so they
        // take the other branch.
        if (c.rc == 0) {
            EXPECT_EQ(Items(l.p), (std::vector<std::string>{c.key, c.value})) << c.line;
        } else {
            // A refused line must not leave half a pair in the list.
            EXPECT_EQ(l.p->nItem, 0) << c.line;
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << c.line;
        }
    }
}

// The result is 1 when a replacement was made and 0 when the old text does not occur. A null
// output means in place, and the size then describes the text's own buffer.
TEST(StrReplace, InPlaceAndIntoBuffer)
{
    char text[32] = "one two one";
    EXPECT_EQ(KLIBCStrReplace(text, "one", "three", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "three two one");  // only the first occurrence
    EXPECT_EQ(KLIBCStrReplace(text, "two ", "", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "three one");
    EXPECT_EQ(KLIBCStrRemove(text, "three ", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "one");
    EXPECT_EQ(KLIBCStrReplace(text, "", ">", nullptr, sizeof text), 1);  // the empty text is at the start
    EXPECT_STREQ(text, ">one");
    EXPECT_EQ(KLIBCStrReplace(text, "zzz", "y", nullptr, sizeof text), 0);
    EXPECT_STREQ(text, ">one");

    char out[16];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(KLIBCStrReplace(text, "on", "ON", out, sizeof out), 1);
    EXPECT_STREQ(out, ">ONe");
    EXPECT_STREQ(text, ">one");
    memset(out, 'X', sizeof out);
    // Zero therefore also means that the output holds no valid string; a caller has to go on using
    // the original text.
    EXPECT_EQ(KLIBCStrReplace(text, "q", "r", out, sizeof out), 0);
    EXPECT_EQ(out[0], 'X') << "nothing is written when the old text does not occur";

    // The new text may come from the buffer being rewritten.
    char self[32] = "abc-def";
    // The new text "def" is also the tail that has to shift two places right. If the tail moved
    // first, self + 4 would read "ded", so the result depends on the new text being taken before
    // it is overwritten.
    EXPECT_EQ(KLIBCStrReplace(self, "-", self + 4, nullptr, sizeof self), 1);
    EXPECT_STREQ(self, "abcdefdef");
}

// The size needed is worked out from the lengths alone, before any search. For "zz" to "LLL" it is
// 5 - 2 + 3 + 1 = 7, so 6 bytes are refused although nothing would be replaced.
TEST(StrReplace, SizeCheckedBeforeSearching)
{
    // "hello" with "l" -> "LL": 5 - 1 + 2 + 1 = 7 bytes needed.
    char text[16] = "hello";
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCStrReplace(text, "l", "LL", nullptr, 6), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(KLIBCErrGetFile(), "string_replace");
    EXPECT_STREQ(text, "hello");
    // ... even when the old text does not occur.
    EXPECT_EQ(KLIBCStrReplace(text, "zz", "LLL", nullptr, 6), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(KLIBCStrReplace(text, "l", "LL", nullptr, 7), 1);
    EXPECT_STREQ(text, "heLLlo");
    // A negative size counts as too small; it must not turn into a huge unsigned one.
    EXPECT_EQ(KLIBCStrReplace(text, "l", "LL", nullptr, -5), -1);

    EXPECT_EQ(KLIBCStrReplace(nullptr, "a", "b", nullptr, 10), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCStrReplace(text, nullptr, "b", nullptr, 10), -1);
    EXPECT_EQ(KLIBCStrReplace(text, "a", nullptr, nullptr, 10), -1);
}

TEST(StrCaseLower, AsciiOnly)
{
    // The two bytes above 0x7F form one UTF-8 letter and must pass unchanged. '@' and '[' are the
    // ASCII neighbours of 'A' and 'Z', so they catch a range check that is off by one.
    char text[] = "MiXeD \xC3\x84 Z@[";
    char out[sizeof text];
    EXPECT_EQ(KLIBCStrCaseLower(text, 0, out, sizeof out), out);
    EXPECT_STREQ(out, "mixed \xC3\x84 z@[");
    EXPECT_STREQ(text, "MiXeD \xC3\x84 Z@[");
    // With a null output the text is changed in place and its own address is returned.
    EXPECT_EQ(KLIBCStrCaseLower(text, 0, nullptr, sizeof text), text);
    EXPECT_STREQ(text, "mixed \xC3\x84 z@[");

    KLIBCErrSetCode(0);
    // One byte short, because the terminator needs room as well.
    EXPECT_EQ(KLIBCStrCaseLower(text, 0, out, strlen(text)), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(KLIBCStrCaseLower(nullptr, 0, out, sizeof out), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// ':' is written as ";," and ';' as ";;", so the escaped text contains no ':' and decoding
// restores the original.
TEST(StrColon, EncodeDecode)
{
    struct Case {
        const char *plain;
        const char *escaped;
    } cases[] = {
        {"a:b;c", "a;,b;;c"}, {"", ""}, {"::", ";,;,"}, {";;", ";;;;"}, {"plain text", "plain text"},
    };
    for (const auto &c : cases) {
        char enc[64], dec[64];
        // The size is the worst case, every character doubled plus the NUL. The "::" row uses all
        // 5 bytes of it.
        EXPECT_EQ(KLIBCStrEncodeColon(c.plain, enc, 2 * strlen(c.plain) + 1), int(strlen(c.escaped)));
        EXPECT_STREQ(enc, c.escaped);
        EXPECT_EQ(KLIBCStrDecodeColon(enc, dec, sizeof dec), int(strlen(c.plain)));
        EXPECT_STREQ(dec, c.plain);
    }

    // A ';' followed by anything else, or by the end, ends the decoded text.
    char dec[16];
    EXPECT_EQ(KLIBCStrDecodeColon("ab;", dec, sizeof dec), 2);
    EXPECT_STREQ(dec, "ab");
    // Decoding stops at the bad ";x", so the valid ";," further on is never reached. The return
    // value is a length, not an error.
    EXPECT_EQ(KLIBCStrDecodeColon("a;xb;,", dec, sizeof dec), 1);
    EXPECT_STREQ(dec, "a");

    char small[8];
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCStrEncodeColon("a:b;c", small, 7), -1);  // needs 8
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    // The 5 characters grow to 7 and the NUL makes 8. The check uses this real length, not the
    // worst case of 11.
    EXPECT_EQ(KLIBCStrEncodeColon("a:b;c", small, 8), 7);
    // Decoding is measured against the escaped text, 7 + 1 = 8 bytes, although the decoded text
    // would need only 6.
    EXPECT_EQ(KLIBCStrDecodeColon("a;,b;;c", small, 7), -1);  // the text and its NUL must fit
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);

    char same[16] = "a:b";
    // Unlike trimming, neither direction works in place.
    EXPECT_EQ(KLIBCStrEncodeColon(same, same, sizeof same), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCStrDecodeColon(same, same, sizeof same), -1);
    EXPECT_EQ(KLIBCStrDecodeColon(nullptr, dec, sizeof dec), -1);
}

TEST(StrGetSet, FormatsIntoGrowingBuffers)
{
    std::string long300(300, 'q');
    // Longer than the 256 bytes a new buffer starts with, so the text has to be formatted again
    // after growing.
    char *s = KLIBCStrGet("%s", long300.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), long300);
    KLIBCStrFree(s);
    s = KLIBCStrGet("%d-%s", 42, "x");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "42-x");
    KLIBCStrFree(s);
    KLIBCStrFree(nullptr);

    // A new buffer starts at 256 bytes and grows to exactly length + 1.
    size_t cb = 12345, cch = 0;
    // With a null buffer the incoming size is ignored, which is why cb holds an arbitrary number
    // beforehand.
    char *b = KLIBCStrSet(nullptr, &cb, &cch, "%s", long300.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cb, 301u);
    EXPECT_EQ(cch, 300u);
    EXPECT_EQ(std::string(b), long300);
    // A short text reuses the buffer and keeps its size.
    char *b2 = KLIBCStrSet(b, &cb, &cch, "k=%s", "v");
    EXPECT_EQ(b2, b);
    EXPECT_EQ(cb, 301u);
    EXPECT_EQ(cch, 3u);
    EXPECT_STREQ(b2, "k=v");
    // b2 is the same block as b, so it is freed once.
    KLIBCStrFree(b2);

    b = KLIBCStrSet(nullptr, &cb, nullptr, "short");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cb, 256u);
    KLIBCStrFree(b);
    // Both size pointers may be null as long as there is no existing buffer.
    b = KLIBCStrSet(nullptr, nullptr, nullptr, "%s", "no sizes wanted");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "no sizes wanted");
    KLIBCStrFree(b);
}

TEST(StrGetSet, ArgumentFailures)
{
    // The null comes through a volatile variable because a literal one would be caught at compile
    // time.
    EXPECT_EQ(KLIBCStrGet(g_nullFormat), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != format)=[0]"));

    // A buffer with a recorded size of 0 comes back unchanged.
    char *buf = static_cast<char *>(malloc(8));
    strcpy(buf, "old");
    size_t cb = 0;
    KLIBCErrSetCode(0);
    // A failure with an existing buffer returns that buffer, not null, so only the error code
    // tells it from success. The caller still owns the block.
    EXPECT_EQ(KLIBCStrSet(buf, &cb, nullptr, "%s", "new"), buf);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(buf, "old");
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *pcbAlloc)=[0]"));
    // Without a recorded size the library cannot tell how much room an existing buffer has.
    EXPECT_EQ(KLIBCStrSet(buf, nullptr, nullptr, "%s", "new"), buf);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pcbAlloc)=[0]"));
    cb = 8;
    EXPECT_EQ(KLIBCStrSet(buf, &cb, nullptr, g_nullFormat), buf);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != format)=[0]"));
    free(buf);
}

TEST(StrJoin, JoinsNonNullEntries)
{
    const char *abc[] = {"a", nullptr, "b"};
    char *buf = nullptr;
    size_t cb = 0;
    // A null buffer with size 0 asks for a new allocation, which the caller later frees.
    ASSERT_EQ(KLIBStrJoin(abc, 3, ",", &buf, &cb), 0);
    EXPECT_STREQ(buf, "a,b");
    EXPECT_EQ(cb, 5u);  // a, b and two separators, plus the NUL

    // A larger buffer is reused and zeroed; a smaller one grows.
    const char *words[] = {"alpha", "beta", "gamma"};
    ASSERT_EQ(KLIBStrJoin(words, 3, ", ", &buf, &cb), 0);
    EXPECT_STREQ(buf, "alpha, beta, gamma");
    // 14 letters, three separators of 2 bytes and the NUL: 5 + 4 + 5 + 6 + 1 = 21.
    EXPECT_EQ(cb, 21u);
    ASSERT_EQ(KLIBStrJoin(words, 1, "--", &buf, &cb), 0);
    EXPECT_STREQ(buf, "alpha");
    EXPECT_EQ(cb, 21u);
    // The rest of the earlier, longer text must be gone, not merely hidden behind the new NUL.
    for (size_t i = 5; i < cb; ++i) EXPECT_EQ(buf[i], '\0');
    ASSERT_EQ(KLIBStrJoin(words, 2, "", &buf, &cb), 0);
    EXPECT_STREQ(buf, "alphabeta");
    free(buf);
}

TEST(StrJoin, Refusals)
{
    const char *nulls[] = {nullptr, nullptr};
    char *buf = nullptr;
    size_t cb = 0;
    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBStrJoin(nulls, 2, ",", &buf, &cb), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("The input array is empty!!"));
    // A refusal allocates nothing, so there is nothing to free.
    EXPECT_EQ(buf, nullptr);

    const char *one[] = {"x"};
    EXPECT_EQ(KLIBStrJoin(one, 0, ",", &buf, &cb), -1);
    EXPECT_TRUE(harness::SyslogContains("Bad parameters!!"));
    EXPECT_EQ(KLIBStrJoin(nullptr, 1, ",", &buf, &cb), -1);
    EXPECT_EQ(KLIBStrJoin(one, 1, nullptr, &buf, &cb), -1);
    EXPECT_EQ(KLIBStrJoin(one, 1, ",", nullptr, &cb), -1);
    EXPECT_EQ(KLIBStrJoin(one, 1, ",", &buf, nullptr), -1);
    char stack[4];
    // This is stack memory, which must never reach a reallocation; the recorded size of 0 has it
    // refused first.
    char *given = stack;
    cb = 0;
    EXPECT_EQ(KLIBStrJoin(one, 1, ",", &given, &cb), -1);  // a buffer with no recorded size
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// The buffer grows to exactly the size asked for, keeps its contents and never shrinks.
TEST(CheckAndRealloc, Growth)
{
    char *p = nullptr;
    size_t cb = 0;
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &cb, 10), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cb, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0) << "a new buffer is zeroed";
    memcpy(p, "0123456789", 10);
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &cb, 100), 0);
    EXPECT_EQ(cb, 100u);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    char *same = p;
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &cb, 50), 0);  // large enough: nothing changes
    EXPECT_EQ(p, same);
    EXPECT_EQ(cb, 100u);

    KLIBCErrSetCode(0);
    EXPECT_EQ(KLIBCCheckAndRealloc(&p, &cb, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCCheckAndRealloc(&p, nullptr, 8), -1);
    // An existing buffer with a recorded size of 0 contradicts itself and is refused, the same
    // rule as in KLIBCStrSet and KLIBStrJoin.
    size_t zero = 0;
    EXPECT_EQ(KLIBCCheckAndRealloc(&p, &zero, 8), -1);
    // The refused calls neither moved nor freed the block, so the single free below is right.
    EXPECT_EQ(p, same);
    free(p);

    // reallocf: size 0 frees and gives NULL; NULL allocates.
    void *r = reallocf(nullptr, 16);
    ASSERT_NE(r, nullptr);
    r = reallocf(r, 64);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reallocf(r, 0), nullptr);
}
