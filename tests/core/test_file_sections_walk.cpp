// The one-read walk over every section of a file gives, section by section,
// exactly what KLIBCFileEnumSection and KLIBCFileGetSection give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kestcore/file_sections.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

namespace {

using Pairs = std::map<std::string, std::string>;

Pairs PairsOf(const KLIBSZHASH *pHash)
{
    Pairs pairs;
    KLIBSZLIST *keys = KLIBCSzListAlloc(0);
    KLIBCSzHashEnumKey(pHash, &keys);
    for (int i = 0; i < keys->nItem; ++i)
        pairs[keys->items[i]] = KLIBCSzHashGetValue(pHash, keys->items[i]);
    KLIBCSzListFree(keys);
    return pairs;
}

std::string ErrAt()
{
    const char *file = KLIBCErrGetFile();
    return std::string(file != nullptr ? file : "") + ":" + std::to_string(KLIBCErrGetLine());
}

} // namespace

TEST(FileSectionsWalk, SameAsEnumAndGetSection)
{
    const char *const files[] = {
        // plain sections, blank lines and a comment with '=' inside a body
        "[a]\nk=v\n\n# c=d\n[b]\n x = y \n",
        // a repeated header: the first occurrence's pairs both times
        "[a]\nk=1\n[b]\nj=2\n[a]\nk=3\nz=4\n",
        // a header without pairs, trailing blanks, a body line starting with '['
        "[empty]\n[t]   \nk=v\n[not a header\nq=1\n[t2]\nw=\"quoted\"\n",
        // text before the first header, a last line without newline, CR LF
        "stray=1\n[x]\r\nk=v\r\nlast=1",
        "",
    };
    harness::WriteFile("/etc/walk.conf", "");
    for (const char *text : files) {
        SCOPED_TRACE(text);
        harness::WriteFile("/etc/walk.conf", text);
        KLIBSZLIST *names = KLIBCSzListAlloc(0);
        ASSERT_GE(KLIBCFileEnumSection("/etc/walk.conf", &names), 0);
        std::vector<std::pair<std::string, Pairs>> walked;
        KLIBSZHASH *hash = KLIBCSzHashAlloc(0);
        int n = kfile::ForEachSection("/etc/walk.conf", &hash, [&](const char *szName, KLIBSZHASH **pp) {
            walked.emplace_back(szName, PairsOf(*pp));
            return true;
        });
        ASSERT_EQ(n, names->nItem);
        ASSERT_EQ(int(walked.size()), names->nItem);
        for (int i = 0; i < names->nItem; ++i) {
            EXPECT_EQ(walked[i].first, names->items[i]);
            KLIBSZHASH *one = KLIBCSzHashAlloc(0);
            ASSERT_GE(KLIBCFileGetSection("/etc/walk.conf", names->items[i], &one), 0);
            EXPECT_EQ(walked[i].second, PairsOf(one)) << names->items[i];
            KLIBCSzHashFree(one);
        }
        KLIBCSzHashFree(hash);
        KLIBCSzListFree(names);
    }
    // A missing file fails with the error record set; a callback can stop the walk.
    KLIBSZHASH *hash = KLIBCSzHashAlloc(0);
    EXPECT_EQ(kfile::ForEachSection("/etc/none.conf", &hash, [](const char *, KLIBSZHASH **) { return true; }), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    harness::WriteFile("/etc/walk.conf", "[a]\nk=v\n[b]\nk=v\n");
    int calls = 0;
    EXPECT_EQ(kfile::ForEachSection("/etc/walk.conf", &hash, [&](const char *, KLIBSZHASH **) { return ++calls < 1; }),
              -1);
    EXPECT_EQ(calls, 1);
    KLIBCSzHashFree(hash);
}

// A section's body line gives the pair KLIBCStrSepPair cuts from it, and a line
// it refuses gives none and leaves the error record it sets.
TEST(FileSectionsWalk, BodyLinesSplitAsStrSepPair)
{
    const char *const lines[] = {"k=v",   " k = v ",  "k=\"a b\"", "k\t=\t\"q\"  ", "\"k\"=v", "k=",
                                 "k==v",  "a=b=c",    "=v",        " \t=v",        "novalue", "  ",
                                 "k=\"",  "\"=\"\"\"", "k = v\r"};
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        KLIBSZLIST *pair = KLIBCSzListAlloc(0);
        KLIBCErrSetCode(0);
        int sep = KLIBCStrSepPair(line, &pair);
        int sepErr = KLIBCErrGet();
        std::string sepAt = sep != 0 ? ErrAt() : "";
        Pairs want;
        if (sep == 0)
            want[pair->items[0]] = pair->items[1];
        KLIBCSzListFree(pair);

        harness::WriteFile("/etc/walk.conf", std::string("[s]\n") + line + "\n");
        KLIBSZHASH *hash = KLIBCSzHashAlloc(0);
        KLIBCErrSetCode(0);
        ASSERT_GE(KLIBCFileGetSection("/etc/walk.conf", "s", &hash), 0);
        EXPECT_EQ(PairsOf(hash), want);
        if (sep != 0) {
            EXPECT_EQ(KLIBCErrGet(), sepErr);
            EXPECT_EQ(ErrAt(), sepAt);
        }
        KLIBCSzHashFree(hash);
    }
}

// A later occurrence of a repeated section, read and written by its number:
// only that occurrence changes, its comments stay, and a number past the last
// occurrence leaves the file as it was.
TEST(FileSectionsWalk, LaterOccurrenceByNumber)
{
    const std::string text = "[a]\nk=1\n[b]\nj=2\n[a]\n;c\nk=3\nz=4\n[a]\nk=5\n";
    struct Row {
        int nth, mode;  // mode 1 replaces with {k=9}, 0 removes
        int rc;
        std::string after;
    } rows[] = {
        {1, 1, 1, "[a]\nk=1\n[b]\nj=2\n[a]\nk=9\n;c\n[a]\nk=5\n"},
        {2, 0, 1, "[a]\nk=1\n[b]\nj=2\n[a]\n;c\nk=3\nz=4\n"},
        {0, 0, 1, "[b]\nj=2\n[a]\n;c\nk=3\nz=4\n[a]\nk=5\n"},
        {3, 1, 0, text},
        {3, 0, 0, text},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.nth * 10 + r.mode);
        harness::WriteFile("/etc/walk.conf", text);
        KLIBSZHASH *hash = KLIBCSzHashAlloc(0);
        ASSERT_EQ(kfile::GetSectionAt("/etc/walk.conf", "a", 1, &hash), 2);
        EXPECT_EQ(PairsOf(hash), (Pairs{{"k", "3"}, {"z", "4"}}));
        KLIBCSzHashClear(hash);
        EXPECT_EQ(kfile::GetSectionAt("/etc/walk.conf", "a", 3, &hash), 0);
        ASSERT_GE(KLIBCSzHashSetValue(&hash, "k", "9"), 0);
        KLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(kfile::ModifySectionAt("/etc/walk.conf", "a", r.nth, r.mode == 1 ? hash : nullptr, r.mode,
                                         r.mode == 1 ? "%s=%s\n" : nullptr),
                  r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(KLIBCErrGet(), ERR_NOT_FOUND);
        }
        EXPECT_EQ(harness::ReadFile("/etc/walk.conf"), r.after);
        KLIBCSzHashFree(hash);
    }
}
