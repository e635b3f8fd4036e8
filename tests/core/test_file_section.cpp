// Section files: header recognition, reading sections, and the writers
// (append in place, rewrite of every occurrence) byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

// RunTable stores this code just before each call, so a row that expects it back shows the call
// never set an error, even where the result is -1.
constexpr unsigned kUntouched = 0x7F00;
const std::string kDir = "/etc/sect";
const std::string kFile = kDir + "/test.conf";
// RunTable compares Case::before with this by pointer, which is how "no file at all" stays apart
// from "", an empty file.
const char *const kMissing = nullptr;

// Owns one library hash and frees it on scope exit. The copy constructor is the implicit one, so
// pass it by reference: a copy would hold the same handle and free it a second time. The library
// calls take the address of p, so read p afresh after each of them instead of keeping an earlier
// value.
struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(0);
    explicit Hash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
    {
        for (auto &kv : pairs) KLIBCSzHashSetValue(&p, kv.first, kv.second);
    }
    ~Hash() { KLIBCSzHashFree(p); }
    std::string Get(const char *key) const
    {
        // A null result can't be turned into a std::string, so a missing key becomes a visible
        // marker that EXPECT_EQ can print.
        const char *v = KLIBCSzHashGetValue(p, key);
        return v ? v : "<absent>";
    }
};

// What KLIBCSzHash2File writes for the hash (its pairs in slot order).
std::string Section(const char *name, const Hash &h, const char *format = nullptr)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    KLIBCSzHash2File(fp, name, h.p, format);
    // The stream sets buf and len reliably only on a flush or close, so the close has to come
    // before the copy. The buffer then belongs to the caller, hence the free.
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Names that begin with a dot, "." and ".." among them, are left out of the count, and a folder
// that can't be opened counts as 0.
size_t DirEntries(const std::string &dir)
{
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// One run of a writer on kFile: the content it starts from, the call, which receives the path, and
// the result, error code and exact bytes expected afterwards.
struct Case {
    const char *name;
    const char *before;
    std::function<int(const char *)> call;
    int result;
    unsigned err;
    std::string after; // "<missing>": no file
};

// Each row starts from its own file state, so rows can be added or reordered freely. The checks
// are EXPECTs, so one failing row doesn't hide the later ones.
void RunTable(const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Writing first means the unlink has a file to remove, whatever the previous row left. A
        // kMissing row then really starts without one.
        harness::WriteFile(kFile, "");
        unlink(kFile.c_str());
        if (c.before != kMissing) harness::WriteFile(kFile, c.before);
        // Set after the file is prepared, so nothing in the setup can replace the marker before
        // the call under test.
        KLIBCErrSetCode(kUntouched);
        EXPECT_EQ(c.call(kFile.c_str()), c.result);
        EXPECT_EQ(KLIBCErrGet(), c.err);
        if (c.after == "<missing>") {
            EXPECT_FALSE(harness::Exists(kFile));
        } else {
            EXPECT_EQ(harness::ReadFile(kFile), c.after);
            // The one entry is test.conf itself, so a second name would make this 2.
            EXPECT_EQ(DirEntries(kDir), 1u); // no temporary file left
        }
    }
}

} // namespace

TEST(FileSectionLine, HeadersAndMatches)
{
    // Hides the outer Case. A match needs a valid header, so no row has match 1 with header 0. The
    // closing bracket is the last character once trailing blanks are dropped: "[a] b]" therefore
    // names "a] b", while "[a]x" is no header.
    struct Case {
        const char *line;
        const char *name;
        int header;
        int match;
    } cases[] = {
        {"[a]  \n", "a", 1, 1},
        {"[a]\t\v\f\r\n", "a", 1, 1},
        {" [a]\n", "a", 0, 0},    // '[' must come first
        {"[ a]\n", "a", 1, 0},    // names are not trimmed
        {"[A]\n", "a", 1, 0},     // case-sensitive
        {"[ab]\n", "a", 1, 0},
        {"[a]x\n", "a", 0, 0},
        {"[]\n", "", 1, 1},       // empty name
        {"[\n", "", 0, 0},
        {"[", "", 0, 0},
        {"[a] b]\n", "a] b", 1, 1},
        {"k=v\n", "k", 0, 0},
    };
    for (const auto &c : cases) {
        int len = int(strlen(c.line));
        EXPECT_EQ(KLIBCFileIsSectionLine(c.line, len), c.header) << c.line;
        EXPECT_EQ(KLIBCFileMatchSection(c.line, len, c.name), c.match) << c.line;
    }
    // The two functions treat a null line differently: the recogniser just says 0, while the
    // matcher returns -1 and sets an error, so its result must not be used as a plain boolean.
    EXPECT_EQ(KLIBCFileIsSectionLine(nullptr, 3), 0);
    KLIBCErrSetCode(kUntouched);
    EXPECT_EQ(KLIBCFileMatchSection(nullptr, 3, "a"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FileEnumSection, NamesInFileOrder)
{
    harness::WriteFile(kFile, "x=1\n[a]\nk=v\n [no]\n[b] \n[a]\n[c]");
    KLIBSZLIST *l = KLIBCSzListAlloc(0);
    // An item already in the list shows that names are appended. The result is the list's new
    // length: 1 here plus a, b, a and c gives 5. " [no]" is skipped for its leading blank, and
    // "[c]" counts without a newline.
    KLIBCSzListPush(&l, "before");
    EXPECT_EQ(KLIBCFileEnumSection(kFile.c_str(), &l), 5);
    std::vector<std::string> names;
    for (int i = 0; i < l->nItem; ++i) names.emplace_back(l->items[i]);
    EXPECT_EQ(names, (std::vector<std::string>{"before", "a", "b", "a", "c"}));

    // 1022 letters and two brackets make 1024 bytes, one over the limit. The call fails as a whole
    // even though "[a]" before it is fine.
    harness::WriteFile(kFile, "[a]\n[" + std::string(1022, 'x') + "]\n");
    EXPECT_EQ(KLIBCFileEnumSection(kFile.c_str(), &l), -1); // a header over 1023 bytes
    EXPECT_EQ(KLIBCFileEnumSection("/etc/none", &l), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    KLIBCSzListFree(l);
}

TEST(FileGetSection, FirstOccurrenceOnly)
{
    harness::WriteFile(kFile, "k=0\n[a]\nk = 1\n#c=2\nnoeq\n=x\nq=\"v w\"\n[b]\nk=2\n[a]\nk=3\nz=4\n");
    {
        Hash h{{"before", "x"}};
        EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "a", &h.p), 4);
        // The value comes from the first [a]: not 0, which stands before any header, and not 3
        // from the later [a]. The blanks around '=' are gone, as are the quotes around q's value
        // below.
        EXPECT_EQ(h.Get("k"), "1");
        EXPECT_EQ(h.Get("#c"), "2"); // comments are not special here
        EXPECT_EQ(h.Get("q"), "v w");
        EXPECT_EQ(h.Get("z"), "<absent>");
    }
    {
        Hash h;
        EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "none", &h.p), 0);
    }
    // "[not a header" has no closing bracket, so KLIBCFileIsSectionLine would refuse it, yet it
    // still ends the body here: j is not read and one pair remains.
    harness::WriteFile(kFile, "[a]\nk=1\n[not a header\nj=2\n");
    Hash h;
    EXPECT_EQ(KLIBCFileGetSection(kFile.c_str(), "a", &h.p), 1); // any '[' line ends it
    EXPECT_EQ(KLIBCFileGetSection("/etc/none", "a", &h.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
}

TEST(FileGetSectionValue, Table)
{
    harness::WriteFile(kFile, "[a]\nk=value\n[empty]\n");
    char buf[16];
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "a", "k", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "value");
    // A size of 3 leaves room for "va" and the terminator. Cutting the value still counts as
    // success, so a caller can't tell from the result.
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "a", "k", buf, 3), 0); // cut
    EXPECT_STREQ(buf, "va");
    // A section that is absent and one that has no pairs give the same ERR_SECTION. ERR_NOT_FOUND
    // means that the section has pairs but not this key.
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "none", "k", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SECTION);
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "empty", "k", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SECTION);
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "a", "j", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
    EXPECT_EQ(KLIBCFileGetSectionValue(nullptr, "a", "k", buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The logged text is matched literally, spelling included, so a change to the argument check's
    // wording or expression breaks this.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szFile)=[0]"));
    EXPECT_EQ(KLIBCFileGetSectionValue(kFile.c_str(), "a", "k", buf, 0), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 < cbValue)=[0]"));
}

TEST(FileAddSection, Table)
{
    Hash kv{{"k", "v"}};
    auto add = [&](const char *name, const char *format = nullptr) {
        // The name and format pointers are copied, but kv is captured by reference and must
        // outlive RunTable. Its handle is read when the row runs.
        return [=, &kv](const char *f) { return KLIBCFileAddSection(f, name, kv.p, format); };
    };
    // Results are 1 for added, 0 for already there with no error set, and -1 for refused. A
    // newline goes in front of the header unless the file already ends with one: "a=1\n" gets
    // none, "a=1" gets one, and an empty or missing file gets one too, hence its leading blank
    // line.
    RunTable({
        {"missing file", kMissing, add("s"), 1, kUntouched, "\n[s]\nk=v\n"},
        {"empty file", "", add("s"), 1, kUntouched, "\n[s]\nk=v\n"},
        {"after a full line", "a=1\n", add("s"), 1, kUntouched, "a=1\n[s]\nk=v\n"},
        {"after a line without newline", "a=1", add("s"), 1, kUntouched, "a=1\n[s]\nk=v\n"},
        {"format", "[t]\n", add("s", "\t%s=%s\n"), 1, kUntouched, "[t]\n[s]\n\tk=v\n"},
        {"exists", "[s]\nj=1\n", add("s"), 0, kUntouched, "[s]\nj=1\n"},
        {"exists with blanks after", "x\n[s]  \n", add("s"), 0, kUntouched, "x\n[s]  \n"},
        {"']' in the name", "a=1\n", add("a]b"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"LF in the name", "a=1\n", add("a\n[b"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
        {"bad format", "a=1\n", add("s", "%s %s\n"), -1, ERR_BAD_PARAMETERS, "a=1\n"},
    });
    // Written out, this value would start a new header line. The whole call is refused and no part
    // of the section reaches the file.
    Hash bad{{"k", "v\n[evil]"}};
    harness::WriteFile(kFile, "a=1\n");
    EXPECT_EQ(KLIBCFileAddSection(kFile.c_str(), "s", bad.p, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(harness::ReadFile(kFile), "a=1\n");
}

TEST(FileSetSection, Table)
{
    // With two pairs the order on file depends on the hash's slots, so the row using this builds
    // its text with Section(). A single pair has only one order and can be spelled out.
    Hash two{{"k", "9"}, {"j", "8"}};
    Hash one{{"k", "9"}};
    auto setsec = [](const char *name, const char *newName, Hash &h, const char *format = nullptr) {
        return [=, &h](const char *f) { return KLIBCFileSetSection(f, name, newName, h.p, format); };
    };
    // The body of [a] mixes pairs, a comment and a blank line. Replacing it writes the new pairs
    // first, then keeps "# note" and drops the blank line.
    const char *file = "top=1\n[a]\nk=1\n# note\n\nj=2\n[b]\nx=1\n";
    // A null new name keeps the old one. A missing section gives 0 with ERR_NOT_FOUND, whereas a
    // missing file gives -1 and is not created.
    RunTable({
        {"replace, comments follow the pairs", file, setsec("a", nullptr, two), 1, kUntouched,
         "top=1\n" + Section("a", two) + "# note\n[b]\nx=1\n"},
        {"rename", file, setsec("a", "n", one), 1, kUntouched, "top=1\n[n]\nk=9\n# note\n[b]\nx=1\n"},
        {"last section", "[b]\nx=1\n[a]\nk=1", setsec("a", nullptr, one), 1, kUntouched,
         "[b]\nx=1\n[a]\nk=9\n"},
        // A later section of the same name keeps its own pairs and comments.
        {"the first occurrence only", "[a]\nk=1\n[b]\n[a]\n;c\nk=2\nf=/x\n", setsec("a", nullptr, one), 1,
         kUntouched, "[a]\nk=9\n[b]\n[a]\n;c\nk=2\nf=/x\n"},
        {"rename, the first occurrence only", "[a]\nk=1\n[a]\nk=2\n", setsec("a", "n", one), 1, kUntouched,
         "[n]\nk=9\n[a]\nk=2\n"},
        {"format", "[a]\nk=1\n", setsec("a", nullptr, one, "\t%s=%s\n"), 1, kUntouched, "[a]\n\tk=9\n"},
        {"missing section", file, setsec("zz", nullptr, one), 0, ERR_NOT_FOUND, file},
        {"missing file", kMissing, setsec("a", nullptr, one), -1, ERR_OPEN_FAILED, "<missing>"},
        {"bad new name", file, setsec("a", "x]y", one), -1, ERR_BAD_PARAMETERS, file},
        {"bad format", file, setsec("a", nullptr, one, "%s=%d\n"), -1, ERR_BAD_PARAMETERS, file},
        {"NULL hash", file, [](const char *f) { return KLIBCFileSetSection(f, "a", nullptr, nullptr, nullptr); },
         -1, ERR_BAD_PARAMETERS, file},
    });
}

TEST(FileRemoveSection, Table)
{
    auto rm = [](const char *name) { return [=](const char *f) { return KLIBCFileRemoveSection(f, name); }; };
    // Unlike KLIBCFileSetSection, this acts on every section of the name. In the first row ";c"
    // outlives the second [a] and so ends up below "x=1", inside [b].
    RunTable({
        {"every occurrence, comments stay", "[a]\nk=1\n[b]\nx=1\n[a]\n;c\nk=2\n", rm("a"), 1, kUntouched,
         "[b]\nx=1\n;c\n"},
        {"lines before the first header stay", "x=1\n[a]\nk=1\n", rm("a"), 1, kUntouched, "x=1\n"},
        {"missing section", "[b]\n", rm("a"), 0, ERR_NOT_FOUND, "[b]\n"},
        {"missing file", kMissing, rm("a"), -1, ERR_OPEN_FAILED, "<missing>"},
    });
}

TEST(FileSetSectionValue, Table)
{
    auto setv = [](const char *section, const char *key, const char *value, const char *format) {
        return [=](const char *f) { return KLIBCFileSetSectionValue(f, section, key, value, format); };
    };
    // Success is 0 here, not 1 as with the section writers. An absent section and one without
    // pairs both give -1 without setting an error code, and the key is not added.
    RunTable({
        {"replace", "[a]\nk=1\n[b]\nk=1\n", setv("a", "k", "2", "%s=%s\n"), 0, kUntouched,
         "[a]\nk=2\n[b]\nk=1\n"},
        {"quoted format", "[a]\nk=\"1\"\n", setv("a", "k", "2", "%s=\"%s\"\n"), 0, kUntouched,
         "[a]\nk=\"2\"\n"},
        {"a later section of the name keeps its values", "[a]\nk=1\n[a]\nk=5\nj=6\n",
         setv("a", "k", "2", "%s=%s\n"), 0, kUntouched, "[a]\nk=2\n[a]\nk=5\nj=6\n"},
        {"section without pairs", "[a]\n[b]\nk=1\n", setv("a", "k", "2", "%s=%s\n"), -1, kUntouched,
         "[a]\n[b]\nk=1\n"},
        {"missing section", "[b]\nk=1\n", setv("a", "k", "2", "%s=%s\n"), -1, kUntouched, "[b]\nk=1\n"},
        {"LF in the value", "[a]\nk=1\n", setv("a", "k", "2\nj=3", "%s=%s\n"), -1, ERR_BAD_PARAMETERS,
         "[a]\nk=1\n"},
        {"NULL format", "[a]\nk=1\n", setv("a", "k", "2", nullptr), -1, ERR_BAD_PARAMETERS, "[a]\nk=1\n"},
    });
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != szFormat)=[0]"));
}

TEST(FileSetSectionValue, AddsAKeyInSlotOrder)
{
    harness::WriteFile(kFile, "[a]\nk=1\n;c\n[b]\n");
    ASSERT_EQ(KLIBCFileSetSectionValue(kFile.c_str(), "a", "new", "x", "%s=%s\n"), 0);
    // Where "new" lands relative to "k" is up to the hash, so the expected text comes from a hash
    // with the same pairs. The comment still follows all pairs.
    Hash expected{{"k", "1"}, {"new", "x"}};
    EXPECT_EQ(harness::ReadFile(kFile), Section("a", expected) + ";c\n[b]\n");
}
