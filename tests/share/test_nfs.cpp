// NFS export rules: the host export-entry library's reader, the rule reader,
// the writer that replaces one path's rules, and the export-map query.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/nfs.h"
#include "kest/plat_bios.h"
#include "kest/plat_time.h"
#include "../core/lock_child.h"
#include "kill_point.h"

using namespace sharetest;

namespace {

// Copies a built library to the path that NFSDlOpenFunc loads from. The parameter lets one test
// install a build that lacks an entry point.
void InstallLibrary(const char *szBuilt = EXPORTENT_LIB)
{
    harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(szBuilt), 0755);
}

// One entry as the library reports it, with the strings copied, so that the values stay valid
// after NFSDlClose.
struct Read {
    std::string client, path;
    int flags, anonuid, anongid;
    // Compares member by member, which lets EXPECT_EQ compare whole vectors of entries.
    bool operator==(const Read &) const = default;
};

// gtest uses this to print a mismatch. The flags are in hex to be read against the KPLAT_EXP_
// bits; std::dec is set back before the ids.
std::ostream &operator<<(std::ostream &os, const Read &r)
{
    return os << r.client << " " << r.path << " 0x" << std::hex << r.flags << std::dec << " " << r.anonuid << "/"
              << r.anongid;
}

// Every entry the library reads from the text.
std::vector<Read> ReadEntries(const std::string &text)
{
    // The text goes to a file of its own, so a test can pass in the content of the exports file
    // without that file being written.
    harness::WriteFile("/tmp/exports.fixture", text);
    KPLAT_SETEXPORTENT set;
    KPLAT_GETEXPORTENT get;
    KPLAT_ENDEXPORTENT end;
    std::vector<Read> v;
    // A library that cannot be loaded gives an empty list, just as a text without exports does. A
    // test therefore calls InstallLibrary before it draws anything from an empty result.
    if (NFSDlOpenFunc(&set, &get, &end) != 0) return v;
    set("/tmp/exports.fixture", "r");
    // A line with several clients yields one entry for each, all with the same path, in file
    // order.
    while (const KPLAT_EXPORTENT *e = get(0, 1))
        v.push_back({e->e_hostname, e->e_path, e->e_flags, e->e_anonuid, e->e_anongid});
    // The library's own file has to be closed while its code is still loaded, so end comes before
    // NFSDlClose.
    end();
    NFSDlClose();
    return v;
}

// A rule list; each rule (client, writable, squash, sync) in list order.
struct Rules {
    // The list points into the vector below, so a Rules object has to stay alive, and must not be
    // copied, while its list is in use: the copy's pointers would still lead to the first object.
    KESTNFSRULELIST list{};
    std::vector<KESTNFSRULE> rules;
    // The vector gets its full size before any pointer is taken. Growing it rule by rule would
    // move the elements and break the next links.
    Rules(const char *path, std::vector<std::tuple<std::string, int, int, int>> wanted) : rules(wanted.size())
    {
        // snprintf cuts what does not fit and still writes the end. Tests that need a field
        // without an end fill it by hand afterwards.
        std::snprintf(list.path, sizeof list.path, "%s", path);
        for (size_t i = 0; i < wanted.size(); ++i) {
            std::snprintf(rules[i].client, sizeof rules[i].client, "%s", std::get<0>(wanted[i]).c_str());
            rules[i].writable = std::get<1>(wanted[i]);
            rules[i].squash = std::get<2>(wanted[i]);
            rules[i].sync = std::get<3>(wanted[i]);
            // The last rule ends the chain with a null pointer.
            rules[i].next = i + 1 < wanted.size() ? &rules[i + 1] : nullptr;
        }
        // No wanted rules gives a list that exists but has no first rule, which KESTNFSRuleSet
        // treats as "no access" and not as an error.
        list.pRule = rules.empty() ? nullptr : &rules[0];
    }
};

// /etc as listed: under qemu-user -L a bare "/etc" names the emulator's library root.
const std::string kEtc = "/proc/self/root/etc";

// What the reader reports for a client that names no options. The expected flags below are built
// from it by adding or clearing single bits.
constexpr int kDefaults = KPLAT_EXP_READONLY | KPLAT_EXP_ROOTSQUASH | KPLAT_EXP_NOSUBTREECHECK;

// What the writer produces for writable 1, squash 1, sync 1. Squash 1 is the anonymous id 1024;
// squash 2 gives 1025, as the escaped-path test shows.
const char kRwRootSquash[] = "(rw,sync,no_wdelay,root_squash,insecure_locks,anonuid=1024,anongid=100)";
// The same for writable 0, squash 0, sync 0: no root squash, with both anonymous ids 0.
const char kRoAsyncNoSquash[] = "(ro,async,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)";

} // namespace

TEST(ExportentReader, Table)
{
    InstallLibrary();
    // The read-only bit is absent because our line says rw, and insecure_locks adds the
    // no-auth-nlm bit. sync and no_wdelay leave no bit behind.
    const int ours = KPLAT_EXP_ROOTSQUASH | KPLAT_EXP_NOSUBTREECHECK | KPLAT_EXP_NOAUTHNLM;
    // In the texts, \040 and \043 are octal escapes for a blank and '#'. 65534 is the anonymous id
    // when the line gives none. A bad number costs the whole line: in "h(anonuid=x) k(rw)" the
    // good client k is dropped too, but reading goes on with the next line.
    struct Case {
        const char *what;
        const char *text;
        std::vector<Read> want;
    } cases[] = {
        {"our own output", "/volume1/a\t*(rw,sync,no_wdelay,root_squash,insecure_locks,anonuid=1024,anongid=100)\n",
         {{"*", "/volume1/a", ours, 1024, 100}}},
        {"quoted and escaped paths", "\"/volume1/my share\" h(ro)\n/volume1/a\\040b\\043c\tk(rw)\n",
         {{"h", "/volume1/my share", kDefaults, 65534, 65534},
          {"k", "/volume1/a b#c", kDefaults & ~KPLAT_EXP_READONLY, 65534, 65534}}},
        {"continuations and comments", "# header\n\n/volume1/c \\\n  h1(rw) \\\n  h2(async) # tail\n",
         {{"h1", "/volume1/c", kDefaults & ~KPLAT_EXP_READONLY, 65534, 65534},
          {"h2", "/volume1/c", kDefaults | KPLAT_EXP_ASYNC, 65534, 65534}}},
        {"(rw) alone is every host", "/volume1/d (rw)\n",
         {{"*", "/volume1/d", kDefaults & ~KPLAT_EXP_READONLY, 65534, 65534}}},
        {"absent options: the defaults", "/volume1/e host\n", {{"host", "/volume1/e", kDefaults, 65534, 65534}}},
        {"sec= ignored, fsid= and refer= read", "/volume1/f h(rw,sec=krb5p,fsid=7,refer=/x@srv,no_root_squash)\n",
         {{"h", "/volume1/f", KPLAT_EXP_NOSUBTREECHECK | KPLAT_EXP_FSID, 65534, 65534}}},
        {"a malformed line between two good ones", "/volume1/g h(rw)\n/volume1/bad h(rw\n/volume1/i h(ro)\n",
         {{"h", "/volume1/g", kDefaults & ~KPLAT_EXP_READONLY, 65534, 65534},
          {"h", "/volume1/i", kDefaults, 65534, 65534}}},
        {"a bad number ends its line", "/volume1/g h(anonuid=x) k(rw)\n/volume1/i h\n",
         {{"h", "/volume1/i", kDefaults, 65534, 65534}}},
        {"a relative path is no export", "volume1/x h(rw)\n", {}},
        {"the option flags", "/volume1/o h(insecure,all_squash,subtree_check,nohide,crossmnt,no_acl,anongid=5)\n",
         {{"h", "/volume1/o",
           KPLAT_EXP_READONLY | KPLAT_EXP_ROOTSQUASH | KPLAT_EXP_INSECURE_PORT | KPLAT_EXP_ALLSQUASH |
               KPLAT_EXP_NOHIDE | KPLAT_EXP_CROSSMOUNT | KPLAT_EXP_NOACL,
           65534, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole list is compared, so an extra entry fails as much as a missing one; the
        // relative path must give none.
        EXPECT_EQ(c.want, ReadEntries(c.text));
    }
}

TEST(NFSRuleGet, RulesOfAPath)
{
    InstallLibrary();
    // Three lines for the wanted path with another path in between, and one that differs only in
    // case. The last must not show up: reading respects case, although the writer ignores it when
    // it replaces rules.
    harness::WriteFile(SZF_EXPORTS, std::string("/volume1/a\t*(rw,no_root_squash,sync)\n") +
                                        "/volume1/b\tx(rw)\n" +
                                        "/volume1/a\tnet(ro,root_squash,anonuid=1024,async)\n" +
                                        "/volume1/a\tother(rw,root_squash,anonuid=2000)\n" +
                                        "/volume1/A\tcase(rw)\n");
    KESTNFSRULELIST *pList = nullptr;
    // 1 means that rules were found, 0 that there are none, and -1 an error.
    ASSERT_EQ(1, KESTNFSRuleGet(SZF_EXPORTS, "/volume1/a", &pList));
    EXPECT_STREQ("/volume1/a", pList->path);
    struct {
        const char *client;
        // squash is derived from the options: no_root_squash gives 0, anonuid=1024 gives 1, and
        // another id such as 2000 gives 2. The line for "other" names no sync option and reads as
        // sync 1.
        int writable, squash, sync;
    } want[] = {{"other", 1, 2, 1}, {"net", 0, 1, 0}, {"*", 1, 0, 1}}; // later lines first
    const KESTNFSRULE *r = pList->pRule;
    for (const auto &w : want) {
        ASSERT_NE(nullptr, r);
        EXPECT_STREQ(w.client, r->client);
        EXPECT_EQ(w.writable, r->writable);
        EXPECT_EQ(w.squash, r->squash);
        EXPECT_EQ(w.sync, r->sync);
        r = r->next;
    }
    // The chain has to end here; a fourth rule would be the one of /volume1/A or /volume1/b.
    EXPECT_EQ(nullptr, r);
    // The list belongs to the caller, who frees it with this function.
    NFSRuleListFree(pList);
    pList = nullptr;
    EXPECT_EQ(0, KESTNFSRuleGet(SZF_EXPORTS, "/volume1/none", &pList));
    // Without a match the caller's pointer stays null, so there is nothing to free.
    EXPECT_EQ(nullptr, pList);
    // A missing exports file means no rules and is not an error.
    EXPECT_EQ(0, KESTNFSRuleGet("/etc/missing", "/volume1/a", &pList));
    ResetErr();
    // A path outside the volumes is refused before the question of whether it has rules.
    EXPECT_EQ(-1, KESTNFSRuleGet(SZF_EXPORTS, "/tmp/x", &pList));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Bad paramters: szTargetPath=/tmp/x"));
    EXPECT_EQ(-1, KESTNFSRuleGet("", "/volume1/a", &pList));
    EXPECT_EQ(-1, KESTNFSRuleGet(SZF_EXPORTS, "/volume1/a", nullptr));
}

TEST(NFSRuleSet, OtherLinesStayByteForByte)
{
    InstallLibrary();
    // Lines the writer has to carry over untouched: a comment, a rule in its own format, one with
    // an option that its rules cannot express, and an empty line.
    const std::string keep = "# exports of the appliance\n"
                             "/volume1/keep\thost1(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)\n"
                             "/volume1/krb\t*(rw,sec=krb5p)\n"
                             "\n";
    // A continued line of another path and a line that cannot be parsed. Both have to survive,
    // even though the second is no valid export.
    const std::string tail = "/volume2/x \\\n\tcont(rw)\n"
                             "not a path line (\n";
    // Two old entries for the target, in different case, the second quoted and spread over two
    // physical lines. Both lines of it have to go; a leftover " quoted(rw)" would stand as a line
    // of its own.
    harness::WriteFile(SZF_EXPORTS, keep + "/volume1/data\told(ro)\n\"/volume1/DATA\" \\\n quoted(rw)\n" + tail);
    Rules rules("/volume1/Data", {{"*", 1, 1, 1}, {"10.0.0.0/8", 0, 0, 0}});
    ASSERT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/Data", &rules.list));
    // The old entries are gone from the middle and the new line stands at the end, with its
    // clients in list order. Its path is spelled as in the list.
    EXPECT_EQ(keep + tail + "/volume1/Data\t*" + kRwRootSquash + "\t10.0.0.0/8" + kRoAsyncNoSquash + "\n",
              harness::ReadFile(SZF_EXPORTS));
    // Written again: the same bytes (nothing accumulates).
    ASSERT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/data", &rules.list));
    // The argument is now "/volume1/data" while the list still says "/volume1/Data", so this also
    // checks that the writer finds its own line in another case.
    const std::string once = harness::ReadFile(SZF_EXPORTS);
    ASSERT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/data", &rules.list));
    EXPECT_EQ(once, harness::ReadFile(SZF_EXPORTS));
    // Removal ignores case too.
    ASSERT_EQ(0, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/DATA"));
    EXPECT_EQ(keep + tail, harness::ReadFile(SZF_EXPORTS));
    // The reader gets the kept lines it understands.
    KESTNFSRULELIST *pList = nullptr;
    // A continued line is one entry for the reader, so the client on its second physical line is
    // found.
    ASSERT_EQ(1, KESTNFSRuleGet(SZF_EXPORTS, "/volume2/x", &pList));
    EXPECT_STREQ("cont", pList->pRule->client);
    NFSRuleListFree(pList);
}

TEST(NFSRuleSet, EscapedPathsAndALastLineWithoutNewline)
{
    InstallLibrary();
    // Without a newline at the end, appending directly would join the new rule to this line and
    // turn it into options or clients of /volume1/other.
    harness::WriteFile(SZF_EXPORTS, "/volume1/other\th(rw)");
    Rules rules("/volume1/a b#c", {{"h", 1, 0, 1}, {"k", 1, 2, 1}});
    ASSERT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/a b#c", &rules.list));
    // The blank and the '#' are written as octal escapes; unescaped, the blank would end the path
    // and the '#' would start a comment.
    EXPECT_EQ("/volume1/other\th(rw)\n/volume1/a\\040b\\043c"
              "\th(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)"
              "\tk(rw,sync,no_wdelay,root_squash,insecure_locks,anonuid=1025,anongid=100)\n",
              harness::ReadFile(SZF_EXPORTS));
    KESTNFSRULELIST *pList = nullptr;
    ASSERT_EQ(1, KESTNFSRuleGet(SZF_EXPORTS, "/volume1/a b#c", &pList));
    // The rules come back in reverse, so the second one written is first in the list.
    EXPECT_STREQ("k", pList->pRule->client);
    EXPECT_EQ(2, pList->pRule->squash);
    NFSRuleListFree(pList);
    // The caller passes the plain path; the match has to be made on the unescaped form of the
    // line.
    ASSERT_EQ(0, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/a b#c"));
    // The newline added to the last line stays after the removal.
    EXPECT_EQ("/volume1/other\th(rw)\n", harness::ReadFile(SZF_EXPORTS));
}

TEST(NFSRuleSet, MissingFileIsCreatedWithTheNewRules)
{
    // With this mask a file created as 0644 would end as 0600, so the mode check below passes only
    // if the writer sets the mode itself.
    umask(077);
    Rules rules("/volume1/new", {{"*", 1, 1, 1}});
    ASSERT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/new", &rules.list));
    EXPECT_EQ(std::string("/volume1/new\t*") + kRwRootSquash + "\n", harness::ReadFile(SZF_EXPORTS));
    struct stat st{};
    ASSERT_EQ(0, stat(SZF_EXPORTS, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // Removing from a missing file creates an empty one.
    ASSERT_EQ(0, KESTNFSRuleRemove("/etc/exports.none", "/volume1/new"));
    EXPECT_EQ("", harness::ReadFile("/etc/exports.none"));
}

TEST(NFSRuleSet, ClientNames)
{
    // Each form of client that is accepted: everyone, a host, networks of both address families, a
    // netgroup, a wildcard pattern, and a name with '_' and '-'.
    for (const char *good : {"*", "host.example", "10.0.0.0/8", "fe80::1/64", "@trusted", "a?[0-9]", "h_1-x"}) {
        SCOPED_TRACE(good);
        Rules rules("/volume1/c", {{good, 1, 0, 1}});
        EXPECT_EQ(0, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/c", &rules.list));
        // The leading tab and the following "(rw," pin the whole name, so a cut or altered name
        // would not match.
        EXPECT_NE(std::string::npos, harness::ReadFile(SZF_EXPORTS).find(std::string("\t") + good + "(rw,"));
    }
    const std::string before = harness::ReadFile(SZF_EXPORTS);
    // A name with a blank, tab, newline or parenthesis would be read back as something else: "*
    // (rw,no_root_squash)" would open the folder to every host. A leading '-' marks default
    // options in an exports line, not a client.
    for (const std::string &bad :
         {std::string(""), std::string("* (rw,no_root_squash)"), std::string("a(b"), std::string("a\tb"),
          std::string("a\nb"), std::string(1023, 'h') + "x", std::string("-rw"), std::string("-")}) {
        SCOPED_TRACE(bad);
        // The bad name comes second, behind a valid rule, so the check has to cover the whole list
        // before anything is written.
        Rules rules("/volume1/c", {{"ok", 1, 0, 1}, {bad.substr(0, 1023), 1, 0, 1}});
        // The constructor's copy always ends with a NUL, so the field is filled completely here to
        // show that a name without an end is refused and not read past its field.
        if (bad.size() > 1023) std::memset(rules.rules[1].client, 'h', sizeof rules.rules[1].client); // no NUL
        ResetErr();
        EXPECT_EQ(-1, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/c", &rules.list));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
        EXPECT_EQ(before, harness::ReadFile(SZF_EXPORTS));
    }
    ResetErr();
    // It is the path that is refused here; a null list by itself is valid and means removal.
    EXPECT_EQ(-1, KESTNFSRuleSet(SZF_EXPORTS, "/tmp/x", nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTNFSRuleSet("", "/volume1/x", nullptr));
    EXPECT_EQ(-1, KESTNFSRuleSet(nullptr, "/volume1/x", nullptr));
}

TEST(NFSRuleSet, Failures)
{
    // A folder in place of the file.
    MakeDir(SZF_EXPORTS);
    ResetErr();
    // The folder is reported as no usable file, and the call must not replace it.
    EXPECT_EQ(-1, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/a"));
    EXPECT_TRUE(harness::SyslogContains("/etc/exports NOT found"));
    // rmdir works only on an empty folder, so success also shows that the failed call left nothing
    // inside.
    ASSERT_EQ(0, rmdir(SZF_EXPORTS));
    // lock_exports held elsewhere: nothing changes.
    harness::WriteFile(SZF_EXPORTS, "/volume1/a\th(rw)\n", 0640, 0, 0);
    {
        // The other process holds the lock until the end of this block; the removal further down
        // needs it free again.
        lock_child::Holder other(0x206);
        ResetErr();
        EXPECT_EQ(-1, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/a"));
        EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
        // The file is the same, so the lock is taken before anything is written.
        EXPECT_EQ("/volume1/a\th(rw)\n", harness::ReadFile(SZF_EXPORTS));
    }
    // A rewrite keeps mode and owner.
    ASSERT_EQ(0, chown(SZF_EXPORTS, 0, 0));
    ASSERT_EQ(0, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/a"));
    struct stat st{};
    ASSERT_EQ(0, stat(SZF_EXPORTS, &st));
    // 0640 is the mode the file was given above, not the 0644 of a newly created one.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ("", harness::ReadFile(SZF_EXPORTS));
    // Lists what begins with "exports" in /etc. Only the file itself may be there: a temporary
    // file from the rewrite, or from the calls that failed, would show up here.
    EXPECT_EQ((std::set<std::string>{"exports"}), [] {
        std::set<std::string> s;
        for (const std::string &n : DirNames(kEtc))
            if (n.rfind("exports", 0) == 0) s.insert(n);
        return s;
    }());
}

TEST(NFSRuleSet, FailedRenameLeavesTheFile)
{
    harness::WriteFile(SZF_EXPORTS, "/volume1/a\th(rw)\n");
    // An immutable file cannot be replaced by a rename, not even by root, while its folder still
    // accepts new files. The new content can therefore be prepared, and the failure comes at the
    // last step.
    if (system("chattr +i /etc/exports 2>/dev/null") != 0)
        GTEST_SKIP() << "the sandbox's file system takes no immutable flag";
    ResetErr();
    EXPECT_EQ(-1, KESTNFSRuleRemove(SZF_EXPORTS, "/volume1/a"));
    EXPECT_TRUE(harness::SyslogContains("failed to rename"));
    // The flag has to come off again, or later tests could not write or delete the file.
    EXPECT_EQ(0, system("chattr -i /etc/exports"));
    EXPECT_EQ("/volume1/a\th(rw)\n", harness::ReadFile(SZF_EXPORTS));
    // The prepared file has to be removed when its rename fails.
    for (const std::string &n : DirNames(kEtc)) EXPECT_FALSE(n.rfind("exports.", 0) == 0) << n;
}

TEST(NFSRuleChangePath, BothFilesFollow)
{
    InstallLibrary();
    // The moved rule is read and written anew, so its options come back in the writer's full form:
    // "rw,root_squash,anonuid=1024" becomes kRwRootSquash. The line for /volume1/keep stays as it
    // is.
    harness::WriteFile(SZF_EXPORTS, "/volume1/old\t*(rw,root_squash,anonuid=1024)\n/volume1/keep\th(rw)\n");
    harness::WriteFile(SZF_EXPORTS_MAP, "/volume1/old\t*(rw)\n");
    ASSERT_EQ(0, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", "/volume2/new"));
    EXPECT_EQ(std::string("/volume1/keep\th(rw)\n/volume2/new\t*") + kRwRootSquash + "\n",
              harness::ReadFile(SZF_EXPORTS));
    // The map had only "(rw)" for the old path. Its new line takes the rules of the exports file,
    // not its own earlier options.
    EXPECT_EQ(std::string("/volume2/new\t*") + kRwRootSquash + "\n", harness::ReadFile(SZF_EXPORTS_MAP));
    // A folder without exports: nothing changes.
    const std::string before = harness::ReadFile(SZF_EXPORTS);
    // No rules to move is success, so a caller can rename a folder without asking first whether it
    // is exported.
    EXPECT_EQ(0, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/none", "/volume2/none"));
    EXPECT_EQ(before, harness::ReadFile(SZF_EXPORTS));
    ResetErr();
    // The old path is checked as well, not only the new one.
    EXPECT_EQ(-1, KESTNFSRuleChangePath(SZF_EXPORTS, "/tmp/a", "/volume2/b"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("Bad Parameters"));
}

// What would open a share to every host, read back through the library as
// the server reads the file: never written, never left behind.
TEST(NFSRuleSet, NothingLeftThatReadsAsEveryHost)
{
    InstallLibrary();
    const std::string keep = "/volume1/keep\tk(rw)\n";
    // Each row sets rules and then asks the library, not a text search, whether the path is open,
    // because the server's reading of a line can differ from how it looks.
    struct Case {
        const char *what;
        const char *file;     // before
        const char *path;     // the path whose rules are set
        // Where it differs from path, the call would replace the rules of one path with a line for
        // another.
        const char *listPath; // the list's path; nullptr: no list
        int result;
        const char *secret;   // path that must read back without entries
    } cases[] = {
        // A list without rules means no access, never the bare path line.
        {"empty list", "/volume1/secret 10.0.0.5(rw)\n", "/volume1/secret", "/volume1/secret", 0, "/volume1/secret"},
        // The list's own path is checked as the replaced one is.
        {"list for /", "", "/volume1/a", "/", -1, "/"},
        {"list outside the volumes", "", "/volume1/a", "/etc", -1, "/etc"},
        // The server cuts the token at '#': "/volume1/a" to every host.
        {"hand-kept '#' in the path", "/volume1/a#old\th(rw)\n", "/volume1/a", nullptr, 0, "/volume1/a"},
        {"hand-kept '#' after a blank", "/volume1/a #old\n", "/volume1/a", nullptr, 0, "/volume1/a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = keep + c.file;
        harness::WriteFile(SZF_EXPORTS, before);
        // A list for another path carries a rule: it would be written.
        const bool other = c.listPath != nullptr && std::string(c.listPath) != c.path;
        // A list for the same path gets no rules and so has to remove access. For a null listPath
        // this object is built but not passed.
        Rules rules(c.listPath != nullptr ? c.listPath : "",
                    other ? std::vector<std::tuple<std::string, int, int, int>>{{"*", 1, 0, 1}}
                          : std::vector<std::tuple<std::string, int, int, int>>{});
        ResetErr();
        EXPECT_EQ(c.result, KESTNFSRuleSet(SZF_EXPORTS, c.path, c.listPath != nullptr ? &rules.list : nullptr));
        if (c.result != 0) {
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
            // A refused call keeps even the old line of the path: the check comes before the
            // rewrite.
            EXPECT_EQ(before, harness::ReadFile(SZF_EXPORTS));
        }
        // In the '#' rows the text of the path is "/volume1/a#old", but the library reads
        // "/volume1/a". The writer has to drop the line by what is read, or the path would appear
        // here as an entry for '*'.
        for (const Read &r : ReadEntries(harness::ReadFile(SZF_EXPORTS)))
            EXPECT_NE(c.secret, r.path) << r;
        // Clearing the dangerous line must not cost the neighbour its rule.
        EXPECT_NE(std::string::npos, harness::ReadFile(SZF_EXPORTS).find(keep));
    }
    // A list path that fills its field without an end is refused.
    Rules full("/volume1/x", {{"*", 1, 0, 1}});
    // memset leaves no NUL in the field, and the copy below puts a valid volume prefix back in
    // front. The missing end is then the only reason left to refuse the path.
    std::memset(full.list.path, 'v', sizeof full.list.path);
    std::memcpy(full.list.path, "/volume1/", 9);
    ResetErr();
    EXPECT_EQ(-1, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/x", &full.list));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

// A list path is a path inside a volume: a volume as it is mounted
// ("/volume", "/volumeX", "/volumeUSB", "/volumeSATA" and a number from 1
// without a leading zero), then components, none empty, "." or "..". Any other is refused on set and on path change,
// and the exports file and its map stay as they were.
TEST(NFSRuleSet, ListPathsStayInsideTheVolumes)
{
    InstallLibrary();
    // The expected answer holds for three functions: the check itself, KESTNFSRuleSet and
    // KESTNFSRuleChangePath. A volume alone, such as "/volume1", is not inside a volume, and dots
    // are refused only as a whole component: "a..b" and ".hidden" are ordinary names.
    const struct {
        const char *path;
        int inside;
    } rows[] = {
        {"/volume1/share", 1},
        {"/volume12/a/b c", 1},
        {"/volume1/.hidden", 1},
        {"/volume1/a..b", 1},
        {"/volume1/..", 0},
        {"/volume1/../etc", 0},
        {"/volume1/share/../../", 0},
        {"/volume1/./share", 0},
        {"/volume1/share/.", 0},
        {"/volume1//share", 0},
        {"/volume1/share/", 0},
        {"/volume1", 0},
        {"/volume1/", 0},
        {"/volume", 0},
        {"/volumes", 0},
        {"/volumes/x", 0},
        {"/volumeX1/x", 1},
        {"/volumeUSB1/usbshare", 1},
        {"/volumeSATA2/satashare", 1},
        {"/volume1x/a", 0},
        // A volume is named as it is mounted: "/volume01" is a folder of the
        // root file system.
        {"/volume01/x", 0},
        {"/volume001/x", 0},
        {"/volume0/x", 0},
        {"/volume/x", 0},
        {"/volume-1/x", 0},
        {"/volume+1/x", 0},
        {"/volume 1/x", 0},
        {"/volume1x", 0},
        {"/volumeX01/x", 0},
        {"/volumeX/x", 0},
        {"/volumeUSB01/usbshare", 0},
        {"/volumeUSB/usbshare", 0},
        {"/volumeUSB1x/usbshare", 0},
        {"/volumeSATA1", 0},
        {"/volume99999999999/x", 0},
        {"volume1/a", 0},
        {"", 0},
    };
    // The two texts differ, so a map overwritten with the exports file's content would be noticed.
    const std::string exports = "/volume1/old\th(rw,no_root_squash)\n", map = "/volume1/old\th(rw)\n";
    for (const auto &r : rows) {
        EXPECT_EQ(r.inside, NFSRulePathIsVolume(r.path)) << r.path;
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, map);
        Rules rules(r.path, {{"*", 1, 0, 1}});
        ResetErr();
        // The path argument is a valid one in each round, so the list's own path alone decides the
        // result.
        EXPECT_EQ(r.inside ? 0 : -1, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/x", &rules.list)) << r.path;
        if (!r.inside) {
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << r.path;
            EXPECT_EQ(exports, harness::ReadFile(SZF_EXPORTS)) << r.path;
        }
        // An accepted set has just added a line, so the file is put back before the path change is
        // tried.
        harness::WriteFile(SZF_EXPORTS, exports);
        ResetErr();
        EXPECT_EQ(r.inside ? 0 : -1, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", r.path)) << r.path;
        if (!r.inside) {
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << r.path;
            EXPECT_EQ(exports, harness::ReadFile(SZF_EXPORTS)) << r.path;
            // Both files are compared: a refusal that came after the first one was written would
            // leave them apart.
            EXPECT_EQ(map, harness::ReadFile(SZF_EXPORTS_MAP)) << r.path;
        }
    }
    // A new path longer than the list's field is refused, not cut.
    harness::WriteFile(SZF_EXPORTS, exports);
    harness::WriteFile(SZF_EXPORTS_MAP, map);
    // "/volume1/" has 9 characters, so the path is exactly as long as the field and leaves no room
    // for the NUL.
    const std::string longPath = "/volume1/" + std::string(sizeof(KESTNFSRULELIST::path) - 9, 'a');
    ResetErr();
    EXPECT_EQ(-1, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", longPath.c_str()));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(exports, harness::ReadFile(SZF_EXPORTS));
    EXPECT_EQ(map, harness::ReadFile(SZF_EXPORTS_MAP));
    // One byte less fits its field whole.
    const std::string fits = longPath.substr(0, longPath.size() - 1);
    EXPECT_EQ(0, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", fits.c_str()));
    EXPECT_NE(std::string::npos, harness::ReadFile(SZF_EXPORTS).find(fits + "\th("));
}

// A list path whose folders lead out of its volume through a link (to /etc,
// to another volume, to nothing) is refused on set and on path change; a
// link that stays inside the volume, or a folder not made yet, is not.
TEST(NFSRuleSet, ListPathsThroughLinksStayInsideTheVolume)
{
    InstallLibrary();
    // Folders that an earlier test already made are fine; any other failure would make the rows
    // below meaningless.
    for (const char *d : {"/volume1", "/volume1/real", "/volume1/real/sub", "/volume2", "/volume2/other"})
        ASSERT_TRUE(mkdir(d, 0755) == 0 || errno == EEXIST) << d;
    // "../etc" starts from /volume1, where the link stands, and so leads to /etc. The target
    // "real" is relative as well but stays inside. /volume2/other is a volume too, yet not the one
    // the path names.
    const struct {
        const char *link, *to;
    } links[] = {
        {"/volume1/etc", "/etc"},
        {"/volume1/up", "../etc"},
        {"/volume1/real/sub/out", "/tmp"},
        {"/volume1/two", "/volume2/other"},
        {"/volume1/none", "/tmp/not-there-yet"},
        {"/volume1/loop", "/volume1/loop"},
        {"/volume1/in", "real"},
    };
    for (const auto &l : links)
        ASSERT_EQ(0, symlink(l.to, l.link)) << l.link;
    // A link is followed both as the last component and in the middle of a path, and beyond it a
    // folder may still be missing, as in "out/new". "/volume1/none" is refused although its target
    // does not exist: whoever creates that folder later would find it exported.
    const struct {
        const char *path;
        int ok;
    } rows[] = {
        {"/volume1/etc", 0},
        {"/volume1/etc/x", 0},
        {"/volume1/up", 0},
        {"/volume1/real/sub/out", 0},
        {"/volume1/real/sub/out/new", 0},
        {"/volume1/two", 0},
        {"/volume1/none", 0},
        {"/volume1/none/x", 0},
        {"/volume1/loop", 0},
        {"/volume1/in", 1},
        {"/volume1/in/sub", 1},
        {"/volume1/real", 1},
        {"/volume1/not-made/yet", 1},
    };
    const std::string exports = "/volume1/old\th(rw,no_root_squash)\n", map = "/volume1/old\th(rw)\n";
    // NFSRulePathIsVolume is not asked here: the text of these paths is well formed, and only the
    // folders on disk tell them apart.
    for (const auto &r : rows) {
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, map);
        Rules rules(r.path, {{"*", 1, 0, 1}});
        ResetErr();
        EXPECT_EQ(r.ok ? 0 : -1, KESTNFSRuleSet(SZF_EXPORTS, "/volume1/x", &rules.list)) << r.path;
        if (!r.ok) {
            EXPECT_EQ(exports, harness::ReadFile(SZF_EXPORTS)) << r.path;
        }
        // Put back because an accepted set has appended its own line.
        harness::WriteFile(SZF_EXPORTS, exports);
        ResetErr();
        EXPECT_EQ(r.ok ? 0 : -1, KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", r.path)) << r.path;
        if (!r.ok) {
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << r.path;
            EXPECT_EQ(exports, harness::ReadFile(SZF_EXPORTS)) << r.path;
            // The map must not move ahead of an exports file that was left alone.
            EXPECT_EQ(map, harness::ReadFile(SZF_EXPORTS_MAP)) << r.path;
        }
    }
}

// A path move killed at each of its file changes, then called again: both
// files and the folder end as after a move never interrupted.
TEST(NFSRuleChangePath, KilledMoveIsFinishedByItsRerun)
{
    InstallLibrary();
    const std::string exports = "/volume1/old\th(rw)\n/volume1/keep\tk(rw)\n", map = "/volume1/old\th(rw)\n";
    // Also deletes temporary files that a killed run left in /etc, so that each kill point starts
    // from the same state.
    auto reset = [&] {
        for (const std::string &n : DirNames(kEtc))
            if (n.rfind("exports", 0) == 0) unlink((kEtc + "/" + n).c_str());
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, map);
    };
    auto etc = [] {
        std::set<std::string> s;
        for (const std::string &n : DirNames(kEtc))
            if (n.rfind("exports", 0) == 0) s.insert(n);
        return s;
    };
    // The result is turned into 0 or 1, which fits the exit status of the child that runs it.
    auto move = [] { return KESTNFSRuleChangePath(SZF_EXPORTS, "/volume1/old", "/volume1/new") == 0 ? 0 : 1; };
    reset();
    bool finished = false;
    // Kill point 0 stops nothing: this run goes to its end and gives the number of points at which
    // the move can be killed.
    const long total = harness::RunKilledAt(move, 0, &finished);
    if (total < 0) GTEST_SKIP() << "the child cannot be traced here";
    ASSERT_TRUE(finished);
    // The files of the uninterrupted run are the reference for each rerun below.
    const std::string wantExports = harness::ReadFile(SZF_EXPORTS), wantMap = harness::ReadFile(SZF_EXPORTS_MAP);
    const std::set<std::string> wantEtc = etc();
    // Makes sure that the reference run really moved the map; otherwise the sweep would compare
    // against an unchanged state.
    ASSERT_NE(std::string::npos, wantMap.find("/volume1/new\th("));
    std::vector<std::string> wrong;
    // The first run makes what later runs find (the lock's files): they
    // reach fewer points, and the sweep ends at the first one not reached.
    for (long n = 1; n <= total; ++n) {
        reset();
        // A return below n means that the move ended before reaching point n, so later numbers
        // would not be reached either.
        if (harness::RunKilledAt(move, n, &finished) < n) break;
        // A short description for the log. "old" means equal to the starting text, and anything
        // else is called "new"; the 2 taken off are the exports file and its map.
        auto state = [&] {
            return std::string(harness::ReadFile(SZF_EXPORTS) == exports ? "exports old" : "exports new") +
                   (harness::ReadFile(SZF_EXPORTS_MAP) == map ? ", map old" : ", map new") + ", " +
                   std::to_string(etc().size() - 2) + " temporaries";
        };
        // Recorded before the rerun, which changes what state() sees.
        const std::string killed = state();
        // This call runs in the test's own process and is not killed.
        const int rerun = move();
        // All four have to hold: the rerun succeeds, both files match the reference, and no
        // temporary file is left. A kill between the two files is the hard case, since the exports
        // file no longer has the old path that the map still lists.
        const bool right = rerun == 0 && harness::ReadFile(SZF_EXPORTS) == wantExports &&
                           harness::ReadFile(SZF_EXPORTS_MAP) == wantMap && etc() == wantEtc;
        std::printf("kill at %ld of %ld: %s; rerun %d: %s\n", n, total, killed.c_str(), rerun,
                    right ? "as uninterrupted" : state().c_str());
        // Failures are collected and the sweep goes on, so one run shows each kill point that goes
        // wrong.
        if (!right) wrong.push_back(std::to_string(n) + ": " + killed + " -> " + state());
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

TEST(NFSDlOpenFunc, MissingLibraryOrEntryPoint)
{
    KPLAT_SETEXPORTENT set;
    KPLAT_GETEXPORTENT get;
    KPLAT_ENDEXPORTENT end;
    unlink(KPLAT_EXPORTENT_LIB);
    EXPECT_EQ(-1, NFSDlOpenFunc(&set, &get, &end));
    EXPECT_TRUE(harness::SyslogContains("dlopen failed. error = ("));
    KESTNFSRULELIST *pList = nullptr;
    // Without the library the rules are unknown. That has to be -1, since 0 would tell the caller
    // that the folder is not exported.
    EXPECT_EQ(-1, KESTNFSRuleGet(SZF_EXPORTS, "/volume1/a", &pList));
    // This build loads but lacks one of the entry points, so the failure comes from dlsym and not
    // from dlopen.
    InstallLibrary(EXPORTENT_NOGETENT_LIB);
    EXPECT_EQ(-1, NFSDlOpenFunc(&set, &get, &end));
    EXPECT_TRUE(harness::SyslogContains("dlsym failed. error=("));
    // The library was closed again.
    EXPECT_EQ(std::string::npos, harness::ReadFile("/proc/self/maps").find("libexportent"));
}

TEST(NFSExportMap, Query)
{
    // Only the answer 1 is remembered. The answer 0 and an error are asked again, so two calls
    // make two requests; without a device no request is made at all.
    struct Case {
        const char *what;
        const char *state; // nullptr: no device
        int first, second;
        size_t calls; // requests seen after both calls
    } cases[] = {
        {"no device", nullptr, 0, 0, 0},
        {"answer 0 is asked again", "0x40044b29=0\n", 0, 0, 2},
        {"answer 1 is remembered", "0x40044b29=1\n", 1, 1, 1},
        {"an error", "errno=5\n", 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The remembered answer lives in the process, so without this reset the row with answer 1
        // would decide the row after it.
        KESTNFSExportMapCacheReset();
        // The log has to start empty for the count to belong to this row.
        unlink(KPLAT_DIR "/bios.calls");
        unlink(KPLAT_BIOS_DEVICE);
        if (c.state != nullptr) {
            harness::WriteFile(KPLAT_BIOS_DEVICE, "");
            // The file beside the device tells the simulated driver what to answer: a value for
            // the request, or an errno.
            harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", c.state);
        }
        EXPECT_EQ(c.first, KESTNFSExportMapIsSupported());
        EXPECT_EQ(c.second, KESTNFSExportMapIsSupported());
        std::string calls = harness::ReadFile(KPLAT_DIR "/bios.calls");
        // Each request leaves one line in the log, so counting newlines counts requests.
        EXPECT_EQ(c.calls, size_t(std::count(calls.begin(), calls.end(), '\n'))) << calls;
        if (c.calls) {
            EXPECT_EQ(0u, calls.find("query 0x40044b29\n"));
        }
    }
}
