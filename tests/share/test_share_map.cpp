// The share map (what a returning external disk gets its shares back from)
// and the file-index switch of a share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "indexer_stub.h"
#include "share_helpers.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/nfs.h"
#include "kest/plat_bios.h"
#include "kest/plat_time.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kest/szlist.h"

using namespace sharetest;

namespace {

using Section = std::map<std::string, std::string>;
using Sections = std::map<std::string, Section>;

// Every section of the map with its pairs (a repeated header would show as
// a missing second entry: the count is checked separately).
Sections MapSections(size_t *pHeaders = nullptr)
{
    Sections all;
    KLIBSZLIST *names = KLIBCSzListAlloc(1024);
    // A negative answer leaves the map empty and pHeaders as it was, so callers start their count
    // at 0 and an unreadable file compares as no sections.
    if (KLIBCFileEnumSection(SZF_SHARE_MAP, &names) >= 0) {
        // Counted on the list of names, before equal names fall together in the map: a file with
        // [b] twice gives 2 here, while the returned map holds one entry.
        if (pHeaders) *pHeaders = size_t(names->nItem);
        for (int i = 0; i < names->nItem; ++i) {
            // Hash and key list are allocated afresh for each section and freed at the end of the
            // round, so keys of one section cannot turn up in the next.
            KLIBSZHASH *h = KLIBCSzHashAlloc(1024);
            KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
            KLIBCFileGetSection(SZF_SHARE_MAP, names->items[i], &h);
            KLIBCSzHashEnumKey(h, &keys);
            Section &s = all[names->items[i]];
            for (int k = 0; k < keys->nItem; ++k) s[keys->items[k]] = KLIBCSzHashGetValue(h, keys->items[k]);
            KLIBCSzListFree(keys);
            KLIBCSzHashFree(h);
        }
    }
    KLIBCSzListFree(names);
    return all;
}

// The BIOS's share-map answer (nullptr: no BIOS device), asked afresh.
void Bios(const char *answer)
{
    // Removed first, so that a null answer really leaves no device, even when an earlier case had
    // made one.
    unlink(KPLAT_BIOS_DEVICE);
    if (answer != nullptr) {
        harness::WriteFile(KPLAT_BIOS_DEVICE, "");
        // The simulated answer lies in a file beside the device, keyed by the request number. The
        // same number appears in the call log that the one-query test reads.
        harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", std::string("0x40044b29=") + answer + "\n");
    }
    // The answer is cached between calls. Without the reset, a case that asks for "1" after one
    // with "0" would still be judged by the old answer.
    KESTNFSExportMapCacheReset();
}

// One share for each kind of path: internal, USB, eSATA and none. [b] has an ordinary name but a
// USB path, so it tells a decision by path from one by name. There is no [a]: in the rename cases
// smb.conf already holds the new name.
const char kSmbConf[] = "[global]\n\tworkgroup=WG\n"
                        "[music]\n\tpath=/volume1/music\n\twriteable=yes\n"
                        "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n\twriteable=yes\n\tcomment=stick\n"
                        "[b]\n\tpath=/volumeUSB2/usbshare2\n\twriteable=no\n"
                        "[satashare1]\n\tpath=/volumeSATA1/satashare1\n"
                        "[nopath]\n\tcomment=none\n";

// With the default "0" a share gets into the map only by being external. The map file itself is
// not touched, so each test sets or removes it on its own.
void Appliance(const char *bios = "0")
{
    harness::WriteFile(SZF_SMB_CONF, kSmbConf);
    harness::WriteFile(SZF_DEF_KESTINFO, "maxdisks=\"4\"\nsupportfileindex=\"yes\"\n");
    Bios(bios);
}

// A record as the share writer passes it: only the name and status count.
struct Rec {
    // Zeroed, so the fields not set below are null or 0 and a test need not fill them.
    KESTSHARE share{};
    explicit Rec(const char *szName, uint32_t status = 0)
    {
        // The name is borrowed, not copied: it must outlive the record, and the record must not be
        // handed to KESTShareFree.
        share.szName = const_cast<char *>(szName);
        // Unlike any path in smb.conf on purpose. The sections expected below carry the smb.conf
        // paths, so a path taken from the record would show as a difference.
        share.szPath = const_cast<char *>("/");
        share.status = status;
    }
};

} // namespace

// Each case starts from a known smb.conf and map, makes one call and compares the whole parsed
// map. Sections the call has no business with, such as [x], are therefore checked to have stayed.
TEST(ShareMapSet, WhatTheMapHoldsAfterEachChange)
{
    // The pairs of the smb.conf section plus "display name", which smb.conf does not have;
    // KESTShareMapGet needs it to build a record.
    const Section usb1 = {{"path", "/volumeUSB1/usbshare1"},
                          {"writeable", "yes"},
                          {"comment", "stick"},
                          {"display name", "usbshare1"}};
    Section usb1Indexed = usb1;
    // The mark has two sources in the cases: status 0x20 in the record for a new section, or an
    // earlier section that already had it and is written over.
    usb1Indexed["indexed"] = "yes";
    const Section b = {{"path", "/volumeUSB2/usbshare2"}, {"writeable", "no"}, {"display name", "b"}};
    Section bIndexed = b;
    bIndexed["indexed"] = "yes";
    // An alias holds nothing but the GUID; the share's own keys stand in the section named by that
    // GUID.
    const Section aliasG = {{"guid", "GUID-1"}};
    struct Case {
        const char *what;
        const char *bios;
        const char *before; // the map before; nullptr: no file
        const char *mapName;
        const char *recName; // nullptr: no record
        uint32_t status;
        const char *guid;
        Sections after; // empty with before nullptr: still no file
    } cases[] = {
        {"an internal share without the capability writes nothing", "0", nullptr, "music", "music", 0, nullptr, {}},
        {"an internal share with the capability gets its section", "1", nullptr, "music", "music", 0, nullptr,
         {{"music", {{"path", "/volume1/music"}, {"writeable", "yes"}, {"display name", "music"}}}}},
        {"a USB share gets its keys and display name", "0", nullptr, "usbshare1", nullptr, 0, nullptr,
         {{"usbshare1", usb1}}},
        {"an eSATA share too", "0", "", "satashare1", nullptr, 0, nullptr,
         {{"satashare1", {{"path", "/volumeSATA1/satashare1"}, {"display name", "satashare1"}}}}},
        {"a section without a path goes on as internal", "0", "", "nopath", nullptr, 0, nullptr,
         {{"nopath", {{"comment", "none"}, {"display name", "nopath"}}}}},
        {"media indexing marks a new section", "0", "", "usbshare1", "usbshare1", 0x20, nullptr,
         {{"usbshare1", usb1Indexed}}},
        {"an update keeps indexed and drops old keys", "0", "[usbshare1]\n\told=1\n\tindexed=yes\n[x]\n\tk=v\n",
         "usbshare1", "usbshare1", 0, nullptr, {{"usbshare1", usb1Indexed}, {"x", {{"k", "v"}}}}},
        {"a to b: [a] becomes [b], a stale [b] goes first", "0",
         "[b]\n\tstale=1\n[a]\n\tpath=/volumeUSB2/usbshare2\n\tindexed=yes\n", "a", "b", 0, nullptr,
         {{"b", bIndexed}}},
        {"a to b without [a]: a stale [b] is replaced", "0", "[b]\n\tstale=1\n", "a", "b", 0, nullptr, {{"b", b}}},
        {"a GUID gives [GUID] and its alias", "0", "", "usbshare1", nullptr, 0, "GUID-1",
         {{"GUID-1", usb1}, {"usbshare1", aliasG}}},
        {"a share section under the name becomes the alias", "0", "[usbshare1]\n\tpath=/old\n", "usbshare1",
         nullptr, 0, "GUID-1", {{"GUID-1", usb1}, {"usbshare1", aliasG}}},
        {"the alias leads to the GUID's section", "0", "[usbshare1]\n\tguid=GUID-1\n[GUID-1]\n\tpath=/old\n",
         "usbshare1", nullptr, 0, nullptr, {{"GUID-1", usb1}, {"usbshare1", aliasG}}},
        {"a missing alias is added", "0", "[GUID-1]\n\tpath=/old\n", "usbshare1", nullptr, 0, "GUID-1",
         {{"GUID-1", usb1}, {"usbshare1", aliasG}}},
        {"a renamed GUID share: the alias moves to the new name", "0",
         "[a]\n\tguid=GUID-1\n[GUID-1]\n\tpath=/old\n[b]\n\tstale=1\n", "a", "b", 0, "GUID-1",
         {{"GUID-1", b}, {"b", aliasG}}},
        {"a GUID equal to the name needs no alias", "0", "", "usbshare1", nullptr, 0, "usbshare1",
         {{"usbshare1", usb1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Appliance(c.bios);
        unlink(SZF_SHARE_MAP);
        if (c.before != nullptr) harness::WriteFile(SZF_SHARE_MAP, c.before);
        // Built even when the case has no record. The empty name is then not seen, because null is
        // passed instead.
        Rec rec(c.recName ? c.recName : "", c.status);
        EXPECT_EQ(0, KESTShareMapSet(c.mapName, c.recName ? &rec.share : nullptr, c.guid));
        // Both conditions are needed. The second case also starts without a file but expects
        // [music], so it has to go on to the comparison.
        if (c.before == nullptr && c.after.empty()) {
            EXPECT_FALSE(harness::Exists(SZF_SHARE_MAP));
            continue;
        }
        size_t headers = 0;
        EXPECT_EQ(c.after, MapSections(&headers));
        // The comparison above cannot see a header written twice, as both would land in one entry.
        // The count can: two [b] headers give 2 against an expected 1.
        EXPECT_EQ(c.after.size(), headers) << harness::ReadFile(SZF_SHARE_MAP);
    }
    // A new file is 0644 whatever the umask.
    Appliance();
    unlink(SZF_SHARE_MAP);
    // With a umask of 0 the mode on disk is exactly the one the code asked for. A file created as
    // 0666 would show as 0100666 and fail the check for 0100644, a regular file with 0644.
    umask(0);
    ASSERT_EQ(0, KESTShareMapSet("usbshare1", nullptr, nullptr));
    struct stat st{};
    ASSERT_EQ(0, stat(SZF_SHARE_MAP, &st));
    EXPECT_EQ(0100644u, st.st_mode);
}

// A returning disk's shares get their comments back exactly as the share
// writer put them into smb.conf (quoted there), blanks at the ends included.
TEST(ShareMapSet, CommentsReadBackExactly)
{
    Appliance();
    const char *comments[] = {" lead", "trail ", " both ", "plain", "in side", "'single'"};
    for (const char *comment : comments) {
        SCOPED_TRACE(comment);
        // The double quotes belong to smb.conf and keep the blanks at the ends. The single quotes
        // of the last comment are part of its text and must survive.
        harness::WriteFile(SZF_SMB_CONF, std::string("[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n\tcomment=\"") +
                                             comment + "\"\n");
        unlink(SZF_SHARE_MAP);
        ASSERT_EQ(0, KESTShareMapSet("usbshare1", nullptr, nullptr));
        // The stored text is checked before the record, so a failure tells whether the writing or
        // the reading side changed the comment.
        EXPECT_EQ(comment, MapSections()["usbshare1"]["comment"]);
        // The share has to leave smb.conf before the map is asked: a name that is still taken
        // would be answered with 2 instead of 1. It also means the comment can come only from the
        // map.
        harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup=WG\n");
        KESTSHARE *p = nullptr;
        ASSERT_EQ(1, KESTShareMapGet("usbshare1", &p));
        ASSERT_NE(nullptr, p);
        EXPECT_STREQ(comment, p->szComment);
        KESTShareFree(p);
    }
}

TEST(ShareMapSet, RefusalsLeaveTheFileAlone)
{
    Appliance();
    const std::string before = "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n";
    // One byte more than the longest name allowed, 255.
    const std::string longName(256, 'n');
    // Written unchecked as a header, this name would close [b] and begin a second section on the
    // next line.
    Rec evil("b]\n[x");
    struct Case {
        const char *what;
        const char *mapName;
        const KESTSHARE *rec;
        const char *guid;
        unsigned err;
    } cases[] = {
        {"no name", nullptr, nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"an empty name", "", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"a line break in the name", "usbshare1\n[root]", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"a bracket in the name", "usb]share1", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"a name over 255 bytes", longName.c_str(), nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"a hostile new name", "usbshare1", &evil.share, nullptr, ERR_BAD_PARAMETERS},
        {"an empty GUID", "usbshare1", nullptr, "", ERR_BAD_PARAMETERS},
        {"a GUID with a bracket", "usbshare1", nullptr, "G]\n[H", ERR_BAD_PARAMETERS},
        {"a tab in the GUID", "usbshare1", nullptr, "G\tH", ERR_BAD_PARAMETERS},
        {"no smb.conf section", "usbshare9", nullptr, nullptr, ERR_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, so that damage done by one is not counted against the next.
        harness::WriteFile(SZF_SHARE_MAP, before);
        // Puts the error code back to a known value, so the code checked below was set by this
        // call and not by the case before.
        ResetErr();
        EXPECT_EQ(-1, KESTShareMapSet(c.mapName, c.rec, c.guid));
        EXPECT_EQ(c.err, KLIBCErrGet());
        EXPECT_EQ(before, harness::ReadFile(SZF_SHARE_MAP));
    }
    // The lookup of the last case answered 0, not a negative value: a section that is merely
    // absent is refused as well.
    EXPECT_TRUE(harness::SyslogContains("Failed to get usbshare9 from /usr/kest/etc/smb.conf, ret=0"));
    // An alias whose GUID cannot be a section name is not followed.
    harness::WriteFile(SZF_SHARE_MAP, "[usbshare1]\n\tguid=[G]\n");
    // The GUID comes from the file here, not from the caller, so the refusal carries
    // ERR_BAD_FORMAT where a bad argument gives ERR_BAD_PARAMETERS.
    EXPECT_EQ(-1, KESTShareMapSet("usbshare1", nullptr, nullptr));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
}

TEST(ShareMapSet, WhatStandsAtTheMapName)
{
    Appliance();
    // A link is replaced by a file of our own; its target stays.
    harness::WriteFile("/etc/victim", "[keep]\n");
    // symlink() fails when the name exists, so an earlier map has to go first.
    unlink(SZF_SHARE_MAP);
    ASSERT_EQ(0, symlink("/etc/victim", SZF_SHARE_MAP));
    ASSERT_EQ(0, KESTShareMapSet("usbshare1", nullptr, nullptr));
    EXPECT_EQ("[keep]\n", harness::ReadFile("/etc/victim"));
    struct stat st{};
    // lstat looks at the name itself. stat would follow a link that was left in place and report
    // its target, a regular file, so the test would pass wrongly.
    ASSERT_EQ(0, lstat(SZF_SHARE_MAP, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(1u, MapSections().count("usbshare1"));
    // A folder there cannot be replaced.
    unlink(SZF_SHARE_MAP);
    // The folder gets an entry, x, because rename() and rmdir() both refuse a folder that is not
    // empty.
    MakeDir(std::string(SZF_SHARE_MAP) + "/x");
    ResetErr();
    EXPECT_EQ(-1, KESTShareMapSet("usbshare1", nullptr, nullptr));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Failed to create /usr/kest/etc/share_right.map, errno="));
}

// The answers told apart here are 1 for a record built, 0 for nothing usable under the key, 2 for
// a record whose name is already taken, and -1 for a failure. Only 1 and 2 hand out a record,
// which the caller frees.
TEST(ShareMapGet, Answers)
{
    Appliance();
    struct Case {
        const char *what;
        const char *map; // nullptr: no file
        const char *key;
        int ret;
        const char *name, *path; // of the record when ret > 0
    } cases[] = {
        {"no map file", nullptr, "usbshare9", 0, nullptr, nullptr},
        {"no such section", "[x]\n\tdisplay name=x\n", "usbshare9", 0, nullptr, nullptr},
        {"a share section", "[G|1]\n\tdisplay name=usbshare9-1\n\tpath=/volumeUSB9/usbshare9-1\n", "G|1", 1,
         "usbshare9-1", "/volumeUSB9/usbshare9-1"},
        {"no display name", "[usbshare9]\n\tpath=/volumeUSB9/usbshare9\n", "usbshare9", 0, nullptr, nullptr},
        {"an alias", "[usbshare9]\n\tguid=G\n[G]\n\tdisplay name=usbshare9\n\tpath=/volumeUSB9/usbshare9\n",
         "usbshare9", 1, "usbshare9", "/volumeUSB9/usbshare9"},
        {"an alias without its section", "[usbshare9]\n\tguid=G\n", "usbshare9", 0, nullptr, nullptr},
        {"an alias of itself", "[G]\n\tguid=G\n\tdisplay name=x\n\tpath=/volumeUSB9/x\n", "G", 0, nullptr, nullptr},
        {"two aliases of each other", "[A]\n\tguid=B\n[B]\n\tguid=A\n\tdisplay name=x\n", "A", 0, nullptr, nullptr},
        {"a chain of aliases", "[A]\n\tguid=B\n[B]\n\tguid=C\n[C]\n\tdisplay name=x\n\tpath=/volumeUSB9/x\n", "A", 0,
         nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(SZF_SHARE_MAP);
        if (c.map != nullptr) harness::WriteFile(SZF_SHARE_MAP, c.map);
        // Null before each call, so the check in the zero cases shows that no record was left
        // behind.
        KESTSHARE *p = nullptr;
        EXPECT_EQ(c.ret, KESTShareMapGet(c.key, &p));
        if (c.ret > 0) {
            ASSERT_NE(nullptr, p);
            EXPECT_STREQ(c.name, p->szName);
            EXPECT_STREQ(c.path, p->szPath);
        } else {
            EXPECT_EQ(nullptr, p);
        }
        // Also reached with a null pointer in the zero cases, which KESTShareFree has to accept.
        KESTShareFree(p);
    }
    // One step is followed and no more. [A] leads to [B], but [B] has a guid of its own and ends
    // the search with 0, whether it points back to [A] or on to [C]. This is also what keeps a
    // circle from running forever.
    EXPECT_TRUE(harness::SyslogContains("[G] is an alias of an alias, ignored"));
    EXPECT_TRUE(harness::SyslogContains("[B] is an alias of an alias, ignored"));

    // A disk whose share name is taken in the share database: 2, record built.
    harness::WriteFile(SZF_SHARE_MAP, "[G|]\n\tdisplay name=usbshare1\n\tpath=/volumeUSB3/usbshare3\n");
    KESTSHARE *p = nullptr;
    ResetErr();
    // The name usbshare1 is in smb.conf with a path on volumeUSB1. The record handed out still
    // carries the path from the map, on volumeUSB3.
    EXPECT_EQ(2, KESTShareMapGet("G|", &p));
    EXPECT_EQ(ERR_SHARE_DB, KLIBCErrGet());
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("/volumeUSB3/usbshare3", p->szPath);
    KESTShareFree(p);
    // A section that makes no share record.
    harness::WriteFile(SZF_SHARE_MAP, "[G]\n\tdisplay name=bad\n\tpath=relative\n");
    p = nullptr;
    // The section exists and has its display name, but the path does not begin with a slash. That
    // is a failure, -1, and not the 0 of a missing section.
    EXPECT_EQ(-1, KESTShareMapGet("G", &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_TRUE(harness::SyslogContains("Failed to ShareAllocFromConf(bad), kesterr=0x"));

    // The cast gives both entries one type. A bare nullptr beside a string literal would leave the
    // type of the braced list undeducible.
    for (const char *key : {static_cast<const char *>(nullptr), ""}) {
        ResetErr();
        EXPECT_EQ(-1, KESTShareMapGet(key, &p));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTShareMapGet("G", nullptr));
}

// Either reason is enough: the kind of name, or the BIOS answer. For "music" with "1" the map is
// needed although the type is 0, so the type alone does not tell whether to write the map.
TEST(ShareMapIsNeeded, NameTypeOrBios)
{
    struct Case {
        const char *name;
        const char *bios;
        int needed, type;
    } cases[] = {
        {"usbshare1", "0", 1, KEST_SHARE_NAME_EXTERNAL | KEST_SHARE_NAME_RESERVED},
        {"satashare2-1", nullptr, 1, KEST_SHARE_NAME_ESATA | KEST_SHARE_NAME_RESERVED},
        {"music", "0", 0, 0},
        {"music", nullptr, 0, 0},
        {"music", "1", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.bios ? c.bios : "-"));
        Appliance(c.bios);
        // A value that none of the cases expects, so the check shows that the type is written even
        // when the answer is 0.
        int type = -5;
        EXPECT_EQ(c.needed, ShareMapIsNeeded(c.name, &type));
        EXPECT_EQ(c.type, type);
        // The type may be left out; the answer must not depend on it.
        EXPECT_EQ(c.needed, ShareMapIsNeeded(c.name, nullptr));
    }
    EXPECT_EQ(0, ShareMapIsNeeded(nullptr, nullptr));
}

TEST(BiosShareMapSupport, OneQueryWithTheExportMap)
{
    Appliance("1");
    // Starts the call log empty, so that the exact comparison below counts only the queries of the
    // two calls that follow.
    unlink(KPLAT_DIR "/bios.calls");
    EXPECT_EQ(1, KESTNFSExportMapIsSupported());
    EXPECT_EQ(1, KESTBiosShareMapSupport());
    // Two calls, one logged line: the second was answered from what the first had cached.
    EXPECT_EQ("query 0x40044b29\n", harness::ReadFile(KPLAT_DIR "/bios.calls"));
    // One reset serves both.
    Bios("0");
    EXPECT_EQ(0, KESTBiosShareMapSupport());
    Bios(nullptr);
    EXPECT_EQ(0, KESTBiosShareMapSupport());
}

namespace {

// The folder is the share path with @eaDir put in after the volume: /volume1/docs gives
// /volume1/@eaDir/docs. The queue lies in the same folder.
const char kDocsDb[] = "/volume1/@eaDir/docs/KEST@.fileindexdb";
const char kDocsQueue[] = "/volume1/@eaDir/docs/KEST@file_index_queue";
const char kSchema[] = "CREATE TABLE files(path TEXT);\n";

// Shares for the file-index switch, the schema, and a sqlite3 that records
// its argv and stdin and appends a line to the database it is given.
void IndexAppliance(const char *defaults = "maxdisks=\"4\"\nsupportfileindex=\"yes\"\n",
                    const harness::FakeAnswer &sqlite = {0, "", "", "echo made >> \"$1\""})
{
    harness::WriteFile(SZF_SMB_CONF, "[docs]\n\tpath=/volume1/docs\n\tfileindex=yes\n"
                                     "[odd]\n\tpath=/volume1/a\"$b`c\n"
                                     "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n"
                                     "[satashare1]\n\tpath=/volumeSATA1/satashare1\n");
    harness::WriteFile(SZF_DEF_KESTINFO, defaults);
    harness::WriteFile("/usr/kest/etc.defaults/fileindex.sql", kSchema);
    harness::InstallFake("/usr/kest/bin/sqlite3", sqlite);
    // Only the folder of [docs] is made. [odd] gets none, which one test relies on to show that
    // the database folder is created regardless.
    MakeDir("/volume1/docs");
    // Whether indexing is supported is cached too. A test that calls this again with other
    // defaults would otherwise be judged by the first ones.
    KESTIndexSupportCacheReset();
}

} // namespace

TEST(ShareFindexSet, EnableMakesTheDatabaseAndTellsTheIndexer)
{
    IndexAppliance();
    // Lets the mode check below see the mode the code itself sets, with nothing masked out.
    umask(0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A new listener for each round, so the request read below belongs to this round's call.
        Indexer indexer(Indexer::kZero);
        // The old file differs in content and mode. Had it been kept, the fake would have appended
        // to it, giving "old rows" before "made", and the mode could have stayed 0600.
        if (round == 2) harness::WriteFile(kDocsDb, "old rows\n", 0600);
        EXPECT_EQ(0, KESTShareFindexSet(1, "docs"));
        // Made afresh each time: the old file went first.
        EXPECT_EQ("made\n", harness::ReadFile(kDocsDb));
        struct stat st{};
        ASSERT_EQ(0, stat(kDocsDb, &st));
        EXPECT_EQ(0100644u, st.st_mode);
        EXPECT_EQ(0u, st.st_uid);
        std::string req = indexer.Request();
        // The request has a fixed size of 500 bytes whatever the name: a four-byte number, then
        // the share name from offset 4.
        ASSERT_EQ(500u, req.size());
        EXPECT_EQ(std::string(4, '\0'), req.substr(0, 4)); // 0: added
        // The length 5 is given because a string built from the bare literal would stop at the
        // zero byte. This way the four letters and their terminator are compared.
        EXPECT_EQ(0, req.compare(4, 5, std::string("docs\0", 5)));
    }
    std::vector<std::string> stdins;
    auto calls = harness::FakeCalls("/usr/kest/bin/sqlite3", &stdins);
    ASSERT_EQ(2u, calls.size());
    // The database path is the only argument; the schema arrives on standard input.
    EXPECT_EQ(std::vector<std::string>{kDocsDb}, calls[0]);
    EXPECT_EQ(kSchema, stdins[0]);
    // The rebuild is queued once while it is pending.
    EXPECT_EQ("R:\n", harness::ReadFile(kDocsQueue));
}

TEST(ShareFindexSet, PathWithShellCharactersIsOneArgument)
{
    IndexAppliance();
    EXPECT_EQ(0, KESTShareFindexSet(1, "odd"));
    // Put into a shell command, the quote would end the quoting, $b would be expanded and the
    // backtick would start a command. The path must reach sqlite3 exactly as it stands.
    const std::string db = "/volume1/@eaDir/a\"$b`c/KEST@.fileindexdb";
    auto calls = harness::FakeCalls("/usr/kest/bin/sqlite3");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::vector<std::string>{db}, calls[0]);
    EXPECT_EQ("made\n", harness::ReadFile(db));
    // The folder was made as a working folder, though nothing stood there.
    struct stat st{};
    ASSERT_EQ(0, stat("/volume1/@eaDir/a\"$b`c", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ShareFindexSet, FailuresLeaveNoDatabase)
{
    struct Case {
        const char *what;
        harness::FakeAnswer sqlite;
        bool noSqlite, noSchema;
    } cases[] = {
        {"sqlite3 fails after making the file", {1, "", "", "echo half >> \"$1\"; echo j > \"$1-journal\""}, false,
         false},
        {"sqlite3 killed", {0, "", "", "echo half >> \"$1\"; kill -9 $$"}, false, false},
        {"no sqlite3", {}, true, false},
        {"no schema", {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Installs the fake of the case, so the files to be removed below must come after it.
        IndexAppliance("maxdisks=\"4\"\nsupportfileindex=\"yes\"\n", c.sqlite);
        if (c.noSqlite) unlink("/usr/kest/bin/sqlite3");
        if (c.noSchema) unlink("/usr/kest/etc.defaults/fileindex.sql");
        // Cleared before the call, so a queue found afterwards can only have been written by the
        // failed attempt.
        unlink(kDocsQueue);
        EXPECT_EQ(-1, KESTShareFindexSet(1, "docs"));
        EXPECT_FALSE(harness::Exists(kDocsDb));
        // The first case leaves both a half-made database and a journal, and neither may remain. A
        // journal left alone could be applied by SQLite to a later database of the same name.
        EXPECT_FALSE(harness::Exists(std::string(kDocsDb) + "-journal"));
        EXPECT_FALSE(harness::Exists(kDocsQueue)) << "no rebuild queued";
    }
    // A file where the database's folder should be is replaced by the folder.
    IndexAppliance();
    // rmdir removes only an empty folder, so the database goes first.
    unlink(kDocsDb);
    rmdir("/volume1/@eaDir/docs");
    harness::WriteFile("/volume1/@eaDir/docs", "in the way\n");
    EXPECT_EQ(0, KESTShareFindexSet(1, "docs"));
    EXPECT_EQ("made\n", harness::ReadFile(kDocsDb));
}

TEST(ShareFindexSet, DisableRemovesTheFourFilesOnly)
{
    IndexAppliance();
    // These three and the journal link below are the four names the switch removes: the database,
    // its journal, the queue and the queue's temporary.
    for (const std::string &f : {std::string(kDocsDb), std::string(kDocsQueue), std::string(kDocsQueue) + ".tmp"})
        harness::WriteFile(f, "x\n");
    // A link at the journal's name goes as a link; its target stays.
    harness::WriteFile("/etc/victim", "keep\n");
    ASSERT_EQ(0, symlink("/etc/victim", (std::string(kDocsDb) + "-journal").c_str()));
    harness::WriteFile("/volume1/@eaDir/docs/other", "stays\n");
    Indexer indexer(Indexer::kZero);
    EXPECT_EQ(0, KESTShareFindexSet(0, "docs"));
    std::string req = indexer.Request();
    ASSERT_EQ(500u, req.size());
    EXPECT_EQ(1, int(req[0]) | int(req[3])); // 1: removed, in either byte order
    // The folder and the file that is not the index's own must both outlive the removal.
    EXPECT_EQ(std::set<std::string>{"other"}, DirNames("/volume1/@eaDir/docs"));
    EXPECT_EQ("keep\n", harness::ReadFile("/etc/victim"));
    // Nothing there, no indexer: still done.
    unlink(SZF_FINDEX_SOCKET);
    // The value need not be 0 or 1: 2 is accepted as well, and neither the missing files nor the
    // missing socket turn the call into a failure.
    EXPECT_EQ(0, KESTShareFindexSet(2, "docs"));
}

TEST(ShareFindexSet, Refusals)
{
    IndexAppliance();
    KESTSHARE *p = nullptr;
    // Done before the error code is watched, so that building the database cannot change it during
    // the calls below.
    ASSERT_EQ(0, KESTShareGet("docs", &p)); // the share database is built
    KESTShareFree(p);
    for (const char *name : {"usbshare1", "satashare1"}) {
        ResetErr();
        EXPECT_EQ(-1, KESTShareFindexSet(1, name)) << name;
        // An external share is refused with -1 but no error code, so a caller cannot learn the
        // reason from KLIBCErrGet.
        EXPECT_EQ(kUntouched, KLIBCErrGet()) << name;
    }
    // The refusal comes before sqlite3 is started.
    EXPECT_TRUE(harness::FakeCalls("/usr/kest/bin/sqlite3").empty());
    ResetErr();
    EXPECT_EQ(-1, KESTShareFindexSet(1, "nosuch"));
    EXPECT_NE(kUntouched, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareFindexSet(1, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szName)=[0]"));
    IndexAppliance("maxdisks=\"4\"\nsupportfileindex=\"no\"\n");
    EXPECT_EQ(-1, KESTShareFindexSet(1, "docs"));
    EXPECT_EQ(ERR_NOT_SUPPORTED, KLIBCErrGet());
    // Support is required for switching off as well, not just for switching on.
    EXPECT_EQ(-1, KESTShareFindexSet(0, "docs"));
    EXPECT_EQ(ERR_NOT_SUPPORTED, KLIBCErrGet());
}

TEST(ShareFindexDbPathGet, PathAndArguments)
{
    IndexAppliance();
    char buf[64];
    // The result is the length without the terminating zero, which sizeof counts. The path has 38
    // characters, so it needs 39 bytes and fits into 64 but not into the 16 tried below.
    EXPECT_EQ(int(sizeof kDocsDb - 1), KESTShareFindexDbPathGet("docs", buf, sizeof buf));
    EXPECT_STREQ(kDocsDb, buf);
    struct Case {
        const char *name;
        char *out;
        int size;
        const char *logged;
    } cases[] = {
        {nullptr, buf, 64, "((void *)0) != szName"},
        {"docs", nullptr, 64, "((void *)0) != szOutDBPath"},
        {"docs", buf, 0, "cbOutLen > 0"},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(-1, KESTShareFindexDbPathGet(c.name, c.out, c.size)) << c.logged;
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        EXPECT_TRUE(harness::SyslogContains(std::string("share_findex_db_path_get:")));
        EXPECT_TRUE(harness::SyslogContains(std::string("Invaild Argument (") + c.logged + ")=[0]"));
    }
    EXPECT_EQ(-1, KESTShareFindexDbPathGet("docs", buf, 16)); // does not fit
    EXPECT_EQ(-1, KESTShareFindexDbPathGet("nosuch", buf, sizeof buf));
}

namespace {

// A change killed at `sample` of its file changes spread evenly
// (KEST_KILL_POINTS=all: every one, =N: N), then made again by the same call:
// what `state` shows must be what one whole call gives. The count of points.
long KilledThenCalledAgain(const std::function<void()> &fixture, const std::function<int()> &call,
                           const std::function<std::string()> &state, long sample)
{
    // The first run, with kill point 0, goes through to the end. It gives the number of file
    // changes and the state that each later repetition is measured against.
    fixture();
    bool finished = false;
    const long total = harness::RunKilledAt(call, 0, &finished);
    // A negative count means the call could not be traced. It is passed on so that the test can
    // skip instead of fail.
    if (total < 0) return -1;
    EXPECT_TRUE(finished);
    const std::string want = state();
    const char *env = std::getenv("KEST_KILL_POINTS");
    const long points = env != nullptr && std::string(env) == "all" ? total : harness::EnvCount("KEST_KILL_POINTS", sample);
    // With 100 changes and 6 points the step is 16, so the kills fall at 1, 17, 33 and so on up to
    // 97. The inner maximum prevents a division by zero. The outer one keeps the step at 1 when
    // there are fewer changes than points; a step of 0 would never end the loop.
    const long stride = std::max(1L, total / std::max(1L, points));
    for (long n = 1; n <= total; n += stride) {
        fixture();
        // The first run counts the fakes' first log writes too.
        if (harness::RunKilledAt(call, n, &finished) < n) return n - 1;
        // Runs in full and without the fixture in between, so it has to cope with whatever the
        // killed run left on disk.
        EXPECT_EQ(0, call()) << "killed at file change " << n << " of " << total;
        EXPECT_EQ(want, state()) << "killed at file change " << n << " of " << total;
    }
    return total;
}

std::string MapState()
{
    size_t headers = 0;
    std::string out = testing::PrintToString(MapSections(&headers)) + " headers " + std::to_string(headers);
    // Lists each name that begins with that of the map, so a temporary left beside it makes the
    // state differ.
    for (const std::string &name : DirNames("/usr/kest/etc"))
        if (name.rfind("share_right.map", 0) == 0) out += " " + name;
    return out;
}

std::string IndexState()
{
    std::string out;
    // Names and contents both go into the state, so a leftover journal shows as well as a
    // half-made database. DirNames gives a sorted set, which keeps the text comparable between
    // runs.
    for (const std::string &name : DirNames("/volume1/@eaDir/docs"))
        out += name + "=" + harness::ReadFile("/volume1/@eaDir/docs/" + name) + ";";
    return out;
}

} // namespace

// The share map's changes killed at each file change (every point: a few
// dozen), then the
// same call again: the map ends as after one call, no temporary left. A
// rename of a share kept under a GUID moves the alias last.
TEST(ShareMapSet, KilledThenCalledAgain)
{
    struct Row {
        const char *what, *before, *mapName, *recName;
    } rows[] = {
        {"a GUID share renamed", "[a]\n\tguid=GUID-1\n[GUID-1]\n\tpath=/old\n[b]\n\tstale=1\n", "a", "b"},
        {"a share section under the name", "[usbshare1]\n\tpath=/old\n\tindexed=yes\n", "usbshare1", nullptr},
        {"a to b, a stale [b]", "[b]\n\tstale=1\n[a]\n\tpath=/volumeUSB2/usbshare2\n", "a", "b"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const auto fixture = [&] {
            Appliance("0");
            unlink(SZF_SHARE_MAP);
            harness::WriteFile(SZF_SHARE_MAP, r.before);
        };
        const auto call = [&] {
            Rec rec(r.recName ? r.recName : "");
            // recName decides both arguments. The rename rows pass a record and no GUID, so the
            // GUID must be found through the alias; the other row passes the GUID and no record.
            return KESTShareMapSet(r.mapName, r.recName ? &rec.share : nullptr, r.recName ? nullptr : "GUID-1") == 0
                       ? 0
                       : 1;
        };
        // With at most 100 changes the step comes out as 1, so each of them is tried unless the
        // environment asks for fewer.
        const long total = KilledThenCalledAgain(fixture, call, MapState, 100);
        if (total < 0) GTEST_SKIP() << "cannot be traced here";
        std::printf("%s: %ld points\n", r.what, total);
    }
}

// The file index switch killed at its file changes (inside the SQLite shell
// too; a sample, KEST_KILL_POINTS=all every one), then the same call again: the database made once, whole, its rebuild
// queued; or the four files gone.
TEST(ShareFindexSet, KilledThenCalledAgain)
{
    for (int enable : {1, 0}) {
        SCOPED_TRACE(enable);
        const auto fixture = [] {
            IndexAppliance();
            // The whole tree goes, since a killed run may have left files under other names that
            // would spoil the next comparison.
            std::filesystem::remove_all("/volume1/@eaDir");
            // Gives both directions work to do: switching on has an old database to replace,
            // switching off has one to remove.
            harness::WriteFile(kDocsDb, "old rows\n", 0600);
            harness::WriteFile(kDocsQueue, "x\n");
        };
        const long total = KilledThenCalledAgain(fixture, [enable] { return KESTShareFindexSet(enable, "docs") == 0 ? 0 : 1; }, IndexState, 6);
        if (total < 0) GTEST_SKIP() << "cannot be traced here";
        std::printf("enable %d: %ld points\n", enable, total);
    }
}
