// Key=value readers: values by key, line patterns, pairs into hashes, line
// lists, directory listings and the line-format check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

// Written into the error state before a call, it separates a call that sets no code from one that
// does. Cases that end with a value expect to find it still there.
constexpr unsigned kUntouched = 0x7F00; // a code no function here sets
const char *const kFile = "/etc/kv_test.conf";

void ResetErr() { KLIBCErrSetCode(kUntouched); }

// Copies the entries into strings the vector owns, so a test can compare, sort or trim them
// without touching the list. The pointer is dereferenced at once and must not be null.
std::vector<std::string> Items(const KLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
    return v;
}

// The tests pass &l.p to calls that fill the list, and the destructor frees whatever p holds by
// then. An assertion that leaves the test early therefore still releases it.
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    ~List() { KLIBCSzListFree(p); }
};

struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(0);
    ~Hash() { KLIBCSzHashFree(p); }
    std::string Get(const char *key) const
    {
        // A null result becomes a marker string, which keeps a missing key distinct from a key
        // stored with an empty value, as the "e" and "last" checks in the FileGetKeys test need.
        const char *v = KLIBCSzHashGetValue(p, key);
        return v ? v : "<absent>";
    }
};

} // namespace

TEST(FileGetKeyValue, Table)
{
    // A value of 100000 bytes makes the call cope with a line far longer than the 1023-character
    // pieces KLIBCFileReadLines returns. The expected result is 100001.
    const std::string longValue(100000, 'v');
    const std::string longFile = "x=1\nkey=" + longValue + "\n";
    struct Case {
        std::string text;
        const char *key;
        int flags;
        // A found value gives its length plus one for the terminator: "x y" is 3 characters and
        // gives 4, and a blank value gives 1. That leaves 0 free to mean absent.
        int result;
        unsigned err;
        const char *value;
    } cases[] = {
        {"a=1\na=2\n", "a", 0, 2, kUntouched, "1"},          // first line wins
        {"a=1\na=2\n", "a", 0x1, 2, kUntouched, "2"},        // last line wins
        {"key=\n", "key", 0, 0, ERR_NOT_FOUND, ""},          // nothing after '=': absent
        {"key=   \n", "key", 0, 1, kUntouched, ""},          // blanks only: empty value
        {"key=\r\n", "key", 0, 1, kUntouched, ""},
        {"key=\"x y\"\n", "key", 0, 4, kUntouched, "x y"},   // one pair of quotes goes
        {"k=\"\"v\"\"\n", "k", 0, 4, kUntouched, "\"v\""},   // the inner pair stays
        {"k=\"\n", "k", 0, 2, kUntouched, "\""},             // a lone quote stays
        {"k=  \" a \"  \n", "k", 0, 4, kUntouched, " a "},   // blanks inside quotes stay
        {" \t key  =  v  \n", "key", 0, 2, kUntouched, "v"},
        {"\"key\"=v\n", "key", 0, 2, kUntouched, "v"},       // the key is trimmed as well
        {"#key=v\n;key=w\n", "key", 0, 0, ERR_NOT_FOUND, ""}, // comments never match
        {"  #key=v\n", "#key", 0, 2, kUntouched, "v"},       // not a comment: key "#key"
        {"key\n", "key", 0, 0, ERR_NOT_FOUND, ""},           // key alone: no value
        {"key=a=b#c\n", "key", 0, 6, kUntouched, "a=b#c"},   // '=' and '#' in values
        {"=key=v\n", "key", 0, 2, kUntouched, "v"},          // leading '=' skipped
        {"==\n=\nkey=v\n", "key", 0, 2, kUntouched, "v"},
        {"x=1\nkey=last", "key", 0, 5, kUntouched, "last"},  // no final newline
        {"K=v\n", "k", 0, 0, ERR_NOT_FOUND, ""},             // keys are case-sensitive
        {"keyx=1\nxkey=2\n", "key", 0, 0, ERR_NOT_FOUND, ""},
        {"k=\nk=2\n", "k", 0, 0, ERR_NOT_FOUND, ""},         // the first key line decides
        {"k=1\nk=\n", "k", 0x1, 0, ERR_NOT_FOUND, ""},       // ... and with 0x1 the last
        {"k=1\nk=\n", "k", 0, 2, kUntouched, "1"},
        {"", "k", 0, 0, ERR_NOT_FOUND, ""},
        {longFile, "key", 0, int(longValue.size()) + 1, kUntouched, longValue.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60) + " / " + c.key);
        harness::WriteFile(kFile, c.text);
        // A value cannot be longer than the file it came from, so this size fits each case. The
        // 'X' fill makes a missing terminator show up in the string comparison.
        std::vector<char> buf(c.text.size() + 8, 'X');
        ResetErr();
        EXPECT_EQ(KLIBCFileGetKeyValue(kFile, c.key, buf.data(), int(buf.size()), c.flags), c.result);
        EXPECT_EQ(KLIBCErrGet(), c.err);
        // With a result of 0 the buffer is not compared, so this test says nothing about what an
        // absent key leaves in it.
        if (c.result > 0) {
            EXPECT_STREQ(buf.data(), c.value);
        }
        // Size query: no buffer, the same answer.
        ResetErr();
        // Since the result counts the terminator, a caller can allocate exactly that many bytes
        // and call again, as the 7-byte read of "abcdef" in the next test confirms.
        EXPECT_EQ(KLIBCFileGetKeyValue(kFile, c.key, nullptr, 0, c.flags), c.result);
        EXPECT_EQ(KLIBCErrGet(), c.err);
    }
}

TEST(FileGetKeyValue, BufferTooSmallLeavesItAlone)
{
    harness::WriteFile(kFile, "k=abcdef\n");
    char buf[8];
    memset(buf, 'X', sizeof buf);
    // "abcdef" needs 7 bytes with its terminator, so 6 is one too few and 7 is the smallest size
    // that works.
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "k", buf, 6, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    // Compares all 8 bytes by length, because an untouched buffer has no terminator for a string
    // comparison to stop at.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(8, 'X'));
    EXPECT_EQ(KLIBCFileGetKeyValue(kFile, "k", buf, 7, 0), 7);
    EXPECT_STREQ(buf, "abcdef");
}

TEST(FileGetKeyValue, Failures)
{
    char buf[16];
    struct Case {
        const char *file;
        const char *key;
        // A null buffer is an error when paired with a nonzero size. Null with size 0 is the size
        // query used in the table test.
        char *buf;
        int size;
        int flags;
        unsigned err;
    } cases[] = {
        {"/etc/none.conf", "k", buf, 16, 0, ERR_OPEN_FAILED},
        {nullptr, "k", buf, 16, 0, ERR_BAD_PARAMETERS},
        {kFile, nullptr, buf, 16, 0, ERR_BAD_PARAMETERS},
        {kFile, "k", buf, 16, -1, ERR_BAD_PARAMETERS},
        {kFile, "k", nullptr, 16, 0, ERR_BAD_PARAMETERS},
    };
    // The file has to exist with a matching key, so that the bad-parameter cases cannot fail for
    // lack of a file or value.
    harness::WriteFile(kFile, "k=v\n");
    for (const auto &c : cases) {
        ResetErr();
        EXPECT_EQ(KLIBCFileGetKeyValue(c.file, c.key, c.buf, c.size, c.flags), -1);
        EXPECT_EQ(KLIBCErrGet(), c.err);
        EXPECT_STREQ(KLIBCErrGetFile(), "file_get_key_value");
    }
}

TEST(FileCheckKeyValue, Table)
{
    harness::WriteFile(kFile, "on=Yes\nempty=\nbig=" + std::string(600, 'y') + "\n");
    // The stored "Yes" equals "yes", so the comparison ignores case. The default of 7 differs from
    // both 0 and 1, which shows which of the three outcomes was taken.
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "on", "yes", 7), 1);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "on", "no", 7), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "off", "yes", 7), 7);   // absent: the default
    // An empty value counts as absent, so even a comparison with "" yields the default and not 1.
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "empty", "", 7), 7);
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "big", "y", 7), 0);     // does not fit 512 bytes
    // A file that cannot be opened gives 0, not the default. The default is for a readable file
    // that lacks the key.
    EXPECT_EQ(KLIBCFileCheckKeyValue("/etc/none.conf", "on", "yes", 7), 0);
    // The expected text stops at the colon before the source line number, so edits that move lines
    // in the library do not break the check.
    EXPECT_TRUE(harness::SyslogContains("KLIBCFileGetKeyValue(on) failed [0x0900 file_get_key_value:"));
    ResetErr();
    EXPECT_EQ(KLIBCFileCheckKeyValue(kFile, "on", nullptr, 7), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileLineKeyMatch, Table)
{
    struct Case {
        const char *line;
        const char *key;
        int result;
        // A match attempt cuts the line at the '=' that ends the key: "=a=b" skips the leading '='
        // and becomes "=a". This happens on a mismatch too, so "ab=c" is left as "ab", while
        // comment lines return uncut.
        const char *after; // the line as the call leaves it
    } cases[] = {
        {"  key = v\n", "key", 1, "  key "},
        {"key\n", "key", 1, "key\n"},   // no '=': left whole
        {"=a=b\n", "a", 1, "=a"},
        {"ab=c\n", "a", 0, "ab"},
        {"#key=v\n", "key", 0, "#key=v\n"},
        {";key=v\n", "key", 0, ";key=v\n"},
        {"==\n", "", 1, "==\n"},        // the piece "\n" trims to the empty key
        {"==", "", 0, "=="},
    };
    for (const auto &c : cases) {
        // The call writes into the line, so each case works on its own writable copy and not on
        // the string literal.
        std::string line = c.line;
        EXPECT_EQ(KLIBCFileLineKeyMatch(line.data(), c.key), c.result) << c.line;
        EXPECT_STREQ(line.c_str(), c.after) << c.line;
    }
    ResetErr();
    // A null line returns 0, the same as no match; the error code is what tells them apart.
    EXPECT_EQ(KLIBCFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileLineMatch, Table)
{
    struct Case {
        const char *line;
        const char *pattern;
        // As the cases show, 0x2 ties the pattern to the line's start, 0x4 to its end before the
        // newline, and 0x400 ignores case. 0x404 thus finds "abc" at the end of "xyABC" but not in
        // "abcxy". "grüße" can match since ß and SS both take two bytes in UTF-8, whereas ŉ grows
        // from two to three.
        int flags;
        int result;
    } cases[] = {
        {"xx abc yy\n", "abc", 0, 1},
        {"xx abd yy\n", "abc", 0, 0},
        {"xyABC\n", "abc", 0x404, 1},
        {"abcxy\n", "abc", 0x404, 0},
        {"xyABC\n", "abc", 0x4, 0},        // case counts without 0x400
        {"abcxy", "abc", 0x2, 1},
        {"xabc", "abc", 0x2, 0},
        {"xabc\n", "abc", 0x4, 1},
        {"xabc", "abc", 0x4, 1},
        {"ab\n", "abc", 0x4, 0},           // shorter than the pattern
        {"abc\nzz", "abc", 0x4, 1},        // up to the first newline
        {"abcx\n", "abc", 0x6, 1},         // 0x4 ignored with 0x2
        {"#abc\n", "abc", 0, 0},
        {";abc\n", "", 0, 0},
        {"  #abc\n", "#abc", 0x4, 1},
        {"grüße\n", "GRÜSSE", 0x400, 1},
        {"xŉ\n", "X", 0x400, 0},            // grows when upper-cased: no match
        {"äbc\n", "ÄB", 0x402, 1},
        {"anything\n", "", 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KLIBCFileLineMatch(c.line, c.pattern, c.flags), c.result)
            << c.line << " / " << c.pattern << " / " << c.flags;
    ResetErr();
    // Passing -1 sets every flag bit and must be refused as a bad parameter, not read as a
    // combination of options.
    EXPECT_EQ(KLIBCFileLineMatch("abc", "a", -1), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileGetLine, Table)
{
    struct Case {
        const char *text;
        const char *pattern;
        int size;
        int flags;
        // The length of the line without its newline, plus one for the terminator: "xyABC" gives
        // 6. Flag 0x1 picks the last matching line, so "k1" finds "k1=c" instead of "k1=a".
        int result;
        unsigned err;
        const char *line;
    } cases[] = {
        {"a\nxyABC\nz\n", "abc", 64, 0x404, 6, kUntouched, "xyABC"},
        {"a\nabcxy\n", "abc", 64, 0x404, 0, ERR_NOT_FOUND, ""},
        {"k1=a\nk2=b\nk1=c\n", "k1", 64, 0, 5, kUntouched, "k1=a"},
        {"k1=a\nk2=b\nk1=c\n", "k1", 64, 0x1, 5, kUntouched, "k1=c"},
        {"#k1=a\nk1=b\n", "k1", 64, 0, 5, kUntouched, "k1=b"},
        {"a\nlast", "last", 64, 0, 5, kUntouched, "last"},
        {"a\nlong line\n", "long", 5, 0, -1, ERR_BUFFER_TOO_SMALL, ""},
        {"a\n", "zz", 64, 0, 0, ERR_NOT_FOUND, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        harness::WriteFile(kFile, c.text);
        char buf[64];
        memset(buf, 'X', sizeof buf);
        ResetErr();
        EXPECT_EQ(KLIBCFileGetLine(kFile, c.pattern, buf, c.size, c.flags), c.result);
        EXPECT_EQ(KLIBCErrGet(), c.err);
        if (c.result != 0) {
            EXPECT_STREQ(buf, c.line);
        }
        // On a buffer that is too small, the given size is filled with zeros: "long line" needs 10
        // bytes, so all 5 offered are cleared. KLIBCFileGetKeyValue differs here and leaves the
        // buffer as it was.
        if (c.result < 0) {
            EXPECT_EQ(std::string(buf, size_t(c.size)), std::string(size_t(c.size), '\0'));
        }
    }
    char buf[8];
    EXPECT_EQ(KLIBCFileGetLine("/etc/none", "a", buf, 8, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    // Size 0 is an error in this call; it does not act as a size query.
    EXPECT_EQ(KLIBCFileGetLine(kFile, "a", buf, 0, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileGetKeys, AllKeysOrWantedOnes)
{
    harness::WriteFile(kFile, "a=1\n b = 2 \n#c=3\n;d=4\nnoeq\ne=\nf==x=y\n=g=7\na=9\nlast=");
    {
        Hash h;
        KLIBCSzHashSetValue(&h.p, "before", "x");
        // The result counts stored lines, not distinct keys: a, b, e, f, g and a again make 6. The
        // entry "before" was already in the hash and is not counted.
        EXPECT_EQ(KLIBCFileGetKeys(kFile, nullptr, &h.p, "="), 6);
        EXPECT_EQ(h.Get("a"), "9"); // a later line replaces the value
        EXPECT_EQ(h.Get("b"), "2");
        EXPECT_EQ(h.Get("#c"), "<absent>");
        EXPECT_EQ(h.Get("noeq"), "<absent>");
        EXPECT_EQ(h.Get("e"), "");     // the newline follows the '='
        EXPECT_EQ(h.Get("f"), "=x=y"); // the rest of the line, further '=' included
        EXPECT_EQ(h.Get("g"), "7");
        EXPECT_EQ(h.Get("last"), "<absent>"); // nothing after the '=' at the end
    }
    {
        List wanted;
        KLIBCSzListPush(&wanted.p, "a");
        KLIBCSzListPush(&wanted.p, "zz");
        Hash h;
        // With a wanted list, the second "a" line is neither stored nor counted, and "zz" is not
        // in the file, which leaves 1.
        EXPECT_EQ(KLIBCFileGetKeys(kFile, wanted.p, &h.p, "="), 1);
        EXPECT_EQ(h.Get("a"), "1"); // the first line of a wanted key wins
        EXPECT_EQ(h.Get("b"), "<absent>");
        // The wanted list must come back unchanged, so the caller can use it again for another
        // file.
        EXPECT_EQ(Items(wanted.p), (std::vector<std::string>{"a", "zz"}));
    }
    {
        Hash h;
        EXPECT_EQ(KLIBCFileGetKeys("/etc/none", nullptr, &h.p, "="), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(KLIBCFileGetKeys(kFile, nullptr, &h.p, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

TEST(FileGetPair, AllPairs)
{
    harness::WriteFile(kFile, "a=1\nb = \"2\"\n;c=3\n=x\nnoeq\na=3\nlast=v");
    Hash h;
    ResetErr();
    // Four lines hold a usable pair, but "a" occurs twice, so the result is 3, the number of
    // distinct keys. KLIBCFileGetKeys counts such a repeat again.
    EXPECT_EQ(KLIBCFileGetPair(kFile, &h.p), 3);
    EXPECT_EQ(h.Get("a"), "3");
    EXPECT_EQ(h.Get("b"), "2");
    EXPECT_EQ(h.Get("last"), "v");
    EXPECT_EQ(h.Get(";c"), "<absent>");
    // The skipped lines leave the split's code behind.
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCFileGetPair("/etc/none", &h.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
}

TEST(FileReadLines, PiecesOfLongLines)
{
    std::string longLine(2000, 'x');
    harness::WriteFile(kFile, "a\n" + longLine + "\nlast");
    List l;
    // Success is 0 here, not a count of lines. The long line is 2001 bytes with its newline and
    // arrives as 1023 characters, then 977 plus the newline. Newlines are kept, so an entry
    // without one is either an unfinished piece or the unterminated end of the file.
    EXPECT_EQ(KLIBCFileReadLines(kFile, &l.p), 0);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a\n", std::string(1023, 'x'),
                                                    std::string(977, 'x') + "\n", "last"}));
    EXPECT_EQ(KLIBCFileReadLines("/etc/none", &l.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
}

TEST(FileCheckFormat, StrictShape)
{
    // An accepted format has exactly two plain %s, one before the '=' and one after it, and a
    // single newline at the very end. "%%" is literal text: "%s=%%%s\n" passes because it puts a
    // percent sign before the value. A null format is accepted as well.
    struct Case {
        const char *format;
        int result;
    } cases[] = {
        {nullptr, 1},
        {"%s=%s\n", 1},
        {"%s=\"%s\"\n", 1},
        {"%s = %s\n", 1},
        {"\t%s=%s\n", 1},
        {"%s= %s\n", 1},
        {"%s=%s %% done\n", 1},
        {"%s=%%%s\n", 1},
        {"%s:%s\n", 0},        // no '='
        {"%s=%s", 0},          // no line end
        {"%s=\n", 0},          // no value conversion
        {"%s%s=\n", 0},        // value conversion before the '='
        {"%s=%d\n", 0},        // another conversion
        {"%s=%5s\n", 0},
        {"%n%s=%s\n", 0},
        {"%s=%s%n\n", 0},
        {"%s=%s=%s\n", 0},     // three conversions
        {"%s=%s\n%s", 0},
        {"%s=%s\nx", 0},       // text after the line end
        {"%s=%s\r\n", 0},
        {"%s\n=%s\n", 0},
        {"x%s=%s\n", 0},       // the key would not read back
        {"#%s=%s\n", 0},
        {"%%%s=%s\n", 0},
        {"%s x=%s\n", 0},
        {"%s=%s%", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        ResetErr();
        EXPECT_EQ(KLIBCFileCheckFormat(c.format), c.result) << (c.format ? c.format : "NULL");
        EXPECT_EQ(KLIBCErrGet(), c.result ? kUntouched : ERR_BAD_FORMAT);
    }
}

TEST(FileEnumDir, TypesAndPatterns)
{
    const std::string dir = "/var/enumtest";
    harness::WriteFile(dir + "/file1", "");
    harness::WriteFile(dir + "/file2", "");
    harness::WriteFile(dir + "/dir1/x", "");
    harness::WriteFile(dir + "/#file", "");
    // The target is relative to the directory holding the link, so linkdir resolves to dir1 and is
    // listed as a directory. The other link has no target and appears in none of the expected
    // lists, not even with flags 0.
    ASSERT_EQ(symlink("dir1", (dir + "/linkdir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    struct Case {
        const char *pattern;
        // 0x40 selects directories, 0x80 regular files, and neither bit gives both. 0x444 adds the
        // 0x400 and 0x4 matching bits to 0x40: "linkdir" ends with DIR once upper-cased, while
        // "dir1" does not.
        int flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0x40, {"dir1", "linkdir"}},
        {nullptr, 0x80, {"#file", "file1", "file2"}},
        {nullptr, 0, {"#file", "dir1", "file1", "file2", "linkdir"}},
        {"file", 0x80, {"file1", "file2"}}, // '#' names never match a pattern
        {"DIR", 0x444, {"linkdir"}},        // upper-cased comparison, name ends with it
    };
    for (const auto &c : cases) {
        List l;
        KLIBCSzListPush(&l.p, "before");
        int n = KLIBCFileEnumDir(dir.c_str(), c.pattern, &l.p, c.flags);
        // The result is the length of the whole list, including the entry pushed beforehand, hence
        // the extra one.
        EXPECT_EQ(n, int(c.names.size()) + 1);
        auto names = Items(l.p);
        names.erase(names.begin());
        // Directory order is not specified, so names are sorted before comparing. The expected
        // lists must be written in byte order, with "#file" ahead of the letters.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.flags;
    }
    List l;
    EXPECT_EQ(KLIBCFileEnumDir("/var/none", nullptr, &l.p, 0), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileEnumDir(dir.c_str(), nullptr, &l.p, -1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileIsRegularCheckDir, Table)
{
    harness::WriteFile("/var/t/reg", "");
    ASSERT_EQ(symlink("/var/t/reg", "/var/t/link"), 0);
    ResetErr();
    EXPECT_EQ(KLIBCFileIsRegular("/var/t/reg"), 1);
    // Links are followed: a link to a regular file counts as one.
    EXPECT_EQ(KLIBCFileIsRegular("/var/t/link"), 1);
    EXPECT_EQ(KLIBCFileIsRegular("/var/t"), 0);
    EXPECT_EQ(KLIBCFileIsRegular("/var/t/none"), 0);
    EXPECT_EQ(KLIBCFileIsRegular(nullptr), 0);
    EXPECT_EQ(KLIBCFileCheckDir("/var/t"), 1);
    EXPECT_EQ(KLIBCFileCheckDir("/var/t/reg"), 0);
    // None of the calls above may set a code, not even for a null or missing path; a plain "no" is
    // not an error.
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
    // The root, an empty path and a relative path are refused as bad parameters, unlike a valid
    // path that is simply not a directory.
    for (const char *bad : {"/", "", "var/t"}) {
        ResetErr();
        EXPECT_EQ(KLIBCFileCheckDir(bad), 0) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << bad;
    }
    // The line number comes from the error state, which still describes the last pass of the loop,
    // "var/t". It has to be read before another call replaces it.
    std::string expected = " Parameters error. [0x0D00 file_check_dir:" +
                           std::to_string(KLIBCErrGetLine()) + "]";
    auto lines = harness::SyslogLines();
    // This must stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this prefix.
    EXPECT_EQ(lines.back().rfind("file_check_dir:", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(expected), std::string::npos) << lines.back();
}
