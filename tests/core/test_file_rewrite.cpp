// Key=value rewriters: the output byte for byte, owner and mode kept, no
// temporary file left behind, and crash safety under SIGKILL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file_test_helpers.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"

namespace {

// RunTable stores this code just before a call. Reading it back afterwards shows that the call did
// not write to the error record, which a plain success code might hide.
constexpr unsigned kUntouched = 0x7F00; // a code no function here sets
// RunTable compares the whole listing of this directory, so anything besides test.conf lying here
// makes its cases fail.
const std::string kDir = "/etc/kvrw";
const std::string kFile = kDir + "/test.conf";
const char *const kMissing = nullptr; // "before" of a missing file, "after" of one not created

using filetest::DirNames;
using filetest::Hash;

// One row of a table. The text pointers are borrowed, so a row built from a std::string needs that
// string to outlive RunTable. Being C strings, they also cannot carry a NUL byte;
// KeyLinesFoundAcrossReads covers that input with std::string.
struct Case {
    const char *name;
    const char *before; // kMissing: no file
    std::function<int(const char *)> call;
    int result;
    unsigned err; // kUntouched: the call left the error record alone
    const char *after; // kMissing: no file afterwards
};

// Each case runs on a fresh file in an otherwise empty directory; afterwards
// only the target may be there (no temporary file, on success or failure).
void RunTable(const std::vector<Case> &cases)
{
    // The checks in this loop are EXPECT, not ASSERT, so a failing case is reported under its name
    // and the following cases still run.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing-file case writes no target of its own, so this write and unlink are what give
        // it an existing but empty directory.
        harness::WriteFile(kDir + "/placeholder", "");
        unlink((kDir + "/placeholder").c_str());
        // Drops what the previous case left. The result is ignored because the first case, or one
        // after a missing-file case, may have nothing to remove.
        unlink(kFile.c_str());
        // This compares pointers, not text: "" is an existing empty file, while kMissing means
        // that no file is written.
        if (c.before != kMissing) harness::WriteFile(kFile, c.before);
        // Set after the file setup and right before the call, so that nothing in the setup can
        // overwrite the marker.
        KLIBCErrSetCode(kUntouched);
        EXPECT_EQ(c.call(kFile.c_str()), c.result);
        EXPECT_EQ(KLIBCErrGet(), c.err);
        if (c.after == kMissing) {
            EXPECT_FALSE(harness::Exists(kFile));
            EXPECT_EQ(DirNames(kDir), std::set<std::string>{});
        } else {
            EXPECT_EQ(harness::ReadFile(kFile), c.after);
            EXPECT_EQ(DirNames(kDir), std::set<std::string>{"test.conf"});
        }
    }
}

// Makes one line of more than 100000 bytes ("big=", the letters and the newline), to show that a
// line of that size is copied whole.
const std::string kLong(100000, 'L');

} // namespace

TEST(FileSetKeyValue, Table)
{
    // Returns a call with its arguments bound by copy. Only the pointers are copied, which is
    // enough for the string literals used below. A null format selects the function's own default,
    // which the rows show as key, '=', value and LF.
    auto set = [](const char *key, const char *value, const char *format = nullptr) {
        return [=](const char *f) { return KLIBCFileSetKeyValue(f, key, value, format); };
    };
    // Both strings must stay alive until RunTable returns, because the rows below keep their
    // c_str() pointers.
    const std::string longBefore = "big=" + kLong + "\n";
    const std::string longAfter = longBefore + "k=v\n";
    // The result is 1 for success, not a count: the row with two lines of "a" changes both and
    // still expects 1. With the default format the text before '=' stays as it was, so "  key =
    // old" becomes "  key =new". A rewritten line ends in LF even if it had CRLF, while untouched
    // lines keep their ending. Rejected parameters must leave the content as it was.
    RunTable({
        {"missing file", kMissing, set("k", "v"), 1, kUntouched, "k=v\n"},
        {"empty file", "", set("k", "v"), 1, kUntouched, "k=v\n"},
        {"later lines of the key go", "a=1\nb=2\na=3\n", set("a", "9"), 1, kUntouched, "a=9\nb=2\n"},
        {"append after a last line without newline", "b=2", set("c", "3"), 1, kUntouched,
         "b=2\nc=3\n"},
        {"raw key text kept", "  key = old\n", set("key", "new"), 1, kUntouched, "  key =new\n"},
        {"comments stay", "#k=1\n;k=2\nk=3\n", set("k", "4"), 1, kUntouched, "#k=1\n;k=2\nk=4\n"},
        {"quoted format", "k=\"old\"\n", set("k", "new", "%s=\"%s\"\n"), 1, kUntouched, "k=\"new\"\n"},
        {"key alone", "x=1\nk\ny=2\n", set("k", "v"), 1, kUntouched, "x=1\nk=v\ny=2\n"},
        {"key alone with blanks", "k  \r\n", set("k", "v"), 1, kUntouched, "k=v\n"},
        {"leading '='", "=a=b\n", set("a", "c"), 1, kUntouched, "=a=c\n"},
        {"CRLF line", "k=1\r\nj=2\r\n", set("k", "2"), 1, kUntouched, "k=2\nj=2\r\n"},
        {"quotes in the value kept", "", set("k", "\"q\""), 1, kUntouched, "k=\"q\"\n"},
        {"empty value", "k=1\n", set("k", ""), 1, kUntouched, "k=\n"},
        {"long line", longBefore.c_str(), set("k", "v"), 1, kUntouched, longAfter.c_str()},
        {"LF in key", "a=1\n", set("k\nx", "v"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"LF in value", "a=1\n", set("a", "v\nb=2"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"CR in value", "a=1\n", set("a", "v\r"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"empty key", "\na=1\n", set("", "v"), -1, ERR_BAD_PARAMETERS, "\na=1\n"},
        {"format without '='", "a=1\n", set("a", "2", "%s:%s\n"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"format with %d", "a=1\n", set("a", "2", "%s=%d\n"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"NULL value", "a=1\n", set("a", nullptr), -1, ERR_BAD_PARAMETERS, "a=1\n"},
    });
}

// The key's lines are found wherever the reads of the file cut it (the content
// shifted byte by byte over one period), among lines that hold the key's text
// without being its lines, and after NUL bytes.
TEST(FileSetKeyValue, KeyLinesFoundAcrossReads)
{
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal would end at "x". In these four
    // lines the key's text stands in a value, in a longer name, after another word and in a
    // comment, so none of them may be changed.
    const std::string kept = "x\0=the_key\n"s + "the_key_b=3\n" + "a the_key=5\n" + "#the_key=7\n";
    // The two added lines do belong to the key, one of them with the name in quotes. As later
    // lines of the key they must vanish, so each period of 68 bytes shrinks to the 46 bytes of
    // kept.
    const std::string period = kept + "the_key=2\n" + "\"the_key\"=4\n";
    // There are 68 shifts, 0 to 67. Wherever a read boundary falls inside the repeated part, each
    // byte of the period is moved onto it once, so no buffer size has to be known here.
    for (size_t shift = 0; shift < period.size(); ++shift) {
        SCOPED_TRACE(shift);
        // The padding line is a comment, or an empty line at shift 0, so it cannot count as a line
        // of the key. The line after it is the first of the key: it is the one rewritten, and it
        // keeps the blank before '='.
        std::string before = std::string(shift, '#') + "\nthe_key = 1\n";
        std::string after = std::string(shift, '#') + "\nthe_key =9\n";
        // The size of before controls the loop, and both strings grow in step: one whole period in
        // the input for one kept part in the expected text.
        while (before.size() < 150000) {
            before += period;
            after += kept;
        }
        // Ends the file with a line of the key that has no newline. It must go too, so the
        // expected text ends with the newline of the last kept line.
        before += "the_key=6";
        harness::WriteFile(kFile, before);
        // ASSERT stops at the first failing shift, so one fault does not print dozens of
        // differences between texts of this size.
        ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "the_key", "9", nullptr), 1);
        ASSERT_EQ(harness::ReadFile(kFile), after);
    }
    unlink(kFile.c_str());
}

TEST(FileSetKeys, Table)
{
    // Both hashes lose the keys found in the file; the appended ones stay.
    auto check = [](const char *f, Hash &set, Hash *del, const char *format = nullptr) {
        return KLIBCFileSetKeys(f, set.p, del ? del->p : nullptr, format);
    };
    // The result counts changes: one line replaced and one appended give 2. A found key leaves its
    // hash, so a later line of the same key no longer matches: deleting "a" from "a=1, b=2, a=3"
    // keeps a=3. KLIBCFileSetKeyValue, by contrast, drops later lines. A replaced line is also
    // built from the hash's key, so ` "x" = 2` becomes "x=5" without blanks or quotes.
    RunTable({
        {"replace x, append y", "x=1\n",
         [&](const char *f) {
             // The hash is built inside the call because the function removes entries from it, and
             // it is looked at before it goes out of scope. What remains afterwards tells a caller
             // which keys were appended.
             Hash set{{"x", "9"}, {"y", "8"}};
             int r = check(f, set, nullptr);
             EXPECT_EQ(KLIBCSzHashGetValue(set.p, "x"), nullptr);
             EXPECT_STREQ(KLIBCSzHashGetValue(set.p, "y"), "8");
             return r;
         },
         2, kUntouched, "x=9\ny=8\n"},
        {"delete the first line of a key only", "a=1\nb=2\na=3\n",
         [&](const char *f) {
             Hash set, del{{"a", ""}};
             int r = check(f, set, &del);
             EXPECT_EQ(KLIBCSzHashGetValue(del.p, "a"), nullptr);
             return r;
         },
         1, kUntouched, "b=2\na=3\n"},
        {"set the first line of a key only", "x=1\nx=2\n",
         [&](const char *f) {
             Hash set{{"x", "9"}};
             return check(f, set, nullptr);
         },
         1, kUntouched, "x=9\nx=2\n"},
        {"trimmed key, blanks before a comment", "  # x=1\n \"x\" = 2\n\n",
         [&](const char *f) {
             Hash set{{"x", "5"}};
             return check(f, set, nullptr);
         },
         1, kUntouched, "  # x=1\nx=5\n\n"},
        {"append after a last line without newline", "b=2",
         [&](const char *f) {
             // The entry with the empty key adds neither a line nor a count, hence the result 1
             // for two entries.
             Hash set{{"c", "3"}, {"", "empty keys are not appended"}};
             return check(f, set, nullptr);
         },
         1, kUntouched, "b=2\nc=3\n"},
        {"quoted format", "k=1\n",
         [&](const char *f) {
             Hash set{{"k", "v"}};
             return check(f, set, nullptr, "%s=\"%s\"\n");
         },
         1, kUntouched, "k=\"v\"\n"},
        {"nothing to do", "k=1\n",
         [&](const char *f) {
             // With nothing asked for, 0 comes back and the error record stays untouched, unlike
             // KLIBCFileRemoveKey, which reports an absent key as ERR_NOT_FOUND.
             Hash set;
             return check(f, set, nullptr);
         },
         0, kUntouched, "k=1\n"},
        {"missing file", kMissing,
         [&](const char *f) {
             Hash set{{"k", "v"}};
             return check(f, set, nullptr);
         },
         1, kUntouched, "k=v\n"},
        {"LF in a value", "k=1\n",
         [&](const char *f) {
             Hash set{{"k", "v\nx=1"}};
             return check(f, set, nullptr);
         },
         -1, ERR_BAD_PARAMETERS, "k=1\n"},
        {"bad format", "k=1\n",
         [&](const char *f) {
             Hash set{{"k", "v"}};
             return check(f, set, nullptr, "%s %s\n");
         },
         -1, ERR_BAD_PARAMETERS, "k=1\n"},
    });
    // A missing file becomes one of mode 0644, whatever the file-creation mask.
    unlink(kFile.c_str());
    struct stat st{};
    Hash set{{"k", "v"}};
    // A mask of 0 lets the mode chosen by the code show through. Under the common mask 022 a file
    // created with 0666 would come out as 0644 as well and hide the difference.
    mode_t old = umask(0);
    EXPECT_EQ(KLIBCFileSetKeys(kFile.c_str(), set.p, nullptr, nullptr), 1);
    // The mask belongs to the whole process, so it is put back before an ASSERT can leave the
    // test.
    umask(old);
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileRemoveKey, Table)
{
    auto rm = [](const char *key) { return [=](const char *f) { return KLIBCFileRemoveKey(f, key); }; };
    // Here the result is the number of lines removed, and " a = 3" counts as a line of "a" despite
    // its blanks. An absent key gives 0 together with ERR_NOT_FOUND. A missing file is an error
    // and is not created, unlike in the setters.
    RunTable({
        {"every line of the key", "a=1\nb=2\n a = 3\n", rm("a"), 2, kUntouched, "b=2\n"},
        {"key alone and comments", "#a=1\na\n", rm("a"), 1, kUntouched, "#a=1\n"},
        {"absent key", "b=2\n", rm("a"), 0, ERR_NOT_FOUND, "b=2\n"},
        {"missing file", kMissing, rm("a"), -1, ERR_OPEN_FAILED, kMissing},
        {"empty key", "\n=1\n", rm(""), -1, ERR_BAD_PARAMETERS, "\n=1\n"},
    });
}

TEST(FileRemoveKey, AbsentKeyLeavesTheFileAlone)
{
    harness::WriteFile(kFile, "b=2\n");
    // A time far in the past, so that any write to the file would visibly move it. It has to be
    // applied after WriteFile, which would otherwise set the current time again.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kFile.c_str(), old, 0), 0);
    struct stat before{}, after{};
    ASSERT_EQ(stat(kFile.c_str(), &before), 0);
    EXPECT_EQ(KLIBCFileRemoveKey(kFile.c_str(), "a"), 0);
    ASSERT_EQ(stat(kFile.c_str(), &after), 0);
    // The same inode rules out a new file renamed over the target; the old time checked next rules
    // out a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
}

TEST(FileAddLine, Table)
{
    auto add = [](const char *pattern, int flags) {
        return [=](const char *f) { return KLIBCFileAddLine(f, pattern, "new", flags); };
    };
    // Without a pattern, flags 0 puts the line at the top and 0x200 at the end. With one, 0 means
    // before the first match, 0x200 after it, 0x1 before the last match and 0x201 after it. A last
    // line without newline gets one before the new line follows, so "a\nb" becomes "a\nb\nnew\n".
    // A pattern that matches nothing adds no line and gives 0.
    RunTable({
        {"missing file", kMissing, add(nullptr, 0), 1, kUntouched, "new\n"},
        {"missing file, append", kMissing, add(nullptr, 0x200), 1, kUntouched, "new\n"},
        {"top", "a\nb\n", add(nullptr, 0), 1, kUntouched, "new\na\nb\n"},
        {"empty file, top", "", add(nullptr, 0), 1, kUntouched, "new\n"},
        {"append", "a\nb\n", add(nullptr, 0x200), 1, kUntouched, "a\nb\nnew\n"},
        {"append after a last line without newline", "a\nb", add(nullptr, 0x200), 1, kUntouched,
         "a\nb\nnew\n"},
        {"empty file, append", "", add(nullptr, 0x200), 1, kUntouched, "new\n"},
        {"before the first match", "x1\ny\nx2\n", add("x", 0), 1, kUntouched, "new\nx1\ny\nx2\n"},
        {"after the first match", "x1\ny\nx2\n", add("x", 0x200), 1, kUntouched, "x1\nnew\ny\nx2\n"},
        {"after the last match", "x1\ny\nx2\n", add("x", 0x201), 1, kUntouched, "x1\ny\nx2\nnew\n"},
        {"before the last match", "x1\ny\nx2\n", add("x", 0x1), 1, kUntouched, "x1\ny\nnew\nx2\n"},
        {"after a last match without newline", "x1\nx2", add("x", 0x201), 1, kUntouched,
         "x1\nx2\nnew\n"},
        {"pattern rules", "ab\nBA\n", add("a", 0x404), 1, kUntouched, "ab\nnew\nBA\n"},
        {"no match", "a\n", add("zz", 0), 0, ERR_NOT_FOUND, "a\n"},
        {"negative flags", "a\n", add(nullptr, -1), -1, ERR_BAD_PARAMETERS, "a\n"},
    });
}

TEST(FileSetLine, Table)
{
    // A null line asks for the matching line to be deleted instead of replaced.
    auto setl = [](const char *pattern, const char *line, int flags) {
        return [=](const char *f) { return KLIBCFileSetLine(f, pattern, line, flags); };
    };
    // The pattern may match anywhere in a line, but with 0x2 only at its start: "a" then skips
    // "ba" and takes "ab". A missing file is created although nothing could match, and without a
    // line it is left empty, still with result 1. A replaced last line gains the newline it
    // lacked.
    RunTable({
        {"replace", "a\nb\nc\n", setl("b", "B", 0), 1, kUntouched, "a\nB\nc\n"},
        {"delete", "a\nb\nc\n", setl("b", nullptr, 0), 1, kUntouched, "a\nc\n"},
        {"first match only", "x1\nx2\n", setl("x", "X", 0), 1, kUntouched, "X\nx2\n"},
        {"last match", "x1\nx2\n", setl("x", "X", 0x1), 1, kUntouched, "x1\nX\n"},
        {"start of line", "ba\nab\n", setl("a", "N", 0x2), 1, kUntouched, "ba\nN\n"},
        {"last line without newline", "a\nb", setl("b", "B", 0), 1, kUntouched, "a\nB\n"},
        {"comments do not match", "#b\nb\n", setl("b", "B", 0), 1, kUntouched, "#b\nB\n"},
        {"missing file", kMissing, setl("b", "new", 0), 1, kUntouched, "new\n"},
        {"missing file, no line", kMissing, setl("b", nullptr, 0), 1, kUntouched, ""},
        {"no match", "a\n", setl("zz", "x", 0), 0, ERR_NOT_FOUND, "a\n"},
        {"NULL pattern", "a\n", setl(nullptr, "x", 0), -1, ERR_BAD_PARAMETERS, "a\n"},
    });
}

TEST(FileRemoveLine, Table)
{
    auto rm = [](const char *line) { return [=](const char *f) { return KLIBCFileRemoveLine(f, line); }; };
    // Lines are compared whole and as they are: of "a", " a", "a", "ab" and "a" three go,
    // including the last one without newline. A CR counts as part of the line, so "a\r\n" is not
    // the line "a".
    RunTable({
        {"whole lines only", "a\n a\na\nab\na", rm("a"), 3, kUntouched, " a\nab\n"},
        {"comments too", "#x\nx\n", rm("#x"), 1, kUntouched, "x\n"},
        {"no trimming", "a\r\n", rm("a"), 0, ERR_NOT_FOUND, "a\r\n"},
        {"missing file", kMissing, rm("a"), -1, ERR_OPEN_FAILED, kMissing},
    });
}

TEST(FileReplaceSubStr, Table)
{
    auto rep = [](const char *from, const char *to) {
        return [=](const char *f) { return KLIBCFileReplaceSubStr(f, from, to); };
    };
    // The result counts replacements, not lines. The scan goes on behind each hit, so "aaaa" holds
    // "aa" twice, not three times. A last line without newline stays without one, unlike in the
    // line setters.
    RunTable({
        {"no overlap", "aaaa\n", rep("aa", "b"), 2, kUntouched, "bb\n"},
        {"every line", "a-a\nb\na", rep("a", "xyz"), 3, kUntouched, "xyz-xyz\nb\nxyz"},
        {"to nothing", "k=old\n", rep("old", ""), 1, kUntouched, "k=\n"},
        {"not found", "x\n", rep("a", "b"), 0, ERR_NOT_FOUND, "x\n"},
        {"missing file", kMissing, rep("a", "b"), -1, ERR_OPEN_FAILED, kMissing},
        {"empty old text", "x\n", rep("", "b"), -1, ERR_BAD_PARAMETERS, "x\n"},
    });
}

TEST(FileRewrite, DirectoryTarget)
{
    // The target itself is a directory. The file inside it shows that the failed calls neither add
    // nor remove entries there.
    const std::string sub = "/etc/kvrw_dir/sub";
    harness::WriteFile(sub + "/x", "");
    EXPECT_EQ(KLIBCFileSetKeyValue(sub.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileRemoveKey(sub.c_str(), "k"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileAddLine(sub.c_str(), nullptr, "x", 0x200), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(DirNames(sub), std::set<std::string>{"x"});
}

// Owner, group and every mode bit (set-id and sticky included) survive each
// rewriter, in place or through a temporary file.
TEST(FileRewrite, OwnerAndModeSurvive)
{
    const char *f = kFile.c_str();
    // The hashes are built inside the lambdas, so each call gets a full one of its own even where
    // the function takes entries out of it.
    std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"SetKeyValue", [&] { return KLIBCFileSetKeyValue(f, "a", "2", nullptr); }},
        {"SetKeys", [&] { Hash h{{"a", "2"}, {"n", "1"}}; return KLIBCFileSetKeys(f, h.p, nullptr, nullptr); }},
        {"RemoveKey", [&] { return KLIBCFileRemoveKey(f, "a"); }},
        {"AddLine top", [&] { return KLIBCFileAddLine(f, nullptr, "x=1", 0); }},
        {"AddLine append", [&] { return KLIBCFileAddLine(f, nullptr, "x=1", 0x200); }},
        {"SetLine", [&] { return KLIBCFileSetLine(f, "a=", "a=3", 0); }},
        {"RemoveLine", [&] { return KLIBCFileRemoveLine(f, "a=1"); }},
        {"ReplaceSubStr", [&] { return KLIBCFileReplaceSubStr(f, "1", "2"); }},
        {"SetSection", [&] { Hash h{{"k", "2"}}; return KLIBCFileSetSection(f, "s", nullptr, h.p, nullptr); }},
        {"RemoveSection", [&] { return KLIBCFileRemoveSection(f, "s"); }},
        {"SetSectionValue", [&] { return KLIBCFileSetSectionValue(f, "s", "k", "3", "%s=%s\n"); }},
        {"AddSection", [&] { Hash h{{"k", "1"}}; return KLIBCFileAddSection(f, "t", h.p, nullptr); }},
    };
    // Chosen so that each call has something to change: a=1 for the key and line functions,
    // section [s] with k=1 for the section functions, while section "t" is absent and can be
    // added.
    const std::string before = "a=1\n[s]\nk=1\n";
    for (auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        // The file is written anew for each call, so one rewriter's result cannot affect the next.
        // Owner and group differ from each other, so swapping them would be noticed.
        harness::WriteFile(kFile, before, 07755, 1234, 5678);
        EXPECT_GE(call(), 0); // SetSectionValue answers 0, the others 1 or a count
        struct stat st{};
        ASSERT_EQ(stat(f, &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        // On Linux a change of owner can clear the set-id bits of an executable file, so a
        // rewriter that sets the mode before the owner would lose them here.
        EXPECT_EQ(st.st_mode & 07777, 07755u);
        // Without a real change the checks above would pass even for a function that did nothing.
        EXPECT_NE(harness::ReadFile(kFile), before);
        EXPECT_EQ(DirNames(kDir), std::set<std::string>{"test.conf"});
    }
}

// A file named like a temporary file but not one of ours is never removed.
TEST(FileRewrite, ForeignFilesBesideTheTargetStay)
{
    // Each name begins with the target's name and a dot; one ends in six letters and digits, as
    // mkstemp would make it. Cleaning up by the look of the name alone would therefore delete one
    // of them.
    const std::vector<std::string> others = {"test.conf.backup", "test.conf.XXXXXX", "test.conf.aB3xY9",
                                             "test.conf.1"};
    for (const auto &o : others) harness::WriteFile(kDir + "/" + o, "keep");
    harness::WriteFile(kFile, "a=1\n");
    ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "a", "2", nullptr), 1);
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert("test.conf");
    EXPECT_EQ(DirNames(kDir), expected);
}

// The temporary file of a rewrite still running in another process is not a
// leftover: a rewrite meanwhile keeps it, and the other rewrite completes.
TEST(FileRewrite, RunningRewriteKeepsItsTemporaryFile)
{
    // A folder of its own, so that no other test's files are in the way.
    const std::string kDir = "/etc/kvrun";
    // These two names hide the file-level constants, so the rest of the test works in its own
    // directory.
    const std::string kFile = kDir + "/test.conf";
    harness::WriteFile(kFile, "gen=0\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child rewrites without end and leaves only on a failed rewrite. _exit keeps it from
    // running the parent's exit handlers and the remaining tests, and status 3 can be told apart
    // from death by a signal.
    if (pid == 0) {
        for (long n = 1;; ++n)
            if (KLIBCFileSetKeyValue(kFile.c_str(), "gen", std::to_string(n).c_str(), nullptr) != 1) _exit(3);
    }
    // Stopped once its temporary file holds the data (so past its creation).
    auto stoppedInRewrite = [&](const std::set<std::string> &names) {
        struct stat st{};
        for (const auto &n : names)
            if (n != "test.conf" && stat((kDir + "/" + n).c_str(), &st) == 0 && st.st_size > 0) return true;
        return false;
    };
    std::set<std::string> names;
    // Each round lets the child run for about 200 microseconds and freezes it again, until a stop
    // happens to fall inside a rewrite. The limit of 2000 rounds keeps the test from hanging.
    for (int i = 0; i < 2000 && !stoppedInRewrite(names); ++i) {
        kill(pid, SIGCONT);
        usleep(200);
        kill(pid, SIGSTOP);
        siginfo_t info{};
        // kill only sends the signal. Waiting for the stop to take effect ensures that the child
        // changes nothing while the directory is listed.
        waitid(P_PID, pid, &info, WSTOPPED);
        names = DirNames(kDir);
    }
    ASSERT_TRUE(stoppedInRewrite(names)) << "never stopped inside a rewrite";
    // Rewrites the same target while the child is frozen in the middle of its own rewrite.
    EXPECT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "other", "1", nullptr), 1);
    EXPECT_EQ(DirNames(kDir), names); // the stopped rewrite's file is still there
    kill(pid, SIGCONT);
    // Time for the resumed rewrite to finish. Had its temporary file been taken away, the child
    // would fail and exit with 3, and the status below would show no signal.
    usleep(20000);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the stopped rewrite failed";
}

// What a killed rewrite left goes with the next rewrite of the target, also
// one that finds nothing to change (a step run again after its work is done).
TEST(FileRewrite, RewriteWithoutChangeClearsLeftovers)
{
    const std::string kDir = "/etc/kvleft";
    const std::string kFile = kDir + "/test.conf";
    harness::WriteFile(kFile, "gen=0\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (long n = 1;; ++n)
            if (KLIBCFileSetKeyValue(kFile.c_str(), "gen", std::to_string(n).c_str(), nullptr) != 1) _exit(3);
    }
    // Killed once its temporary file holds data.
    auto leftover = [&] {
        struct stat st{};
        for (const auto &n : DirNames(kDir))
            if (n != "test.conf" && stat((kDir + "/" + n).c_str(), &st) == 0 && st.st_size > 0) return true;
        return false;
    };
    // The same run and freeze steps as in the test above, but the directory is read anew on each
    // check.
    for (int i = 0; i < 2000 && !leftover(); ++i) {
        kill(pid, SIGCONT);
        usleep(200);
        kill(pid, SIGSTOP);
        siginfo_t info{};
        waitid(P_PID, pid, &info, WSTOPPED);
    }
    // SIGKILL also ends a stopped process, so the child gets no chance to finish the rewrite or
    // clean up.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checked again after the child's death, because only a file that is still there now is a
    // leftover for the next call to clear.
    ASSERT_TRUE(leftover()) << "never stopped inside a rewrite";
    // How many generations the child completed is unknown, so the text found now is the reference
    // for "nothing changed".
    const std::string text = harness::ReadFile(kFile);
    EXPECT_EQ(KLIBCFileRemoveKey(kFile.c_str(), "absent"), 0);
    EXPECT_EQ(DirNames(kDir), std::set<std::string>{"test.conf"});
    EXPECT_EQ(harness::ReadFile(kFile), text);
}

TEST(FileTempHelpers, TempFileOpenAndTmpName)
{
    // This must be a writable array: the X characters are replaced in place, and the name is then
    // used to read the file back.
    char tmpl[] = "/tmp/kvtestXXXXXX";
    FILE *fp = KLIBCFileTempFileOpen(tmpl);
    ASSERT_NE(fp, nullptr);
    EXPECT_STRNE(tmpl, "/tmp/kvtestXXXXXX");
    fputs("x", fp);
    fclose(fp);
    EXPECT_EQ(harness::ReadFile(tmpl), "x");
    struct stat st{};
    ASSERT_EQ(stat(tmpl, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char bad[] = "/tmp/no-template";
    EXPECT_EQ(KLIBCFileTempFileOpen(bad), nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);

    // The expected names are prefix, process id, '-' and a counter. The numbers 0 to 3 hold only
    // if nothing in this process has called KLIBCFileTmpName before.
    const std::string pid = std::to_string(getpid());
    char name[64];
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x", name, sizeof name), 0);
    EXPECT_EQ(std::string(name), "/tmp/x" + pid + "-0");
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x", name, sizeof name), 0);
    EXPECT_EQ(std::string(name), "/tmp/x" + pid + "-1");
    // With process id 1234 this is 6 + 4 + 3 = 13, for the 12 characters of "/tmp/x1234-2" and the
    // NUL. One byte less must be refused, yet the refused call still uses up number 2.
    int exact = int(strlen("/tmp/x") + pid.size() + 3); // "-2" and the NUL
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x", name, exact - 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KLIBCFileTmpName("/tmp/x", name, exact + 1), 0); // the counter moved on
    EXPECT_EQ(std::string(name), "/tmp/x" + pid + "-3");
}

TEST(FileSmallWrappers, TouchTruncateRemove)
{
    // A folder of its own, so that no other test's files are in the way.
    const std::string kDir = "/etc/kvsmall";
    const std::string kFile = kDir + "/test.conf";
    const std::string f = kDir + "/touched";
    // The directory must exist before the first touch, and the ASSERT fails if an earlier run left
    // it behind.
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    EXPECT_EQ(KLIBCFileTouch(f.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(f), "");
    EXPECT_TRUE(harness::Exists(f));
    harness::WriteFile(f, "data");
    EXPECT_EQ(KLIBCFileTouch(f.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(f), "data"); // a regular file is left alone
    KLIBCFileTruncate(f.c_str());
    EXPECT_TRUE(harness::Exists(f));
    EXPECT_EQ(harness::ReadFile(f), "");
    EXPECT_EQ(KLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_TRUE(harness::SyslogContains("file_touch:"));
    // The parent directory does not exist, so the file cannot be created; the log entry must carry
    // the path and errno.
    EXPECT_EQ(KLIBCFileTouch("/none/x"), -1);
    EXPECT_TRUE(harness::SyslogContains("file exist: /none/x, errno="));
    EXPECT_EQ(KLIBCFileRename(f.c_str(), (f + "2").c_str()), 0);
    // This must come before the directory is removed, which works only once it is empty.
    EXPECT_EQ(KLIBCFileUnlink((f + "2").c_str()), 0);
    EXPECT_FALSE(harness::Exists(f + "2"));
    EXPECT_EQ(KLIBCFileRemove(kDir.c_str()), 0); // an empty directory
    EXPECT_FALSE(harness::Exists(kDir));
}

// A child rewrites the file in a loop and is killed at random moments: the
// file is always exactly one complete version, and once the next rewrite
// succeeds no temporary file is left.
TEST(FileRewrite, SurvivesSigkillAtAnyMoment)
{
    // A folder of its own, so that no other test's files are in the way.
    const std::string kDir = "/etc/kvcrash";
    const std::string kFile = kDir + "/test.conf";
    // 300 lines give the rewrite something to write, and with "gen" as the last line a text cut
    // short cannot equal a complete version.
    std::string body;
    for (int i = 0; i < 300; ++i) body += "key" + std::to_string(i) + "=value of line " + std::to_string(i) + "\n";
    // Builds the whole expected file for generation n. Replacing the value leaves the line in its
    // place, so files can be compared byte for byte.
    auto version = [&](long n) { return body + "gen=" + std::to_string(n) + "\n"; };
    harness::WriteFile(kFile, version(0));

    // The fixed seed repeats the same delays in each run; where in a rewrite a kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    int kills = 0, leftovers = 0;
    long last = 0;
    auto start = std::chrono::steady_clock::now();
    while (kills < 200) {
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(started[0]);
            for (long n = last + 1;; ++n) {
                // The child counts on from its own copy of last, so the parent has to learn the
                // generation reached from the file.
                if (KLIBCFileSetKeyValue(kFile.c_str(), "gen", std::to_string(n).c_str(), nullptr) != 1)
                    _exit(3);
                if (started[1] >= 0) {
                    close(started[1]);  // the first rewrite is done: the kills now land mid-loop
                    started[1] = -1;
                }
            }
        }
        // The parent must close its copy of the write end, or the read below would wait forever
        // for the end of file.
        close(started[1]);
        char c;
        // A child that fails its first rewrite closes the pipe by exiting, so this read returns 0
        // then too; the status check after the kill tells the two apart.
        ASSERT_EQ(read(started[0], &c, 1), 0);  // EOF once the child's first rewrite is through
        close(started[0]);
        usleep(std::uniform_int_distribution<unsigned>(0, 1500)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child's rewrite failed";
        ++kills;

        std::string text = harness::ReadFile(kFile);
        size_t at = text.rfind("gen=");
        ASSERT_NE(at, std::string::npos);
        long n = std::stol(text.substr(at + 4));
        // The number is taken from the file and the full text rebuilt from it, so a truncated or
        // mixed file fails whichever generation the kill hit.
        ASSERT_EQ(text, version(n)) << "after kill " << kills;
        // A lower number would mean that a completed rewrite had been undone.
        ASSERT_GE(n, last);
        last = n;
        if (DirNames(kDir).size() > 1) ++leftovers;

        // The parent writes the generation after the one found, and the next child goes on from
        // there: if 57 was found, this writes 58 and the child starts with 59.
        ASSERT_EQ(KLIBCFileSetKeyValue(kFile.c_str(), "gen", std::to_string(++last).c_str(), nullptr), 1);
        ASSERT_EQ(DirNames(kDir), std::set<std::string>{"test.conf"}) << "after kill " << kills;
        ASSERT_EQ(harness::ReadFile(kFile), version(last));
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The kills must have hit rewrites in progress, or the test proves nothing.
    EXPECT_GT(leftovers, 0);
    RecordProperty("kills", kills);
    RecordProperty("leftovers", leftovers);
    std::printf("%d kills, %d left a temporary file, %.1f s\n", kills, leftovers, seconds);
}
