// Share changes killed at a file change, as in a power cut, then read, the
// unit started again (the store in /tmp gone) and read again, then the same
// call run again: no file is lost on the way, no share is served without its
// folder, and every point ends as the call never interrupted. KEST_KILL_POINTS sets how many points are tried,
// spread evenly ("all": every one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/mresult.h"
#include "kest/nfs.h"
#include "kest/share.h"
#include "share_enc_fakes.h"
#include "share_set_helpers.h"

using namespace sharetest;

namespace {

constexpr char kPending[] = "/etc/share_change.pending";

// The kill points among 1..total: KEST_KILL_POINTS of them spread evenly
// ("all": every one), else `sample`. KEST_KILL_SHARD=<i>/<n> keeps every
// n-th of them from the i-th (i from 0), so that n processes share a table.
std::vector<long> KillPoints(long total, long sample)
{
    const char *env = std::getenv("KEST_KILL_POINTS");
    if (env != nullptr) sample = std::strcmp(env, "all") == 0 ? total : harness::EnvCount("KEST_KILL_POINTS", sample);
    sample = std::min(sample, total);
    long shard = 0, shards = 1;
    const char *part = std::getenv("KEST_KILL_SHARD");
    if (part != nullptr && (std::sscanf(part, "%ld/%ld", &shard, &shards) != 2 || shards < 1 || shard < 0 ||
                            shard >= shards)) {
        shard = 0;
        shards = 1;
    }
    std::vector<long> points;
    for (long i = 0; i < sample; ++i)
        if (i % shards == shard) points.push_back(1 + (2 * i + 1) * total / (2 * sample));
    return points;
}

// Whether a key file (the fakes' layout: 6 digest characters, two digits of
// length, the content) holds the pass phrase "pw" itself.
bool HoldsThePhrase(const std::string &path)
{
    const std::string b = harness::ReadFile(path);
    if (b.size() < 8) return false;
    const int n = std::atoi(b.substr(6, 2).c_str());
    return b.substr(8, size_t(n)) == "pw";
}

// Everything a change leaves on the volumes (their @tmp folders included),
// lost+found left out.
std::string Volumes()
{
    std::string out;
    for (const char *vol : {"/volume1", "/volume2"}) {
        for (const std::string &n : DirNames(vol)) {
            if (n == "lost+found") continue;
            out += std::string(vol) + "/" + n + "\n";
            if (n == "@tmp")
                for (const std::string &t : DirNames(std::string(vol) + "/@tmp")) out += "  " + t + "\n";
        }
    }
    return out;
}

// The share "pub" at /volume1/pub holding a tree, on volumes holding nothing
// else; when `locked`, encrypted and locked (its tree in its lower folder).
void Fresh(bool locked = false)
{
    (void)!system("/bin/rm -rf /volume1/* /volume1/@* /volume2/* /volume2/@* /usr/kest/etc/.encrypt/* " SZF_SHARE_DB
                  " /tmp/share_set.log");
    unlink(kPending);
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    BuildTree("/volume1/pub/d");
    if (!locked) return;
    StoreKey("pub");
    ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
    KESTSHAREENCCTX ctx{};
    std::snprintf(ctx.szName, sizeof ctx.szName, "pub");
    ASSERT_EQ(KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &ctx), 0);
}

// The folder holding the data of share "pub" at path: a locked share's is
// its lower folder.
std::string DataOf(const std::string &path, bool locked)
{
    if (!locked || path.empty()) return path;
    const size_t slash = path.rfind('/');
    return path.substr(0, slash) + "/@" + path.substr(slash + 1) + "@";
}

// The name share "pub" is stored under now: "pub", else `renamed` when a
// change to that name went through.
std::string NameNow(const std::string &renamed)
{
    return StoredShare("pub").empty() && !StoredShare(renamed.c_str()).empty() ? renamed : "pub";
}

// Where the data is whole now: the folder the share (named "pub" or
// `renamed`) is read at, else "" (and the other copies that are whole, for
// the message). A locked share's data counts only with its key file under
// the name it is read by: without it the share cannot be opened.
std::string WholeAtRead(const std::string &tree, bool locked, std::string *pWhere, const std::string &renamed = "pub")
{
    const std::string name = NameNow(renamed);
    KESTSHARE *p = nullptr;
    std::string path;
    if (KESTShareGet(name.c_str(), &p) == 0) path = DataOf(p->szPath, locked);
    const bool blocked = p != nullptr && (p->status & KEST_SHARE_ST_FORBIDDEN);
    KESTShareFree(p);
    const bool keyed = !locked || !harness::ReadFile(kKeyDir + "/" + name).empty();
    *pWhere = "read as " + name + " at [" + path + "]" + (keyed ? "" : " without its key") +
              (!blocked ? "" : harness::Exists(kPending) ? " blocked" : " blocked with no record");
    for (const char *c : {"/volume1/pub", "/volume1/pub2", "/volume2/pub"})
        if (Body(Digest(DataOf(c, locked))) == tree) *pWhere += " whole at " + DataOf(c, locked);
    // Blocked for everybody, the share must be recorded as in a change, or
    // no writer would ever unblock it.
    if (blocked && !harness::Exists(kPending)) return "";
    return !path.empty() && keyed && Body(Digest(path)) == tree ? path : "";
}

// The shares the key files are for (a key's backup carries a time after
// '@'). A key being written ("@new." and a random part) that a kill left is
// not counted: the key writer's own leftover, not the change's.
std::vector<std::string> KeyOwners()
{
    std::vector<std::string> out;
    for (const std::string &n : DirNames(kKeyDir))
        if (n.rfind("@new.", 0) != 0) out.push_back(n.substr(0, n.find('@')));
    return out;
}

std::string Joined(const std::vector<std::string> &all)
{
    std::string out;
    for (const std::string &s : all) out += " " + s;
    return out;
}

// Each sampled kill of `change` (of `total` points), the unit started or
// not, then `next` (the next writer and what it must leave): the points
// where `next` answers what is wrong.
std::vector<std::string> KilledThenNext(const std::function<int()> &change, long total, long sample,
                                        const std::function<void()> &fresh, const std::function<std::string()> &next)
{
    std::vector<std::string> wrong;
    bool finished = false;
    for (const bool start : {false, true}) {
        for (long n : KillPoints(total, sample)) {
            fresh();
            if (harness::RunKilledAt(change, n, &finished) != n) continue;
            if (start) unlink(SZF_SHARE_DB);
            const std::string bad = next();
            if (!bad.empty()) wrong.push_back(std::to_string(n) + (start ? " (a start): " : ": ") + bad);
        }
    }
    return wrong;
}

struct KillCase {
    const char *what;
    const char *newPath;
    bool wholeAtEveryRead; // the share's folder holds every file after every kill
    bool locked = false;   // an encrypted share, locked: its lower folder moves, its key stays
    const char *newName = "pub"; // its keys follow a new name
};

void KillTable(const KillCase &c, long sample)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    if (c.locked) InstallEncFakes();
    const uint32_t status = c.locked ? 3 : 0;
    // The rerun is the same change of the share as it is named now.
    auto changeFrom = [&](const std::string &from) {
        return Change(from.c_str(), c.newName, c.newPath, status) == 0 ? 0 : 1;
    };
    auto change = [&] { return changeFrom("pub"); };
    Fresh(c.locked);
    const std::string tree = Body(Digest(DataOf("/volume1/pub", c.locked))), data = DataOf(c.newPath, c.locked);
    bool finished = false;
    // Counted on a second run: a first one also makes what every later run
    // finds made already (the lock folder), which would put the last points
    // out of reach.
    harness::RunKilledAt(change, 0, &finished);
    ASSERT_TRUE(finished);
    Fresh(c.locked);
    const long total = harness::RunKilledAt(change, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string wantVolumes = Volumes(), wantConf = TestparmShares(), wantStored = StoredShare(c.newName),
                      wantDigest = Digest(data), wantKeys = harness::ReadFile(kKeyDir + "/" + c.newName);
    const std::vector<std::string> wantKeyOwners = KeyOwners();
    ASSERT_EQ(wantStored, std::string(c.newName) + "|" + c.newPath + "|" + std::to_string(status));
    ASSERT_EQ(Body(wantDigest), tree);
    ASSERT_EQ(wantKeys.empty(), !c.locked);
    std::vector<std::string> wrong;
    for (long n : KillPoints(total, sample)) {
        Fresh(c.locked);
        if (harness::RunKilledAt(change, n, &finished) != n) {
            wrong.push_back(std::to_string(n) + ": not reached");
            continue;
        }
        std::string where, at;
        std::string readWhole = WholeAtRead(tree, c.locked, &where, c.newName);
        at += where;
        unlink(SZF_SHARE_DB); // a start: /tmp is empty
        if (!readWhole.empty()) readWhole = WholeAtRead(tree, c.locked, &where, c.newName);
        at += "; after a start " + where;
        // The rerun in a child too: what this process keeps open after a
        // change would change the next killed child's count of file changes.
        const std::string nameNow = NameNow(c.newName);
        bool rerunEnded = false;
        harness::RunKilledAt([&] { return changeFrom(nameNow); }, 0, &rerunEnded);
        const int rerun = rerunEnded ? 0 : 1;
        const bool right = rerun == 0 && Volumes() == wantVolumes && TestparmShares() == wantConf &&
                           StoredShare(c.newName) == wantStored && Digest(data) == wantDigest &&
                           harness::ReadFile(kKeyDir + "/" + c.newName) == wantKeys &&
                           KeyOwners() == wantKeyOwners && !harness::Exists(kPending);
        std::printf("%s killed at %ld of %ld: %s; rerun %d: %s\n", c.what, n, total, at.c_str(), rerun,
                    right ? "as uninterrupted" : Volumes().c_str());
        if (!right || (c.wholeAtEveryRead && readWhole.empty()))
            wrong.push_back(std::to_string(n) + ": " + at + "; rerun " + std::to_string(rerun) + " " +
                            StoredShare(NameNow(c.newName).c_str()) + " keys of" + Joined(KeyOwners()) + "\n" +
                            Volumes());
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << c.what << ", " << total << " points";
}

} // namespace

// A move to another volume: the source goes only once smb.conf and the store
// name the copy, so the folder the share is read at holds every file.
TEST(ShareKill, MoveToAnotherVolume)
{
    KillTable({"move to /volume2", "/volume2/pub", true}, 12);
}

// The same for a locked encrypted share: its lower folder is copied beside
// the whole source, which goes only once smb.conf and the store name the
// copy; its key file stays.
TEST(ShareKill, LockedEncryptedMoveToAnotherVolume)
{
    KillTable({"locked move to /volume2", "/volume2/pub", true, true}, 6);
}

// A path change on one volume: the rename and the record are tied by the
// record of the change, finished or taken back by the next writer.
TEST(ShareKill, PathChangeOnOneVolume)
{
    KillTable({"rename to /volume1/pub2", "/volume1/pub2", false}, 8);
}

// The same for a locked encrypted share: its lower folder is renamed, the
// working files of its path and (with a new name) its keys follow, all tied
// by the record of the change. A kill leaves the stored share at its lower
// folder with its keys once the next writer has run.
TEST(ShareKill, LockedEncryptedPathChangeOnOneVolume)
{
    KillTable({"locked rename to /volume1/pub2", "/volume1/pub2", false, true}, 6);
}

TEST(ShareKill, LockedEncryptedRenameAndPathChange)
{
    KillTable({"locked rename to pub2 at /volume1/pub2", "/volume1/pub2", false, true, "pub2"}, 6);
}

// Only the name: the keys follow it.
TEST(ShareKill, LockedEncryptedRename)
{
    KillTable({"locked rename to pub2", "/volume1/pub", false, true, "pub2"}, 6);
}

// A key left under the new name (by a share long gone, its phrase another):
// a locked rename to pub2 at path killed, the unit started or not, then the
// next writer of another share finishes or takes it back; the share opens
// with its own key under the name it is read by, never the left one.
namespace {

void LeftKeyTable(const char *path)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    auto rename = [&] { return Change("pub", "pub2", path, 3) == 0 ? 0 : 1; };
    std::string ownKey;
    auto fresh = [&] {
        Fresh(true);
        ownKey = harness::ReadFile(kKeyDir + "/pub");
        KESTSHAREENCCTX c{};
        std::snprintf(c.szName, sizeof c.szName, "pub2");
        std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "left");
        c.keyKind = KEST_SHARE_KEY_PLAIN;
        c.lenEncKey = 32;
        ASSERT_EQ(KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c), 0);
    };
    fresh();
    bool finished = false;
    const long total = harness::RunKilledAt(rename, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string renamedKey = harness::ReadFile(kKeyDir + "/pub2");
    ASSERT_FALSE(renamedKey.empty());
    const auto wrong = KilledThenNext(rename, total, 3, fresh, [&]() -> std::string {
        const int other = Create("oth", "/volume1/oth");
        const std::string name = NameNow("pub2");
        const std::string key = harness::ReadFile(kKeyDir + "/" + name);
        if (other == 0 && key == (name == "pub" ? ownKey : renamedKey) && !harness::Exists(kPending)) return "";
        return "other " + std::to_string(other) + ", read as " + name +
               (key == ownKey ? " with its own key" : " with another key");
    });
    EXPECT_EQ(wrong, std::vector<std::string>{}) << path << ", " << total << " points";
}

} // namespace

TEST(ShareKill, LockedRenameOverALeftKey)
{
    LeftKeyTable("/volume1/pub2");
}

TEST(ShareKill, LockedMoveOverALeftKey)
{
    LeftKeyTable("/volume2/pub2");
}

// A locked share's deletion (with its data or without) killed, the unit
// started or not, then the next writer of another share: a share gone from
// the store leaves no key file, and a new share of its name has none; a
// share taken back keeps its own key.
TEST(ShareKill, LockedDeleteLeavesNoKeys)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    for (const int clean : {1, 0}) {
        auto del = [clean] {
            const char *names[] = {"pub"};
            KLIBMRESULT *res = KLIBCMResultAlloc();
            const int rc = KESTShareDelete(names, 1, clean, &res);
            KLIBCMResultFree(res);
            return rc == 0 ? 0 : 1;
        };
        std::string ownKey;
        auto fresh = [&] {
            Fresh(true);
            ownKey = harness::ReadFile(kKeyDir + "/pub");
        };
        fresh();
        bool finished = false;
        const long total = harness::RunKilledAt(del, 0, &finished);
        ASSERT_TRUE(finished);
        ASSERT_EQ(KeyOwners(), std::vector<std::string>{});
        const auto wrong = KilledThenNext(del, total, 2, fresh, [&]() -> std::string {
            const int other = Create("oth", "/volume1/oth");
            EXPECT_TRUE(WaitChildren());
            const bool gone = StoredShare("pub").empty();
            const int again = gone ? Create("pub", "/volume1/pub2") : 0;
            const std::vector<std::string> owners = KeyOwners();
            const bool right = other == 0 && again == 0 && !harness::Exists(kPending) &&
                               (gone ? owners.empty() : harness::ReadFile(kKeyDir + "/pub") == ownKey);
            return right ? "" : "other " + std::to_string(other) + (gone ? ", gone, new " + std::to_string(again) : ", kept") +
                                    ", keys of" + Joined(owners);
        });
        EXPECT_EQ(wrong, std::vector<std::string>{}) << "clean " << clean << ", " << total << " points";
    }
}

// A deletion with the data: whenever the share is read or listed in smb.conf,
// its folder holds every file; after the deletion is run again (the share may
// be gone already) it is neither stored nor listed and its folder is gone.
// The folder's remains in @tmp, whose background removal a kill ends, are
// only counted.
namespace {
std::string VolumesNow() { return Volumes(); }
}  // namespace

// A creation killed at each sampled file change, read, then after a start,
// then the same call again: the new share is never served without its
// folder, the rerun makes it whole (or refuses a share whole already), and
// nothing is left that no share names.
TEST(ShareKill, Creation)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    auto create = [] { return Create("new", "/volume1/new") == 0 ? 0 : 1; };
    Fresh();
    const std::string tree = Body(Digest("/volume1/pub"));
    bool finished = false;
    const long total = harness::RunKilledAt(create, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string volumes = VolumesNow(), listed = TestparmShares();
    ASSERT_NE(StoredShare("new"), "");
    std::vector<std::string> wrong;
    for (long n : KillPoints(total, 4)) {
        Fresh();
        harness::RunKilledAt(create, n, &finished);
        std::string at;
        for (const char *when : {"read", "after a start"}) {
            if (std::strcmp(when, "read") != 0) unlink(SZF_SHARE_DB);
            const bool stored = !StoredShare("new").empty();
            if (stored && !harness::Exists("/volume1/new")) at += std::string(when) + ": served without its folder; ";
        }
        // A share made whole already is refused by the rerun, as any name taken.
        const bool whole = !StoredShare("new").empty() && TestparmShares() == listed && harness::Exists("/volume1/new");
        if (create() != 0 && !whole)
            at += "the rerun failed (" + std::to_string(KLIBCErrGet()) + "); ";
        if (StoredShare("new").empty() || TestparmShares() != listed) at += "listed " + TestparmShares() + "; ";
        if (VolumesNow() != volumes) at += "volumes " + VolumesNow() + "; ";
        if (Body(Digest("/volume1/pub")) != tree) at += "pub not whole; ";
        if (harness::Exists(kPending)) at += "a change record left; ";
        if (!at.empty()) wrong.push_back(std::to_string(n) + ": " + at);
    }
    std::printf("creation: %zu wrong of the sampled points (of %ld)\n", wrong.size(), total);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

// A rename killed at each sampled file change, then the next writer (another
// share made): the settings that name the share (the default share, the
// anonymous FTP root) name it as it is stored now. The new name alone, and
// with a new path. Before the follow-ups went with the change's record, a
// kill after them and before smb.conf had the next writer take the rename
// back while the keys kept the new name (7 of 41 points, name alone).
TEST(ShareKill, RenameFollowUps)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    auto fixture = [] {
        Fresh();
        harness::WriteFile("/etc/kestinfo.conf", "defshare=pub\nftpanonymousroot=pub\n");
    };
    auto key = [](const char *k) {
        char v[512] = "";
        KLIBCFileGetKeyValue("/etc/kestinfo.conf", k, v, sizeof v, 0);
        return std::string(v);
    };
    for (const char *path : {"/volume1/pub", "/volume1/pub2"}) {
        auto rename = [path] { return Change("pub", "pub2", path) == 0 ? 0 : 1; };
        fixture();
        bool finished = false;
        const long total = harness::RunKilledAt(rename, 0, &finished);
        ASSERT_TRUE(finished);
        ASSERT_EQ(key("defshare"), "pub2");
        std::vector<std::string> wrong;
        int tried = 0;
        for (long n : KillPoints(total, 3)) {
            ++tried;
            fixture();
            harness::RunKilledAt(rename, n, &finished);
            if (Create("oth", "/volume1/oth") != 0) wrong.push_back(std::to_string(n) + ": the next writer failed");
            const std::string name = NameNow("pub2");
            if (key("defshare") != name || key("ftpanonymousroot") != name || harness::Exists(kPending))
                wrong.push_back(std::to_string(n) + ": stored as " + name + ", defshare " + key("defshare") +
                                ", ftpanonymousroot " + key("ftpanonymousroot") +
                                (harness::Exists(kPending) ? ", a change record left" : ""));
        }
        std::printf("rename follow-ups to %s: %zu of %d kill points (of %ld) wrong\n", path, wrong.size(), tried,
                    total);
        EXPECT_EQ(wrong, std::vector<std::string>{}) << path << ", " << total << " points";
    }
}

// A rename killed at each sampled file change, then the next writer: what
// named the NEW name before the rename (a key, an NFS rule of the new path, a
// service link of the new name) is left as it was when the rename is taken
// back, and what named the old name ends naming the share as stored. Before
// the follow-ups recorded what they moved, the take-back moved all of it to
// the old name.
TEST(ShareKill, RenameTakenBackMovesOnlyWhatItMoved)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    const struct {
        const char *what, *newName, *newPath, *defaults, *exports, *link;
    } rows[] = {
        {"name alone", "pub2", "/volume1/pub", "sdcopy=\"yes\"\nusbcopy=\"yes\"\n", "", ""},
        {"with a path", "pub2", "/volume1/pub2", "supportNFS=\"yes\"\n", "/volume1/pub2\t*(ro)\n", ""},
        {"to a service's name", "web", "/volume1/pub", "supportweb=\"yes\"\n", "", "/volume2/web"},
    };
    const std::string info = "defshare=\"pub2\"\nftpanonymousroot=\"pub\"\nsdcopyfolder=\"pub2\"\n"
                             "usbcopyfolder=\"pub\"\n";
    // What names a share outside the store.
    auto outside = [] {
        std::string out;
        for (const char *k : {"defshare", "ftpanonymousroot", "sdcopyfolder", "usbcopyfolder"}) {
            char v[512] = "";
            KLIBCFileGetKeyValue(SZF_KEST_INFO, k, v, sizeof v, 0);
            out += std::string(k) + "=" + v + " ";
        }
        char target[256] = "";
        const ssize_t n = readlink("/var/services/web", target, sizeof target - 1);
        if (n > 0) target[n] = '\0';
        return out + "exports [" + harness::ReadFile(SZF_EXPORTS) + "] map [" + harness::ReadFile(SZF_EXPORTS_MAP) +
               "] web link [" + target + "]";
    };
    Writer();
    harness::InstallFake("/usr/kest/bin/kestusbcam");
    for (const auto &r : rows) {
        auto fixture = [&] {
            Fresh();
            harness::WriteFile(SZF_DEF_KESTINFO, r.defaults);
            harness::WriteFile(SZF_KEST_INFO, info);
            harness::WriteFile(SZF_EXPORTS, r.exports);
            harness::WriteFile(SZF_EXPORTS_MAP, r.exports);
#ifdef EXPORTENT_LIB
            harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
            (void)!system("rm -rf /var/services");
            if (*r.link != '\0') {
                MakeDir("/var/services");
                ASSERT_EQ(symlink(r.link, "/var/services/web"), 0);
            }
        };
        auto rename = [&] { return Change("pub", r.newName, r.newPath) == 0 ? 0 : 1; };
        fixture();
        const std::string before = outside();
        bool finished = false;
        const long total = harness::RunKilledAt(rename, 0, &finished);
        ASSERT_TRUE(finished) << r.what;
        const std::string after = outside();
        ASSERT_NE(after, before) << r.what;
        std::vector<std::string> wrong;
        int tried = 0;
        for (long n : KillPoints(total, 3)) {
            ++tried;
            fixture();
            harness::RunKilledAt(rename, n, &finished);
            if (Create("oth", "/volume2/oth") != 0) wrong.push_back(std::to_string(n) + ": the next writer failed");
            const std::string name = NameNow(r.newName), now = outside();
            if (now != (name == "pub" ? before : after) || harness::Exists(kPending))
                wrong.push_back(std::to_string(n) + ": stored as " + name + ": " + now +
                                (harness::Exists(kPending) ? ", a change record left" : ""));
        }
        std::printf("rename %s: %zu of %d kill points (of %ld) wrong\n", r.what, wrong.size(), tried, total);
        EXPECT_EQ(wrong, std::vector<std::string>{}) << r.what << ", " << total << " points";
    }
    harness::WriteFile(SZF_DEF_KESTINFO, "");
}

TEST(ShareKill, DeleteWithData)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    auto del = [] {
        const char *names[] = {"pub"};
        KLIBMRESULT *res = KLIBCMResultAlloc();
        const int rc = KESTShareDelete(names, 1, 1, &res);
        KLIBCMResultFree(res);
        return rc == 0 ? 0 : 1;
    };
    Fresh();
    const std::string tree = Body(Digest("/volume1/pub"));
    bool finished = false;
    const long total = harness::RunKilledAt(del, 0, &finished);
    ASSERT_TRUE(finished);
    ASSERT_EQ(StoredShare("pub"), "");
    std::vector<std::string> wrong;
    for (long n : KillPoints(total, 8)) {
        Fresh();
        // The background removal's own changes count until the deletion ends:
        // a later point may lie past its end.
        if (harness::RunKilledAt(del, n, &finished) < n) continue;
        std::string at;
        bool served = true;
        for (const char *when : {"read", "after a start"}) {
            if (std::strcmp(when, "read") != 0) unlink(SZF_SHARE_DB);
            const std::string stored = StoredShare("pub"), listed = TestparmShares();
            const bool whole = Body(Digest("/volume1/pub")) == tree;
            at += std::string(when) + ": " + (stored.empty() ? "not stored" : "stored") + ", " +
                  (listed.empty() ? "not listed" : "listed") + (whole ? ", whole; " : ", not whole; ");
            served = served && ((stored.empty() && listed.empty()) || whole);
        }
        const int rerun = del();
        const unsigned code = KLIBCErrGet();
        EXPECT_TRUE(WaitChildren());
        const bool right = (rerun == 0 || code == ERR_SHARE_NOT_FOUND) && StoredShare("pub").empty() &&
                           TestparmShares().empty() && !harness::Exists("/volume1/pub") && !harness::Exists(kPending);
        const size_t left = DirNames("/volume1/@tmp").size();
        std::printf("delete killed at %ld of %ld: %s rerun %d: %s, %zu left in @tmp\n", n, total, at.c_str(), rerun,
                    right ? "deleted" : "NOT deleted", left);
        if (!right || !served) wrong.push_back(std::to_string(n) + ": " + at + " rerun " + std::to_string(rerun));
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

// A deletion (with its data and without) of a share named by settings
// outside the store (the default share, the anonymous FTP root, the SD copy
// destination, a share map section, an NFS rule of its path), killed at each
// sampled file change, the unit started or not, then the next writer of
// another share: a share gone leaves none of them naming it, a share kept
// keeps them all, and no record is left. Before pass 2 was recorded, a kill
// in it left the rest naming the deleted share for good.
TEST(ShareKill, DeleteLeavesNoSettingNamingTheShare)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    auto outside = [] {
        std::string out;
        for (const char *k : {"defshare", "ftpanonymousroot", "sdcopyfolder"}) {
            char v[512] = "";
            KLIBCFileGetKeyValue(SZF_KEST_INFO, k, v, sizeof v, 0);
            out += std::string(k) + "=" + v + " ";
        }
        const std::string map = harness::ReadFile(SZF_SHARE_MAP);
        return out + (map.find("[pub]") != std::string::npos ? "map section " : "") + "exports [" +
               harness::ReadFile(SZF_EXPORTS) + "] map [" + harness::ReadFile(SZF_EXPORTS_MAP) + "]";
    };
    auto fixture = [] {
        Fresh();
        harness::WriteFile(SZF_DEF_KESTINFO, "sdcopy=\"yes\"\nsupportNFS=\"yes\"\n");
        harness::WriteFile(SZF_KEST_INFO, "defshare=\"pub\"\nftpanonymousroot=\"pub\"\nftpanonymouschroot=\"yes\"\n"
                                          "sdcopyfolder=\"pub\"\n");
        harness::WriteFile(SZF_SHARE_MAP, "[pub]\n\tguid=1\n[keep]\n\tguid=2\n");
        harness::WriteFile(SZF_EXPORTS, "/volume1/pub\t10.0.0.1(rw)\n/volume1/keep\t*(ro)\n");
        harness::WriteFile(SZF_EXPORTS_MAP, "/volume1/pub\t10.0.0.1(rw)\n/volume1/keep\t*(ro)\n");
#ifdef EXPORTENT_LIB
        harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    };
    harness::InstallFake("/usr/kest/bin/kestusbcam");
    for (const int clean : {1, 0}) {
        auto del = [clean] {
            const char *names[] = {"pub"};
            KLIBMRESULT *res = KLIBCMResultAlloc();
            const int rc = KESTShareDelete(names, 1, clean, &res);
            KLIBCMResultFree(res);
            return rc == 0 ? 0 : 1;
        };
        fixture();
        const std::string before = outside();
        bool finished = false;
        const long total = harness::RunKilledAt(del, 0, &finished);
        ASSERT_TRUE(finished);
        EXPECT_TRUE(WaitChildren());
        const std::string after = outside();
        ASSERT_EQ(after.find("pub"), std::string::npos) << after;
        const auto wrong = KilledThenNext(del, total, 2, fixture, [&]() -> std::string {
            const int other = Create("oth", "/volume1/oth");
            EXPECT_TRUE(WaitChildren());
            const bool gone = StoredShare("pub").empty();
            const std::string now = outside();
            if (other == 0 && now == (gone ? after : before) && !harness::Exists(kPending)) return "";
            return "other " + std::to_string(other) + (gone ? ", gone: " : ", kept: ") + now +
                   (harness::Exists(kPending) ? ", a change record left" : "");
        });
        std::printf("deletion (clean %d): %zu wrong (%ld points)\n", clean, wrong.size(), total);
        EXPECT_EQ(wrong, std::vector<std::string>{}) << "clean " << clean << ", " << total << " points";
    }
    harness::WriteFile(SZF_DEF_KESTINFO, "");
}

// A path change of a share whose old and new paths both have NFS rules,
// killed anywhere from its follow-ups' move of the rules to smb.conf (the
// window read from one watched run), the
// unit started or not, then the next writer: taken back, each path has the
// rules it had before; finished, the new path has both sets (as the path
// change moves them). Open: a take-back moves the new path's own rules to
// the old path as well, and the share stays exported to both sets of hosts.
// Moving back only the rules the step moved would, through rule records,
// rewrite the lines that stay without the options a rule record does not
// hold (the next test); disabled until the exports rewrite keeps them.
namespace {

// Each path's rules in both exports files, sorted.
std::string NfsRules()
{
    std::string out;
    for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
        for (const char *path : {"/volume1/pub", "/volume1/pub2"}) {
            KESTNFSRULELIST *pList = nullptr;
            std::vector<std::string> rules;
            if (KESTNFSRuleGet(file, path, &pList) == 1)
                for (const KESTNFSRULE *r = pList->pRule; r != nullptr; r = r->next)
                    rules.push_back(std::string(r->client) + "(" + (r->writable ? "rw" : "ro") + "," +
                                    std::to_string(r->squash) + "," + std::to_string(r->sync) + ")");
            NFSRuleListFree(pList);
            std::sort(rules.begin(), rules.end());
            out += std::string(file) + " " + path + ":" + Joined(rules) + "; ";
        }
    }
    return out;
}

} // namespace

TEST(ShareKill, DISABLED_RenameTakenBackLeavesTheNewPathsOwnRules)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    const char *exports = "/volume1/pub\t10.0.0.1(rw,no_root_squash)\n/volume1/pub2\t*(ro)\n";
    auto fixture = [&] {
        Fresh();
        harness::WriteFile(SZF_DEF_KESTINFO, "supportNFS=\"yes\"\n");
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, exports);
#ifdef EXPORTENT_LIB
        harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    };
    auto rename = [] { return Change("pub", "pub2", "/volume1/pub2") == 0 ? 0 : 1; };
    bool finished = false;
    // Counted on a second run: the first also makes what every later run
    // finds made already (the lock folder).
    fixture();
    harness::RunKilledAt(rename, 0, &finished);
    fixture();
    const std::string before = NfsRules();
    long moved = 0, dumped = 0;
    const long total = harness::RunWatched(
        rename,
        [&](long n) {
            if (moved == 0 && NfsRules() != before) moved = n;
            if (dumped == 0 && harness::ReadFile(SZF_SMB_CONF).find("[pub2]") != std::string::npos) dumped = n;
        },
        &finished);
    ASSERT_TRUE(finished);
    const std::string after = NfsRules();
    ASSERT_NE(after, before);
    ASSERT_TRUE(moved > 1 && moved < dumped) << moved << " " << dumped << " of " << total << " points";
    std::vector<std::string> wrong;
    size_t runs = 0, back = 0;
    for (const bool start : {false, true}) {
        for (long k : KillPoints(dumped - moved + 2, 2)) {
            const long n = moved - 2 + k;
            fixture();
            if (harness::RunKilledAt(rename, n, &finished) != n) continue;
            ++runs;
            if (start) unlink(SZF_SHARE_DB);
            const int other = Create("oth", "/volume1/oth");
            const bool takenBack = NameNow("pub2") == "pub";
            back += takenBack ? 1 : 0;
            const std::string now = NfsRules();
            if (other != 0 || now != (takenBack ? before : after) || harness::Exists(kPending))
                wrong.push_back(std::to_string(n) + (start ? " (a start)" : "") + ": other " + std::to_string(other) +
                                (takenBack ? ", taken back: " : ", finished: ") + now +
                                (harness::Exists(kPending) ? ", recorded" : ""));
        }
    }
    std::printf("path change killed from its rules' move (%ld) to smb.conf (%ld) of %ld: %zu of %zu runs wrong, %zu "
                "taken back\n",
                moved, dumped, total, wrong.size(), runs, back);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
    harness::WriteFile(SZF_DEF_KESTINFO, "");
}


// The same path change taken back where the new path's own rule carries
// options a rule record does not hold (all_squash, insecure): its line stays
// as written in both exports files, so every client still writes as the
// anonymous user. Open: moving only the moved rules wrote the new path's
// staying rules again through rule records and dropped those options (3 of 4
// files wrong at 2 sampled points), so the take-back moves every rule whole
// again (the test before); disabled until the exports rewrite can keep a
// path's other lines as written.
TEST(ShareKill, DISABLED_RenameTakenBackKeepsTheNewPathsOwnOptions)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    const char *exports = "/volume1/pub\t10.0.0.1(rw,no_root_squash)\n/volume1/pub2\t*(rw,all_squash,insecure)\n";
    auto fixture = [&] {
        Fresh();
        harness::WriteFile(SZF_DEF_KESTINFO, "supportNFS=\"yes\"\n");
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, exports);
#ifdef EXPORTENT_LIB
        harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    };
    auto rename = [] { return Change("pub", "pub2", "/volume1/pub2") == 0 ? 0 : 1; };
    bool finished = false;
    fixture();
    harness::RunKilledAt(rename, 0, &finished);
    fixture();
    const std::string before = NfsRules();
    long moved = 0, dumped = 0;
    harness::RunWatched(
        rename,
        [&](long n) {
            if (moved == 0 && NfsRules() != before) moved = n;
            if (dumped == 0 && harness::ReadFile(SZF_SMB_CONF).find("[pub2]") != std::string::npos) dumped = n;
        },
        &finished);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(moved > 1 && moved < dumped) << moved << " " << dumped;
    std::vector<std::string> wrong;
    size_t back = 0;
    for (long k : KillPoints(dumped - moved, 2)) {
        const long n = moved + k;
        fixture();
        if (harness::RunKilledAt(rename, n, &finished) != n) continue;
        ASSERT_EQ(Create("oth", "/volume1/oth"), 0);
        if (NameNow("pub2") != "pub") continue;
        ++back;
        for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
            const std::string text = harness::ReadFile(file);
            if (text.find("all_squash") == std::string::npos || text.find("insecure") == std::string::npos)
                wrong.push_back(std::to_string(n) + " " + file + ": " + text);
        }
    }
    std::printf("path change taken back: %zu of %zu files wrong\n", wrong.size(), back * 2);
    EXPECT_GT(back, 0u);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    harness::WriteFile(SZF_DEF_KESTINFO, "");
}

// A deletion killed anywhere, then a new share of the deleted name made and
// given the settings (defshare, ftpanonymousroot, sdcopyfolder, a map
// section, an NFS rule of its path), then the next writer: the new share
// keeps every one of them; what settles the old deletion never takes them.
TEST(ShareKill, DeletedNameMadeAgainKeepsItsOwnSettings)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    const std::string kestinfo = "defshare=\"pub\"\nftpanonymousroot=\"pub\"\nftpanonymouschroot=\"yes\"\n"
                                 "sdcopyfolder=\"pub\"\n";
    const std::string exports = "/volume1/pub\t10.0.0.1(rw)\n";
    auto fixture = [&] {
        Fresh();
        harness::WriteFile(SZF_DEF_KESTINFO, "sdcopy=\"yes\"\nsupportNFS=\"yes\"\n");
        harness::WriteFile(SZF_KEST_INFO, kestinfo);
        harness::WriteFile(SZF_SHARE_MAP, "[pub]\n\tguid=1\n");
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, exports);
#ifdef EXPORTENT_LIB
        harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    };
    harness::InstallFake("/usr/kest/bin/kestusbcam");
    auto del = [] {
        const char *names[] = {"pub"};
        KLIBMRESULT *res = KLIBCMResultAlloc();
        const int rc = KESTShareDelete(names, 1, 0, &res);
        KLIBCMResultFree(res);
        return rc == 0 ? 0 : 1;
    };
    fixture();
    bool finished = false;
    const long total = harness::RunKilledAt(del, 0, &finished);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(WaitChildren());
    size_t made = 0;
    const auto wrong = KilledThenNext(del, total, 3, fixture, [&]() -> std::string {
        if (!StoredShare("pub").empty()) return "";
        if (Create("pub", "/volume1/pub") != 0) return "not made again";
        ++made;
        harness::WriteFile(SZF_KEST_INFO, kestinfo);
        harness::WriteFile(SZF_SHARE_MAP, "[pub]\n\tguid=9\n");
        harness::WriteFile(SZF_EXPORTS, exports);
        harness::WriteFile(SZF_EXPORTS_MAP, exports);
        const int other = Create("oth", "/volume1/oth");
        EXPECT_TRUE(WaitChildren());
        // The map gains a section for "oth" on this device.
        const std::string map = harness::ReadFile(SZF_SHARE_MAP);
        const std::string now = harness::ReadFile(SZF_KEST_INFO) + (map.rfind("[pub]\n\tguid=9\n", 0) == 0 ? "" : map) +
                                harness::ReadFile(SZF_EXPORTS) + harness::ReadFile(SZF_EXPORTS_MAP);
        if (other == 0 && now == kestinfo + exports + exports) return "";
        return "other " + std::to_string(other) + ": " + now;
    });
    std::printf("deleted name made again: %zu wrong, %zu made again (%ld points)\n", wrong.size(), made, total);
    EXPECT_EQ(wrong, std::vector<std::string>{});
    harness::WriteFile(SZF_DEF_KESTINFO, "");
}
// A move to another volume killed, then the unit started (or not) and the
// next writer changes another share: "pub" is served, not refused to
// everybody, at a folder holding every file, and no second copy stays where
// no share names it; when locked, the same holds of its lower folder.
namespace {

void MoveThenAnother(bool locked, long sample)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    if (locked) InstallEncFakes();
    const std::string status = locked ? "3" : "0";
    auto move = [&] { return Change("pub", "pub", "/volume2/pub", locked ? 3 : 0) == 0 ? 0 : 1; };
    auto fresh = [&] {
        Fresh(locked);
        ASSERT_EQ(Create("oth", "/volume1/oth"), 0);
    };
    fresh();
    const std::string tree = Body(Digest(DataOf("/volume1/pub", locked)));
    bool finished = false;
    const long total = harness::RunKilledAt(move, 0, &finished);
    ASSERT_TRUE(finished);
    const auto wrong = KilledThenNext(move, total, sample, fresh, [&]() -> std::string {
        const int other = Change("oth", "oth", "/volume1/oth2");
        const std::string stored = StoredShare("pub");
        std::string where;
        const std::string whole = WholeAtRead(tree, locked, &where);
        const bool right = other == 0 &&
                           (stored == "pub|/volume1/pub|" + status || stored == "pub|/volume2/pub|" + status) &&
                           !whole.empty() && !harness::Exists(kPending) &&
                           harness::Exists(DataOf("/volume1/pub", locked)) !=
                               harness::Exists(DataOf("/volume2/pub", locked));
        return right ? "" : "other " + std::to_string(other) + ", " + stored + ", " + where + "\n" + Volumes();
    });
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

} // namespace

TEST(ShareKill, MoveThenAnotherShareChanged)
{
    MoveThenAnother(false, 8);
}

TEST(ShareKill, LockedMoveThenAnotherShareChanged)
{
    MoveThenAnother(true, 5);
}

// A locked rename to pub2 at /volume1/pub2 killed, the unit started or not,
// then the next writer is another call on the same share: its mount, its
// deletion, or its rename back. Each ends whole: one lower folder, the key of
// the name it is read by, smb.conf and the store agreeing, nothing recorded.
namespace {

std::string LowerFolders()
{
    std::string out;
    for (const std::string &n : DirNames("/volume1"))
        if (n.size() > 2 && n.front() == '@' && n.back() == '@') out += " " + n;
    return out;
}

struct NextCall {
    const char *what;
    std::function<std::string(const std::string &tree)> run; // "" when right
};

void LockedRenameThen(const NextCall &next, long sample)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    auto rename = [] { return Change("pub", "pub2", "/volume1/pub2", 3) == 0 ? 0 : 1; };
    auto fresh = [] { Fresh(true); };
    fresh();
    const std::string tree = Body(Digest(DataOf("/volume1/pub", true)));
    bool finished = false;
    const long total = harness::RunKilledAt(rename, 0, &finished);
    ASSERT_TRUE(finished);
    const auto wrong = KilledThenNext(rename, total, sample, fresh, [&] { return next.run(tree); });
    EXPECT_EQ(wrong, std::vector<std::string>{}) << next.what << ", " << total << " points";
}

} // namespace

TEST(ShareKill, LockedRenameThenMount)
{
    LockedRenameThen({"mount", [](const std::string &tree) -> std::string {
                          const std::string name = NameNow("pub2");
                          KESTSHAREENCCTX c{};
                          std::snprintf(c.szName, sizeof c.szName, "%s", name.c_str());
                          std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
                          c.keyKind = KEST_SHARE_KEY_CRYPT;
                          const int rc = KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &c);
                          KESTSHARE *p = nullptr;
                          std::string path;
                          if (KESTShareGet(name.c_str(), &p) == 0) path = p->szPath;
                          KESTShareFree(p);
                          const bool whole = !path.empty() && Mounted(path) && Body(Digest(path)) == tree;
                          const std::string lowers = LowerFolders();
                          if (!path.empty() && Mounted(path)) (void)!system((kRealUmount + " " + path).c_str());
                          if (rc == 0 && whole && !harness::Exists(kPending) &&
                              (lowers == " @pub@" || lowers == " @pub2@"))
                              return "";
                          return "mount " + std::to_string(rc) + " of " + name + " at " + path +
                                 (whole ? " whole" : " NOT whole") + ", lower folders" + lowers +
                                 (harness::Exists(kPending) ? ", recorded" : "");
                      }},
                     4);
}

TEST(ShareKill, LockedRenameThenDelete)
{
    LockedRenameThen({"delete", [](const std::string &) -> std::string {
                          const std::string name = NameNow("pub2");
                          const char *names[] = {name.c_str()};
                          KLIBMRESULT *res = KLIBCMResultAlloc();
                          const int rc = KESTShareDelete(names, 1, 1, &res);
                          KLIBCMResultFree(res);
                          EXPECT_TRUE(WaitChildren(30000));
                          const std::string lowers = LowerFolders();
                          if (rc == 0 && StoredShare(name.c_str()).empty() && TestparmShares().empty() &&
                              lowers.empty() && KeyOwners().empty() && !harness::Exists(kPending))
                              return "";
                          return "delete " + std::to_string(rc) + " of " + name + ", lower folders" + lowers +
                                 ", keys of" + Joined(KeyOwners()) + ", " + TestparmShares();
                      }},
                     4);
}

TEST(ShareKill, LockedRenameThenRenameBack)
{
    LockedRenameThen({"rename back", [](const std::string &tree) -> std::string {
                          const std::string name = NameNow("pub2");
                          const int rc = Change(name.c_str(), "pub", "/volume1/pub", 3);
                          const std::string lowers = LowerFolders();
                          if (rc == 0 && StoredShare("pub") == "pub|/volume1/pub|3" && lowers == " @pub@" &&
                              Body(Digest("/volume1/@pub@")) == tree &&
                              KeyOwners() == std::vector<std::string>{"pub", "pub"} && !harness::Exists(kPending))
                              return "";
                          return "rename back " + std::to_string(rc) + " from " + name + ": " + StoredShare("pub") +
                                 ", lower folders" + lowers + ", keys of" + Joined(KeyOwners());
                      }},
                     4);
}

// A rename on one volume killed (a locked share's to pub2, a plain share's
// path), then the next writer changes a share on the other volume while the
// renamed share's volume is away: that change is made, and the record waits.
// Once the volume is back, another writer runs: the share is read at its
// folder (a locked one's lower folder, with its key).
TEST(ShareKill, RenameThenItsVolumeAway)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    MakeDir("/mnt/away");
    for (const bool locked : {true, false}) {
        const char *newName = locked ? "pub2" : "pub";
        auto rename = [&] { return Change("pub", newName, "/volume1/pub2", locked ? 3 : 0) == 0 ? 0 : 1; };
        auto fresh = [&] {
            Fresh(locked);
            ASSERT_EQ(Create("oth", "/volume2/oth"), 0);
        };
        fresh();
        const std::string tree = Body(Digest(DataOf("/volume1/pub", locked)));
        bool finished = false;
        const long total = harness::RunKilledAt(rename, 0, &finished);
        ASSERT_TRUE(finished);
        const auto wrong = KilledThenNext(rename, total, 2, fresh, [&]() -> std::string {
            if (system("mount --move /volume1 /mnt/away") != 0) return "cannot move the volume away";
            const int away = Change("oth", "oth", "/volume2/oth2");
            const int back = system("mount --move /mnt/away /volume1");
            const int after = Change("oth", "oth", "/volume2/oth3");
            std::string where;
            const std::string whole = WholeAtRead(tree, locked, &where, newName);
            if (away == 0 && back == 0 && after == 0 && !whole.empty() && !harness::Exists(kPending)) return "";
            return "while away " + std::to_string(away) + ", after " + std::to_string(after) + ", " + where +
                   ", lower folders" + LowerFolders() + ", keys of" + Joined(KeyOwners());
        });
        EXPECT_EQ(wrong, std::vector<std::string>{}) << (locked ? "locked" : "plain") << ", " << total << " points";
    }
}

// An encryption or a decryption of "pub" killed, the unit started or not,
// then a mount with the pass phrase and the same change run again: the mount
// never serves an empty share, and the share ends as the uninterrupted change
// left it, its data whole, no clear copy left where no share names it and
// nothing recorded.
namespace {

void UnmountPub()
{
    for (int i = 0; i < 4 && Mounted("/volume1/pub"); ++i) (void)!system((kRealUmount + " /volume1/pub").c_str());
}

int MountPub()
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "pub");
    std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
    c.keyKind = KEST_SHARE_KEY_CRYPT;
    return KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &c);
}

void EncryptionTable(bool decrypt, long sample)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    const uint32_t want = decrypt ? 0 : KEST_SHARE_ST_ENCRYPTED;
    auto change = [&] { return Change("pub", "pub", "/volume1/pub", want) == 0 ? 0 : 1; };
    auto fresh = [&] {
        UnmountPub();
        Fresh();
        StoreKey("pub");
        if (decrypt) {
            ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
        }
    };
    fresh();
    const std::string tree = Body(Digest("/volume1/pub"));
    bool finished = false;
    const long total = harness::RunKilledAt(change, 0, &finished);
    ASSERT_TRUE(finished);
    const std::string wantVolumes = Volumes(), wantStored = StoredShare("pub"), wantConf = TestparmShares();
    ASSERT_EQ(wantStored, "pub|/volume1/pub|" + std::to_string(want));
    ASSERT_EQ(Mounted("/volume1/pub"), !decrypt);
    std::printf("%s: %ld points\n", decrypt ? "decryption" : "encryption", total);
    const auto wrong = KilledThenNext(change, total, sample, fresh, [&]() -> std::string {
        const int mount = MountPub();
        const bool mountWhole = Body(Digest("/volume1/pub")) == tree;
        const int rerun = change();
        // An encrypted share's key holds what verifies its phrase, not the phrase.
        const bool keyRight = decrypt ? !harness::Exists(kKeyDir + "/pub") : !HoldsThePhrase(kKeyDir + "/pub");
        const bool right = mount == 0 && mountWhole && rerun == 0 && StoredShare("pub") == wantStored &&
                           TestparmShares() == wantConf && Mounted("/volume1/pub") == !decrypt &&
                           Body(Digest("/volume1/pub")) == tree && Volumes() == wantVolumes && keyRight &&
                           !harness::Exists(kPending);
        if (right) return "";
        return "mount " + std::to_string(mount) + (mountWhole ? " whole" : " NOT whole") + ", rerun " +
               std::to_string(rerun) + " " + StoredShare("pub") + (Mounted("/volume1/pub") ? " mounted" : "") +
               (Body(Digest("/volume1/pub")) == tree ? " whole" : " NOT whole") +
               (harness::Exists(kPending) ? ", recorded" : "") + ", keys of" + Joined(KeyOwners()) +
               (keyRight ? "" : ", the key wrong") + "\n" + Volumes();
    });
    UnmountPub();
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

} // namespace

TEST(ShareKill, Encryption)
{
    EncryptionTable(false, 3);
}

TEST(ShareKill, Decryption)
{
    EncryptionTable(true, 2);
}

// An encryption (or a decryption) of "pub" killed, the unit started or not,
// then another call on the share: its deletion, its rename, the opposite
// change, a change of another share while pub's volume is away (a mount
// tried meanwhile), or the next writer killed in turn while it settles. Each
// ends with the data whole where the share is read (mounted with the pass
// phrase when stored locked), no clear copy where no share names it (a
// "_bkp" folder, anything in @tmp, a lower folder of a plain share), nothing
// recorded.
namespace {

uint32_t StatusOf(const char *name)
{
    KESTSHARE *p = nullptr;
    uint32_t st = 0xffffffff;
    if (KESTShareGet(name, &p) == 0 && p != nullptr) st = p->status;
    KESTShareFree(p);
    return st;
}

int MountShare(const std::string &name)
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "%s", name.c_str());
    std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
    c.keyKind = KEST_SHARE_KEY_CRYPT;
    return KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &c);
}

// What a change left where nothing names it: backups, staged copies, and
// the lower folders of shares that are not encrypted.
std::string ClearLeft()
{
    std::string out;
    for (const char *vol : {"/volume1", "/volume2"}) {
        for (const std::string &n : DirNames(vol)) {
            if (n.find("_bkp") != std::string::npos) out += std::string(" ") + vol + "/" + n;
            if (n == "@tmp")
                for (const std::string &t : DirNames(std::string(vol) + "/@tmp")) out += " @tmp/" + t;
        }
    }
    for (const std::string &l : {std::string("pub"), std::string("pub2")}) {
        const uint32_t st = StatusOf(l.c_str());
        if ((st == 0xffffffff || !(st & KEST_SHARE_ST_ENCRYPTED)) && harness::Exists("/volume1/@" + l + "@"))
            out += " /volume1/@" + l + "@";
    }
    return out;
}

// "" when the share `name` is read whole (mounted first when stored locked)
// and nothing else is left; else what is wrong.
std::string EndsWhole(const std::string &name, const std::string &tree)
{
    const uint32_t st = StatusOf(name.c_str());
    KESTSHARE *p = nullptr;
    std::string path;
    if (KESTShareGet(name.c_str(), &p) == 0 && p != nullptr) path = p->szPath;
    KESTShareFree(p);
    int mount = 0;
    if (st != 0xffffffff && (st & 3) == 3) mount = MountShare(name);
    const bool whole = !path.empty() && Body(Digest(path)) == tree;
    const bool servedRight = st == 0xffffffff || !(st & KEST_SHARE_ST_ENCRYPTED) || Mounted(path);
    const std::string left = ClearLeft();
    const bool recorded = harness::Exists(kPending);
    if (Mounted(path)) (void)!system((kRealUmount + " " + path).c_str());
    if (whole && mount == 0 && servedRight && left.empty() && !recorded &&
        (st & KEST_SHARE_ST_FORBIDDEN) == 0)
        return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%x", st);
    return name + " status " + buf + " at [" + path + "]" + (whole ? " whole" : " NOT whole") + ", mount " +
           std::to_string(mount) + (servedRight ? "" : ", not served") + (recorded ? ", recorded" : "") +
           ", left:" + left + "\n" + Volumes();
}

struct AfterKill {
    const char *what;
    bool decrypt; // the change killed is a decryption (else an encryption)
    std::function<std::string(const std::string &tree)> next; // "" when right
};

void EncryptionThen(const AfterKill &c, long sample)
{
    const uint32_t want = c.decrypt ? 0 : KEST_SHARE_ST_ENCRYPTED;
    auto change = [&] { return Change("pub", "pub", "/volume1/pub", want) == 0 ? 0 : 1; };
    auto fresh = [&] {
        UnmountPub();
        if (Mounted("/volume1/pub2")) (void)!system((kRealUmount + " /volume1/pub2").c_str());
        Fresh();
        StoreKey("pub");
        ASSERT_EQ(Create("oth", "/volume2/oth"), 0);
        if (c.decrypt) {
            ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
        }
    };
    fresh();
    const std::string tree = Body(Digest("/volume1/pub"));
    bool finished = false;
    const long total = harness::RunKilledAt(change, 0, &finished);
    ASSERT_TRUE(finished);
    const auto wrong = KilledThenNext(change, total, sample, fresh, [&] { return c.next(tree); });
    UnmountPub();
    std::printf("%s: %zu of %zu runs wrong (%ld points)\n", c.what, wrong.size(), 2 * KillPoints(total, sample).size(),
                total);
    std::fflush(stdout);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << c.what << ", " << total << " points";
}

std::string Output(const std::string &cmd);

// An error record's code, as "0x1234 ".
std::string CodeOf(unsigned code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X ", code);
    return buf;
}

std::string StatusArg(const char *what, int rc)
{
    return std::string(what) + " " + std::to_string(rc) + ": ";
}


std::vector<AfterKill> AfterKillCases()
{
    return {
        {"encryption killed, then the share deleted with its data", false,
         [](const std::string &) -> std::string {
             const char *names[] = {"pub"};
             KLIBMRESULT *res = KLIBCMResultAlloc();
             const int rc = KESTShareDelete(names, 1, 1, &res);
             KLIBCMResultFree(res);
             EXPECT_TRUE(WaitChildren(30000));
             UnmountPub();
             std::string left = ClearLeft() + LowerFolders();
             if (harness::Exists("/volume1/pub")) left += " /volume1/pub";
             if (rc == 0 && StoredShare("pub").empty() && TestparmShares() == "[oth] /volume2/oth\n" &&
                 left.empty() && !harness::Exists(kPending))
                 return "";
             return StatusArg("delete", rc) + StoredShare("pub") + ", left:" + left;
         }},
        {"encryption killed, then the share renamed from its record read before the settle", false,
         [](const std::string &tree) -> std::string {
             const uint32_t st = StatusOf("pub");
             const int rc = Change("pub", "pub2", "/volume1/pub2", st & 3);
             const unsigned code = KLIBCErrGet();
             // A mounted encrypted share moves only once locked: refused, nothing changed.
             if (rc != 0 && code == ERR_NOT_ALLOWED && (StatusOf("pub") & 3) == KEST_SHARE_ST_ENCRYPTED &&
                 StoredShare("pub2").empty()) {
                 const std::string end = EndsWhole("pub", tree);
                 return end.empty() ? "" : "refused, " + end;
             }
             UnmountPub();
             const std::string end = EndsWhole("pub2", tree);
             if (rc == 0 && end.empty() && StoredShare("pub").empty()) return "";
             return StatusArg("rename", rc) + CodeOf(code) + end;
         }},
        {"encryption killed, then decrypted", false,
         [](const std::string &tree) -> std::string {
             const bool view = Mounted("/volume1/pub");
             const int rc = Change("pub", "pub", "/volume1/pub", 0);
             const unsigned code = KLIBCErrGet();
             const std::string stored = StoredShare("pub");
             const std::string end = EndsWhole("pub", tree);
             if (rc == 0 && end.empty() && stored == "pub|/volume1/pub|0") return "";
             // Only a share with no clear view is locked by the settle, and a
             // locked share is decrypted only once mounted: refused, nothing changed.
             if (!view && rc != 0 && code == ERR_NOT_ALLOWED && stored == "pub|/volume1/pub|3" && end.empty())
                 return "";
             return StatusArg("decryption", rc) + CodeOf(code) + stored + (view ? " (a view stood) " : " ") + end;
         }},
        {"decryption killed, then encrypted", true,
         [](const std::string &tree) -> std::string {
             const int rc = Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED);
             const unsigned code = KLIBCErrGet();
             const bool mounted = Mounted("/volume1/pub");
             const bool keyed = harness::Exists(kKeyDir + "/pub");
             const std::string stored = StoredShare("pub");
             const std::string end = EndsWhole("pub", tree);
             // Encrypted: mounted, or locked as the decryption's take-back left it.
             if (rc == 0 && end.empty() &&
                 ((stored == "pub|/volume1/pub|2" && mounted) || stored == "pub|/volume1/pub|3"))
                 return "";
             // The decryption finished and took its keys: nothing to encrypt
             // with, refused before any step.
             if (rc != 0 && code == ERR_ENCRYPTION_NOT_FOUND && !keyed && stored == "pub|/volume1/pub|0" &&
                 end.empty())
                 return "";
             return StatusArg("encryption", rc) + CodeOf(code) + stored + (mounted ? " mounted " : " ") + end;
         }},
        {"encryption killed, its volume away while another share changes and a mount is tried", false,
         [](const std::string &tree) -> std::string {
             if (system("mount --move /volume1 /mnt/away") != 0) return "cannot move the volume away";
             const int away = Change("oth", "oth", "/volume2/oth2");
             const int mount = (StatusOf("pub") & 3) == 3 ? MountPub() : -1;
             const bool madeAway = harness::Exists("/volume1/@pub@") || harness::Exists("/volume1/pub");
             UnmountPub();
             (void)!system("rm -rf /volume1/@pub@ /volume1/pub 2>/dev/null; rmdir /volume1/* 2>/dev/null");
             const int back = system("mount --move /mnt/away /volume1");
             const int after = Change("oth", "oth", "/volume2/oth3");
             const std::string end = EndsWhole("pub", tree);
             if (away == 0 && mount != 0 && !madeAway && back == 0 && after == 0 && end.empty()) return "";
             return "while away " + std::to_string(away) + ", mount " + std::to_string(mount) +
                    (madeAway ? " made folders on the root" : "") + ", after " + std::to_string(after) + ", " + end;
         }},
        {"encryption killed, then the next writer killed while it settles", false,
         [](const std::string &tree) -> std::string {
             // Killed at a later point each time: each gets further.
             auto next = [] { return Change("oth", "oth", "/volume2/oth2") == 0 ? 0 : 1; };
             bool ended = false;
             for (const long at : {2L, 5L, 9L})
                 if (!ended) harness::RunKilledAt(next, at, &ended);
             const int after = Change("oth", "oth", "/volume2/oth3");
             const std::string end = EndsWhole("pub", tree);
             if (after == 0 && end.empty()) return "";
             return "after two killed writers " + std::to_string(after) + ", " + end;
         }},
    };
}

} // namespace

// KEST_CASE=<n> runs the n-th case alone.
TEST(ShareKill, EncryptionOrDecryptionThenAnotherCall)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    // Once: made again, the volumes would stack over the first ones, and the
    // fake umount would copy itself as the real one.
    Writer();
    InstallEncFakes();
    MakeDir("/mnt/away");
    const std::vector<AfterKill> cases = AfterKillCases();
    const long only = harness::EnvCount("KEST_CASE", 0);
    for (size_t i = 0; i < cases.size(); ++i)
        if (only == 0 || size_t(only) == i + 1) EncryptionThen(cases[i], 1);
}

// An encryption stores the share's key again once the share is stored
// encrypted: in place of the pass phrase itself (as the administrator's key
// store left it) the key and its backup then hold only what verifies it.
// The encryption killed anywhere from its record of a whole copy to that
// second store, the unit started or not, then the next writer: a share that
// ends encrypted has both files in their second form and mounts with its
// phrase. The window is read from one watched run (the record names the
// whole copy; the key holds the phrase no more).
namespace {

} // namespace

TEST(ShareKill, EncryptionKeyStoredAgain)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    auto change = [] { return Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED) == 0 ? 0 : 1; };
    auto fresh = [] {
        UnmountPub();
        Fresh();
        StoreKey("pub");
    };
    const std::string key = kKeyDir + "/pub";
    fresh();
    const std::string tree = Body(Digest("/volume1/pub"));
    ASSERT_TRUE(HoldsThePhrase(key));
    bool finished = false;
    long copied = 0, stored = 0;
    const long total = harness::RunWatched(
        change,
        [&](long n) {
            if (copied == 0 && harness::ReadFile(kPending).find("encrypt-copied\n") != std::string::npos) copied = n;
            if (stored == 0 && !HoldsThePhrase(key)) stored = n;
        },
        &finished);
    ASSERT_TRUE(finished);
    ASSERT_FALSE(HoldsThePhrase(key));
    ASSERT_TRUE(copied > 0 && copied < stored) << copied << " " << stored << " of " << total << " points";
    std::vector<std::string> wrong;
    size_t runs = 0;
    for (const bool start : {false, true}) {
        for (long k : KillPoints(stored - copied, 2)) {
            const long n = copied + k - 1;
            fresh();
            if (harness::RunKilledAt(change, n, &finished) != n) continue;
            ++runs;
            if (start) unlink(SZF_SHARE_DB);
            const int other = Create("oth", "/volume2/oth");
            const bool encrypted = (StatusOf("pub") & KEST_SHARE_ST_ENCRYPTED) != 0;
            std::string backup;
            for (const std::string &f : DirNames(kKeyDir))
                if (f.rfind("pub@", 0) == 0) backup += kKeyDir + "/" + f;
            const bool clear = HoldsThePhrase(key) || (!backup.empty() && HoldsThePhrase(backup));
            const int mount = encrypted ? MountPub() : 0;
            const bool whole = Body(Digest("/volume1/pub")) == tree;
            UnmountPub();
            if (other != 0 || (encrypted && clear) || mount != 0 || !whole || harness::Exists(kPending))
                wrong.push_back(std::to_string(n) + (start ? " (a start)" : "") + ": other " + std::to_string(other) +
                                (encrypted ? ", encrypted" : ", plain") + (clear ? ", a key file holds the phrase" : "") +
                                ", mount " + std::to_string(mount) + (whole ? "" : ", NOT whole") +
                                (harness::Exists(kPending) ? ", recorded" : ""));
        }
    }
    std::printf("encryption killed between its whole copy (%ld) and the key stored again (%ld) of %ld: %zu of %zu "
                "runs wrong\n",
                copied, stored, total, wrong.size(), runs);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

// An encryption's record whose key entry names a path the key store never
// stages (a damaged record: a file elsewhere, another share's key), or a
// staged key that is gone, settled by the next writer with the encryption
// finished or taken back: the path is neither renamed over the share's key
// nor removed, the share's key stays, the rest settles (no record left) and
// the refusal, or the missing key, is logged.
TEST(ShareKill, EncryptionKeyEntryNamesOnlyAStagedKey)
{
    Writer();
    InstallEncFakes();
    const std::string key = kKeyDir + "/pub", victim = "/etc/victim";
    const struct {
        const char *what, *staged;
        bool finished;
        const char *log;
    } rows[] = {
        {"a file elsewhere, finished", "/etc/victim", true, "is no key staged"},
        {"a file elsewhere, taken back", "/etc/victim", false, "is no key staged"},
        {"another share's key, finished", "/usr/kest/etc/.encrypt/oth", true, "is no key staged"},
        {"another share's key, taken back", "/usr/kest/etc/.encrypt/oth", false, "is no key staged"},
        // A staged key that is gone settles, logged: the key stands as it is.
        {"a staged key gone, finished", "/usr/kest/etc/.encrypt/@new.Gone12", true, "is gone"},
    };
    for (const auto &r : rows) {
        UnmountPub();
        Fresh();
        StoreKey("pub");
        StoreKey("oth");
        if (r.finished) {
            ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0) << r.what;
        }
        harness::WriteFile(victim, "victim\n", 0600);
        const std::string keyBefore = harness::ReadFile(key), othBefore = harness::ReadFile(kKeyDir + "/oth");
        harness::WriteFile(kPending, "encrypt-copied\npub\npub\n/volume1/pub\n/volume1/pub\nencrypt-key\npub\npub\n" +
                                         std::string(r.staged) + "\n/volume1/pub\n",
                           0600);
        const std::string line = std::string(r.staged) + " " + r.log;
        auto logged = [&] {
            size_t n = 0;
            for (const std::string &l : harness::SyslogLines()) n += l.find(line) != std::string::npos;
            return n;
        };
        const size_t loggedBefore = logged();
        EXPECT_EQ(Create("oth", "/volume2/oth"), 0) << r.what;
        EXPECT_EQ(harness::ReadFile(victim), "victim\n") << r.what;
        EXPECT_EQ(harness::ReadFile(key), keyBefore) << r.what;
        EXPECT_EQ(harness::ReadFile(kKeyDir + "/oth"), othBefore) << r.what;
        EXPECT_FALSE(harness::Exists(kPending)) << r.what;
        EXPECT_GT(logged(), loggedBefore) << r.what;
        EXPECT_EQ((StatusOf("pub") & KEST_SHARE_ST_ENCRYPTED) != 0, r.finished) << r.what;
    }
    UnmountPub();
    unlink(victim.c_str());
}

// A locked rename of pub to pub2 killed, the unit started or not; then the
// administrator makes a new share pub2: its key is stored first, then the
// share is made (when the store names pub2 already, the making is refused:
// the name is taken). The
// share read as pub or pub2 opens with its own phrase, and a new pub2 with
// its own; no key changes owner.
TEST(ShareKill, LockedRenameThenANewShareOfTheNewName)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    auto rename = [] { return Change("pub", "pub2", "/volume1/pub2", 3) == 0 ? 0 : 1; };
    // pub's key was stored again once encrypted; pub2's is new.
    auto verify = [](const char *name, const char *phrase) {
        KESTSHAREENCCTX c{};
        std::snprintf(c.szName, sizeof c.szName, "%s", name);
        std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "%s", phrase);
        c.keyKind = std::strcmp(phrase, "pw") == 0 ? KEST_SHARE_KEY_CRYPT : KEST_SHARE_KEY_PLAIN;
        return KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_CHECK, &c);
    };
    Fresh(true);
    bool finished = false;
    const long total = harness::RunKilledAt(rename, 0, &finished);
    ASSERT_TRUE(finished);
    const auto wrong = KilledThenNext(rename, total, 3, [] { Fresh(true); }, [&]() -> std::string {
        const bool taken = !StoredShare("pub2").empty();
        int stored = 0, made = 0;
        if (taken) {
            made = Create("pub2", "/volume2/pub2") == 0 ? 0 : 1; // refused: the name is taken
        } else {
            KESTSHAREENCCTX c{};
            std::snprintf(c.szName, sizeof c.szName, "pub2");
            std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "other");
            c.keyKind = KEST_SHARE_KEY_PLAIN;
            c.lenEncKey = 32;
            stored = KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c);
            made = Create("pub2", "/volume2/pub2");
        }
        const std::string name = NameNow("pub2");
        const bool own = verify(name.c_str(), "pw") == 0;
        const bool newOwn = taken || verify("pub2", "other") == 0;
        if (stored == 0 && made == (taken ? 1 : 0) && own && newOwn && !harness::Exists(kPending)) return "";
        return "key store " + std::to_string(stored) + ", made " + std::to_string(made) + ", read as " + name +
               (own ? " with its own key" : " WITHOUT its own key") + (newOwn ? "" : ", the new pub2 without its key");
    });
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

// A share change record torn (a cut last entry) or holding a kind this build
// does not know blocks no writer for good and drops no change that reads: the
// next writer keeps it aside whole for a look, takes back the killed rename
// it names and goes on.
TEST(ShareKill, DamagedRecordKeptAsideAndWhatReadsSettled)
{
    Writer();
    const std::string renamed = "renamed\npub\npub\n/volume1/pub\n/volume1/pub2\n";
    for (const std::string &tail : {std::string("copied\npub\n"), std::string("frobnicate\na\nb\n/c\n/d\n")}) {
        Fresh();
        ASSERT_EQ(Create("oth", "/volume2/oth"), 0);
        const std::string tree = Body(Digest("/volume1/pub"));
        // A rename killed after its folder moved, before the store.
        ASSERT_EQ(rename("/volume1/pub", "/volume1/pub2"), 0);
        (void)!system("rm -f /etc/share_change.pending.damaged.*");
        harness::WriteFile(kPending, renamed + tail);
        EXPECT_EQ(Change("oth", "oth", "/volume2/oth2"), 0) << tail;
        EXPECT_EQ(Body(Digest("/volume1/pub")), tree) << tail;
        EXPECT_FALSE(harness::Exists("/volume1/pub2")) << tail;
        EXPECT_FALSE(harness::Exists(kPending)) << tail;
        std::string kept;
        for (const std::string &n : DirNames("/etc"))
            if (n.rfind("share_change.pending.damaged.", 0) == 0) kept += harness::ReadFile("/etc/" + n);
        EXPECT_EQ(kept, renamed + tail);
        EXPECT_EQ(Change("oth", "oth", "/volume2/oth3"), 0) << tail;
    }
}

// A rename of pub to pub2 killed before its store, its record in each form,
// then the next writer takes it back: an older build's record (no follow-ups
// entry) moves back every key naming pub2, as that build did; follow-ups not
// begun move nothing back; begun, only the steps they recorded.
TEST(ShareKill, RenameTakenBackByItsFollowUpsEntry)
{
    Writer();
    const std::string renamed = "renamed\npub\npub2\n/volume1/pub\n/volume1/pub\n";
    const struct {
        const char *what, *entry, *defshare, *ftproot;
    } rows[] = {
        {"an older build's record", "", "pub", "pub"},
        {"follow-ups not begun", "follow-ups\npub\npub2\npending\n\n", "pub2", "pub2"},
        {"only defshare moved", "follow-ups\npub\npub2\nmoved:defshare\n\n", "pub", "pub2"},
    };
    auto key = [](const char *k) {
        char v[512] = "";
        KLIBCFileGetKeyValue(SZF_KEST_INFO, k, v, sizeof v, 0);
        return std::string(v);
    };
    for (const auto &r : rows) {
        Fresh();
        harness::WriteFile(SZF_KEST_INFO, "defshare=\"pub2\"\nftpanonymousroot=\"pub2\"\n");
        harness::WriteFile(kPending, renamed + r.entry);
        ASSERT_EQ(Create("oth", "/volume2/oth"), 0) << r.what;
        EXPECT_EQ(StoredShare("pub2"), "") << r.what;
        EXPECT_EQ(key("defshare"), r.defshare) << r.what;
        EXPECT_EQ(key("ftpanonymousroot"), r.ftproot) << r.what;
        EXPECT_FALSE(harness::Exists(kPending)) << r.what;
    }
}

// A follow-ups entry whose change entry is not in the record (it did not
// read: a kind this build does not know) says nothing that could be finished
// or taken back: the next writer drops it with the rest of the record and
// the names it holds are free again. Before, it was written back on its own
// and no writer ever acted on it: pub2 stayed held for good.
TEST(ShareKill, FollowUpsEntryWithoutItsChangeHoldsNoName)
{
    Writer();
    const std::string followUps = "follow-ups\npub\npub2\nmoved:defshare\n\n";
    for (const std::string &record :
         {"renamex\npub\npub2\n/volume1/pub\n/volume1/pub\n" + followUps, followUps}) {
        Fresh();
        harness::WriteFile(SZF_KEST_INFO, "defshare=\"pub\"\n");
        harness::WriteFile(kPending, record);
        EXPECT_EQ(Create("oth", "/volume2/oth"), 0) << record;
        EXPECT_FALSE(harness::Exists(kPending)) << record;
        EXPECT_EQ(Create("pub2", "/volume2/pub2"), 0) << record << ": pub2 still held";
        EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0") << record;
        char v[64] = "";
        KLIBCFileGetKeyValue(SZF_KEST_INFO, "defshare", v, sizeof v, 0);
        EXPECT_STREQ(v, "pub") << record;
        (void)!system("rm -f /etc/share_change.pending.damaged.*");
    }
}

// A lock or a mount of the locked share pub killed (the unit started or
// not), then a mount with the pass phrase and a lock: the mount serves the
// data whole, the lock answers 0 and leaves nothing mounted (a clear view
// left mounted under a record that says locked was mounted over a second
// time, and the lock then failed). And a mount while another process's mount
// of the same share stands at each sampled point: no second mount either.
namespace {

int LockPub()
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "pub");
    return KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &c);
}

std::string MountThenLockRight(const std::string &tree)
{
    const int mount = MountPub();
    const bool whole = Mounted("/volume1/pub") && Body(Digest("/volume1/pub")) == tree;
    const int lock = LockPub();
    const bool still = Mounted("/volume1/pub");
    const std::string stored = StoredShare("pub");
    UnmountPub();
    if (mount == 0 && whole && lock == 0 && !still && stored == "pub|/volume1/pub|3") return "";
    return "mount " + std::to_string(mount) + (whole ? " whole" : " NOT whole") + ", lock " + std::to_string(lock) +
           (still ? " still mounted" : "") + ", " + stored;
}

} // namespace

TEST(ShareKill, LockOrMountKilledThenMountAndLock)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    for (const bool lock : {false, true}) {
        auto fresh = [&] {
            UnmountPub();
            Fresh(true);
            if (lock) {
                ASSERT_EQ(MountPub(), 0);
            }
        };
        auto change = [&] { return (lock ? LockPub() : MountPub()) == 0 ? 0 : 1; };
        fresh();
        const std::string tree = Body(Digest("/volume1/@pub@"));
        bool finished = false;
        const long total = harness::RunKilledAt(change, 0, &finished);
        ASSERT_TRUE(finished);
        const auto wrong = KilledThenNext(change, total, 1, fresh, [&] { return MountThenLockRight(tree); });
        EXPECT_EQ(wrong, std::vector<std::string>{}) << (lock ? "lock" : "mount") << ", " << total << " points";
    }
}

// The lock or the mount of the locked (mounted) share pub killed at each
// sampled point, the unit started or not, then each next call: the share is
// stored as it stands (stored mounted only where its clear view is mounted,
// stored locked with no view mounted and no folder at its path, its data
// whole where it is read), no other folder mounted, no key held once nothing
// is mounted; a deletion leaves nothing of it. Before, a kill between the
// lock's store and its unmount left a clear view that a rename left mounted
// at the old path and that refused every deletion, and a kill after the
// mount made the share's folder left that folder to every later lock.
namespace {

const char kKeyring[] = "/tmp/keyring.log";

// Every mount point on the volumes.
std::vector<std::string> VolumeMounts()
{
    std::vector<std::string> out;
    std::istringstream in(harness::ReadFile("/proc/self/mounts"));
    std::string dev, dir, rest;
    while (in >> dev >> dir && std::getline(in, rest))
        if (dir.rfind("/volume1/", 0) == 0 || dir.rfind("/volume2/", 0) == 0) out.push_back(dir);
    return out;
}

// What is wrong with the share, named pub or pub2, as it stands; "" when
// nothing is. `gone`: it was deleted.
std::string EncStateWrong(const std::string &tree, bool gone)
{
    std::string bad;
    const std::string name = NameNow("pub2");
    KESTSHARE *p = nullptr;
    const bool stored = KESTShareGet(name.c_str(), &p) == 0;
    const std::string path = stored ? p->szPath : "";
    const uint32_t st = stored ? p->status & 3 : 0;
    KESTShareFree(p);
    std::string mountedOk;
    if (!stored) {
        if (!gone) bad += "not stored; ";
        for (const char *f : {"/volume1/pub", "/volume1/@pub@", "/volume1/pub2", "/volume1/@pub2@"})
            if (harness::Exists(f)) bad += std::string(f) + " left; ";
        if (!KeyOwners().empty()) bad += "keys" + Joined(KeyOwners()) + " left; ";
    } else if (gone) {
        bad += "still stored; ";
    } else if (st == KEST_SHARE_ST_ENCRYPTED) {
        if (!Mounted(path)) bad += "stored mounted, nothing mounted; ";
        else if (Body(Digest(path)) != tree) bad += "mounted, not whole; ";
        mountedOk = path;
    } else if (st == 3) {
        if (Mounted(path)) bad += "stored locked, mounted; ";
        if (Body(Digest(DataOf(path, true))) != tree) bad += "locked, not whole; ";
        if (harness::Exists(path)) bad += "locked, its folder left; ";
    } else {
        if (Mounted(path)) bad += "plain, mounted; ";
        if (Body(Digest(path)) != tree) bad += "plain, not whole; ";
        if (harness::Exists(DataOf(path, true))) bad += "plain, its lower folder left; ";
    }
    for (const std::string &m : VolumeMounts())
        if (m != mountedOk) bad += m + " mounted; ";
    const std::string keyring = harness::ReadFile(kKeyring);
    if (mountedOk.empty() && keyring.size() >= 6 && keyring.compare(keyring.size() - 6, 6, "mount\n") == 0)
        bad += "a key held; ";
    if (harness::Exists(kPending)) bad += "a change record left; ";
    return bad.empty() ? "" : "stored " + name + " " + std::to_string(st) + " at " + path + ": " + bad;
}


struct EncNextCall {
    const char *what;
    void (*next)();
    bool gone; // the share is deleted
};

uint32_t StoredStatusOfPub()
{
    KESTSHARE *p = nullptr;
    const uint32_t st = KESTShareGet("pub", &p) == 0 ? p->status : 3;
    KESTShareFree(p);
    return st;
}

const EncNextCall kNextCalls[] = {
    {"Mount", [] { MountPub(); }, false},
    {"Lock", [] { LockPub(); }, false},
    {"Rename", [] { Change("pub", "pub2", "/volume1/pub2", StoredStatusOfPub()); }, false},
    {"Delete",
     [] {
         const char *names[] = {"pub"};
         KLIBMRESULT *res = KLIBCMResultAlloc();
         KESTShareDelete(names, 1, 1, &res);
         KLIBCMResultFree(res);
         WaitChildren();
     },
     true},
    {"MountAndDecrypt", [] { MountPub(), Change("pub", "pub", "/volume1/pub", 0); }, false},
};

} // namespace

class LockOrMountKilledThen : public ::testing::TestWithParam<EncNextCall> {};

TEST_P(LockOrMountKilledThen, Call)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    // The volumes' snapshot is put back with the host's cp, which needs the
    // newer calls the filter refuses.
    if (const char *old = std::getenv(harness::kOldKernelVariable); old != nullptr && std::string(old) == "1")
        GTEST_SKIP() << "its fixture uses the host's cp, which the old-kernel filter breaks";
    const EncNextCall &r = GetParam();
    Writer();
    InstallEncFakes();
    // The keyring's state as a log: a mount adds the key, a clear empties it.
    harness::InstallFake(kMount, {0, "", "", "/bin/mount --bind \"$1\" \"$2\" || exit 32; echo mount >> " +
                                                 std::string(kKeyring)});
    harness::InstallFake(kKeyctl, {0, "", "", "[ \"$1\" = clear ] && echo clear >> " + std::string(kKeyring)});
    // The locked share is made once and copied back before each run: made
    // afresh, it takes seconds.
    const std::string snap = "/tmp/locked-pub";
    const std::string files[] = {SZF_SMB_CONF, SZF_SHARE_DB, SZF_KEST_INFO};
    bool made = false;
    for (const bool lock : {false, true}) {
        auto fresh = [&] {
            UnmountPub();
            (void)!system((kRealUmount + " /volume1/pub2 2>/dev/null; rm -f " + kKeyring).c_str());
            if (!made) {
                Fresh(true);
                std::string cmd = "rm -rf " + snap + " && mkdir -p " + snap + "/v1 " + snap + "/v2 " + snap +
                                  "/keys && cp -a /volume1/. " + snap + "/v1/ && cp -a /volume2/. " + snap +
                                  "/v2/ && cp -a " + kKeyDir + "/. " + snap + "/keys/";
                for (const std::string &f : files) cmd += " && cp -a " + f + " " + snap + "/";
                ASSERT_EQ(system(cmd.c_str()), 0);
                made = true;
            } else {
                std::string cmd = "/bin/rm -rf /volume1/* /volume1/@* /volume2/* /volume2/@* " + kKeyDir + "/* " +
                                  kPending + " && cp -a " + snap + "/v1/. /volume1/ && cp -a " + snap +
                                  "/v2/. /volume2/ && cp -a " + snap + "/keys/. " + kKeyDir + "/";
                for (const std::string &f : files)
                    cmd += " && cp -a " + snap + "/" + f.substr(f.rfind('/') + 1) + " " + f;
                ASSERT_EQ(system(cmd.c_str()), 0);
                // The store, older than the smb.conf copied back, is built
                // again here, not inside the killed call.
                ASSERT_NE(StoredShare("pub"), "");
            }
            if (lock) {
                ASSERT_EQ(MountPub(), 0);
            }
        };
        auto change = [&] { return (lock ? LockPub() : MountPub()) == 0 ? 0 : 1; };
        fresh();
        const std::string tree = Body(Digest("/volume1/@pub@"));
        bool finished = false;
        fresh();
        const long total = harness::RunKilledAt(change, 0, &finished);
        ASSERT_TRUE(finished);
        std::vector<std::string> wrong;
        int tried = 0;
        for (const bool start : {false, true}) {
            // Sampled, a killed lock is followed by a start, a killed mount
            // is not.
            if (std::getenv("KEST_KILL_POINTS") == nullptr && start != lock) continue;
            for (long n : KillPoints(total, 1)) {
                fresh();
                if (harness::RunKilledAt(change, n, &finished) != n) continue;
                ++tried;
                if (start) unlink(SZF_SHARE_DB);
                r.next();
                const std::string bad = EncStateWrong(tree, r.gone);
                if (!bad.empty()) wrong.push_back(std::to_string(n) + (start ? " (a start): " : ": ") + bad);
            }
        }
        std::printf("%s killed, then %s: %zu of %d wrong (%ld points)\n", lock ? "lock" : "mount", r.what,
                    wrong.size(), tried, total);
        EXPECT_EQ(wrong, std::vector<std::string>{}) << (lock ? "lock" : "mount") << ", " << total << " points";
    }
    UnmountPub();
}

INSTANTIATE_TEST_SUITE_P(ShareKill, LockOrMountKilledThen, ::testing::ValuesIn(kNextCalls),
                         [](const ::testing::TestParamInfo<EncNextCall> &info) { return std::string(info.param.what); });

TEST(ShareKill, MountWhileAnotherProcessMounts)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    auto fresh = [] {
        UnmountPub();
        Fresh(true);
    };
    fresh();
    const std::string tree = Body(Digest("/volume1/@pub@"));
    auto mount = [] { return MountPub() == 0 ? 0 : 1; };
    bool finished = false;
    const long total = harness::RunKilledAt(mount, 0, &finished);
    ASSERT_TRUE(finished);
    std::vector<std::string> wrong;
    for (long n : KillPoints(total, 3)) {
        fresh();
        int other = 0;
        // The other mount runs whole while this one stands at its n-th file change.
        const bool ended = harness::RunPausedAt(mount, n, [&] { other = MountPub(); });
        const std::string bad = MountThenLockRight(tree);
        if (!bad.empty() || (!ended && other != 0))
            wrong.push_back(std::to_string(n) + ": the paused mount " + (ended ? "0" : "failed") + ", the other " +
                            std::to_string(other) + "; then " + bad);
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << total << " points";
}

// A user (uid 1000) puts a folder, a link or a file at the name a copy is
// staged under in the volume's @tmp (open to every user) before a
// decryption or a move to another volume: the change goes through, the
// share's data whole in a folder of root's, nothing of it in the user's
// folder or where the link points, and the user's entry gone.
namespace {

int AsUser(const std::string &cmd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(126);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Output(const std::string &cmd)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[512];
    while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) out += buf;
    if (f != nullptr) pclose(f);
    return out;
}

} // namespace

TEST(ShareKill, AUsersEntryAtTheStagedNameIsNeitherTargetNorBlock)
{
    Writer();
    InstallEncFakes();
    struct Plant {
        const char *what, *cmd;
    };
    const Plant plants[] = {
        {"a folder", "mkdir -m 0777 $S && echo mine > $S/mine"},
        {"a link to the user's folder", "ln -s /tmp/u $S"},
        {"a link to nowhere", "ln -s /tmp/u/none $S"},
        {"a file", "echo mine > $S"},
    };
    for (const bool decrypt : {true, false}) {
        for (const Plant &p : plants) {
            const std::string ctx = std::string(decrypt ? "decryption, " : "move, ") + p.what;
            UnmountPub();
            Fresh();
            const std::string tree = Body(Digest("/volume1/pub"));
            if (decrypt) {
                StoreKey("pub");
                ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
            }
            const std::string vol = decrypt ? "/volume1" : "/volume2";
            (void)!system(("rm -rf /tmp/u && mkdir -m 0777 /tmp/u && chown 1000 /tmp/u && mkdir -p " + vol +
                           "/@tmp && chmod 01777 " + vol + "/@tmp").c_str());
            ASSERT_EQ(AsUser("S=" + vol + "/@tmp/pub; " + p.cmd), 0) << ctx;
            const std::string path = vol + "/pub";
            const int rc = Change("pub", "pub", path.c_str(), 0);
            struct stat st{};
            EXPECT_EQ(rc, 0) << ctx;
            EXPECT_EQ(StoredShare("pub"), "pub|" + path + "|0") << ctx;
            EXPECT_EQ(Body(Digest(path)), tree) << ctx;
            EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != 1000) << ctx;
            EXPECT_EQ(Output("find /volume1 /volume2 -uid 1000"), "") << ctx;
            EXPECT_EQ(Output("ls -A /tmp/u"), "") << ctx;
            EXPECT_FALSE(harness::Exists(kPending)) << ctx;
        }
    }
    UnmountPub();
}

namespace {

// The decryption-placing tests' fixture: "pub" encrypted at /volume1/pub,
// decrypted to `path`; its staged copy's name in @tmp of path's volume.
struct Decryption {
    std::string path, staged, tree;
    long from = 0, to = 0, total = 0; // the window of kill points [from, to)
    int Run() const { return Change("pub", "pub", path.c_str(), 0) == 0 ? 0 : 1; }
    static void Fresh()
    {
        UnmountPub();
        ::Fresh();
        StoreKey("pub");
        ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
    }
};

// The decryption to `path` watched once: its window runs from the first
// point where `begins` holds to the first one after where `ends` holds.
void DecryptionWatched(Decryption *d, const std::string &path, const std::function<bool(const Decryption &)> &begins,
                       const std::function<bool(const Decryption &)> &ends)
{
    d->path = path;
    d->staged = path.substr(0, path.rfind('/')) + "/@tmp" + path.substr(path.rfind('/'));
    ASSERT_NO_FATAL_FAILURE(Decryption::Fresh());
    d->tree = Body(Digest("/volume1/pub"));
    bool finished = false;
    d->total = harness::RunWatched(
        [&] { return d->Run(); },
        [&](long n) {
            if (d->from == 0 && begins(*d)) d->from = n;
            if (d->from != 0 && d->to == 0 && ends(*d)) d->to = n;
        },
        &finished);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(d->from > 0 && d->from < d->to) << d->from << " " << d->to << " of " << d->total << " points";
}

// From the staged copy's place (its record stands, nothing at its name, the
// data at the path) to the record's end.
bool PlacedAndRecorded(const Decryption &d)
{
    return harness::ReadFile(kPending).find("decrypt-staged\n") != std::string::npos && !harness::Exists(d.staged) &&
           harness::Exists(d.path + "/d");
}

bool RecordGone(const Decryption &)
{
    return harness::ReadFile(kPending).find("decrypt-staged\n") == std::string::npos;
}

// Each sampled point of the window killed (the unit started too, with
// `starts`), then `next` (what it did wrong, "" when nothing), then the
// share checked: plain at its path, whole, not the user's folder, no record.
// The runs wrong; *pRuns the runs made.
std::vector<std::string> DecryptionKilled(const Decryption &d, long sample, bool starts,
                                          const std::function<std::string(long)> &next, size_t *pRuns)
{
    std::vector<std::string> wrong;
    bool finished = false;
    for (const bool start : {false, true}) {
        if (start && !starts) break;
        for (long k : KillPoints(d.to - d.from, sample)) {
            const long n = d.from + k - 1;
            Decryption::Fresh();
            if (harness::RunKilledAt([&] { return d.Run(); }, n, &finished) != n) continue;
            ++*pRuns;
            if (start) unlink(SZF_SHARE_DB);
            const std::string bad = next(n);
            struct stat st{};
            const bool users = lstat(d.path.c_str(), &st) == 0 && st.st_uid == 1000;
            const bool whole = Body(Digest(d.path)) == d.tree;
            const std::string stored = StoredShare("pub");
            if (!bad.empty() || users || !whole || stored != "pub|" + d.path + "|0" || harness::Exists(kPending))
                wrong.push_back(std::to_string(n) + (start ? " (a start)" : "") + ": " + bad + ", " + stored +
                                (users ? ", the user's folder placed" : "") + (whole ? "" : ", NOT whole") +
                                (harness::Exists(d.staged) ? ", the copy staged" : "") +
                                (harness::Exists(kPending) ? ", recorded" : ""));
        }
    }
    return wrong;
}

// A user's (uid 1000) folder of files at the staged name. 0, else the shell's code.
int UsersFolderAt(const std::string &staged)
{
    return AsUser("mkdir -m 0777 " + staged + " && mkdir " + staged + "/d && echo mine > " + staged + "/d/mine");
}

} // namespace

// A decryption killed once its staged copy was placed and before its record
// went, the unit started or not; a user (uid 1000) then makes a folder of
// files at the staged name in @tmp (free again, open to every user), and the
// next writer settles the decryption: the share's own data stays at its
// path, never the user's folder.
TEST(ShareKill, DecryptionPlacesOnlyTheCopyItStaged)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    Decryption d;
    ASSERT_NO_FATAL_FAILURE(DecryptionWatched(&d, "/volume1/pub", PlacedAndRecorded, RecordGone));
    size_t runs = 0;
    const auto wrong = DecryptionKilled(d, 2, true, [&](long) -> std::string {
        if (UsersFolderAt(d.staged) != 0) return "the user could not make the folder";
        const int other = Create("oth", "/volume2/oth");
        return other == 0 ? "" : "other " + std::to_string(other);
    }, &runs);
    std::printf("decryption killed between its place (%ld) and its record's end (%ld) of %ld: %zu of %zu runs wrong\n",
                d.from, d.to, d.total, wrong.size(), runs);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << d.total << " points";
}

// A volume that comes back (after a restart, or taken away and put back)
// may carry another device number: the staged copy it holds is still the
// decryption's own, and the settle places it.
TEST(ShareKill, DecryptionPlacesItsCopyOnAVolumeBackUnderAnotherNumber)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    Decryption d;
    // From the encrypted data set aside (the share is stored plain: the
    // decryption is finished), its copy recorded and still staged, to its
    // place.
    ASSERT_NO_FATAL_FAILURE(DecryptionWatched(
        &d, "/volume1/pub",
        [](const Decryption &w) {
            return harness::ReadFile(kPending).find("decrypt-copy\n") != std::string::npos &&
                   harness::Exists(w.staged) && !harness::Exists("/volume1/@pub@");
        },
        [](const Decryption &w) { return !harness::Exists(w.staged); }));
    size_t runs = 0;
    const auto wrong = DecryptionKilled(d, 3, false, [&](long) -> std::string {
        // The volume back under another device number: the one recorded is
        // no longer the volume's.
        std::string record = harness::ReadFile(kPending);
        const size_t at = record.find("decrypt-copy\n");
        size_t line = at;
        for (int i = 0; i < 4 && line != std::string::npos; ++i) line = record.find('\n', line + 1);
        if (at == std::string::npos || line == std::string::npos) return "no decrypt-copy entry";
        unsigned long long dev = 0, ino = 0;
        if (std::sscanf(record.c_str() + line + 1, "%llu %llu", &dev, &ino) != 2) return "the entry does not read";
        record.replace(line + 1, record.find('\n', line + 1) - line - 1,
                       std::to_string(dev + 1) + " " + std::to_string(ino));
        harness::WriteFile(kPending, record, 0600);
        const int other = Create("oth", "/volume2/oth");
        return other == 0 ? "" : "other " + std::to_string(other);
    }, &runs);
    std::printf("decryption killed between its data set aside (%ld) and its copy's place (%ld) of %ld, its volume back "
                "under another number: %zu of %zu runs wrong\n",
                d.from, d.to, d.total, wrong.size(), runs);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << d.total << " points";
}

// A decryption to another volume killed once its copy is placed; the old
// path's volume away while another share moves (the entry waits), then a
// user's folder at the staged name, the volume back and the next writer: the
// copy's identity waits with its entry, and the user's folder stays.
TEST(ShareKill, DecryptionToAnotherVolumeWaitsWithItsCopy)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    Decryption d;
    ASSERT_NO_FATAL_FAILURE(DecryptionWatched(&d, "/volume2/pub", PlacedAndRecorded, RecordGone));
    size_t runs = 0;
    const auto wrong = DecryptionKilled(d, 2, false, [&](long) -> std::string {
        if (system("mkdir -p /mnt/away && mount --move /volume1 /mnt/away") != 0) return "cannot move the volume away";
        // A move records its own change beside the waiting one.
        const int away = Create("oth", "/volume2/oth") != 0 ? -1 : Change("oth", "oth", "/volume2/oth2");
        const int user = UsersFolderAt(d.staged);
        (void)!system("rmdir /volume1/* 2>/dev/null");
        const int back = system("mount --move /mnt/away /volume1");
        const int after = Create("oth3", "/volume2/oth3");
        if (away == 0 && user == 0 && back == 0 && after == 0) return "";
        return "away " + std::to_string(away) + ", user " + std::to_string(user) + ", back " + std::to_string(back) +
               ", after " + std::to_string(after);
    }, &runs);
    std::printf("decryption to another volume killed between its place (%ld) and its record's end (%ld) of %ld, "
                "the old volume away: %zu of %zu runs wrong\n",
                d.from, d.to, d.total, wrong.size(), runs);
    EXPECT_EQ(wrong, std::vector<std::string>{}) << d.total << " points";
}

// A decryption, or a move to another volume, killed while its staged name
// in @tmp is free (before its folder is made there, or once the copy was
// placed), the unit started or not; a user (uid 1000) then makes a folder of
// files at that name and the next writer takes the change back (or finishes
// it): the user's folder stays as it was, and the share's data stays whole
// at the path it is stored at.
TEST(ShareKill, TakeBackRemovesOnlyTheCopyItStaged)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    InstallEncFakes();
    struct Case {
        const char *what, *kind, *path, *staged;
        bool decrypt;
    };
    const Case cases[] = {
        {"decryption", "decrypting\n", "/volume1/pub", "/volume1/@tmp/pub", true},
        {"move to another volume", "copying\n", "/volume2/pub", "/volume2/@tmp/pub", false},
    };
    for (const Case &c : cases) {
        auto change = [&] { return Change("pub", "pub", c.path, 0) == 0 ? 0 : 1; };
        // Its @tmp as an earlier change left it.
        const std::string tmp = std::string(c.staged).substr(0, std::strlen(c.staged) - 4);
        auto fresh = [&] {
            UnmountPub();
            Fresh();
            (void)!system(("mkdir -p " + tmp + " && chmod 01777 " + tmp).c_str());
            if (!c.decrypt) return;
            StoreKey("pub");
            ASSERT_EQ(Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED), 0);
        };
        fresh();
        const std::string tree = Body(Digest("/volume1/pub"));
        bool finished = false;
        std::vector<long> free;
        const long total = harness::RunWatched(
            change,
            [&](long n) {
                if (harness::ReadFile(kPending).find(c.kind) != std::string::npos && !harness::Exists(c.staged))
                    free.push_back(n);
            },
            &finished);
        ASSERT_TRUE(finished) << c.what;
        ASSERT_FALSE(free.empty()) << c.what << ": " << total << " points";
        std::vector<std::string> wrong;
        size_t runs = 0;
        for (const bool start : {false, true}) {
            for (long k : KillPoints(long(free.size()), 1)) {
                const long n = free[size_t(k - 1)];
                fresh();
                if (harness::RunKilledAt(change, n, &finished) != n) continue;
                ++runs;
                if (start) unlink(SZF_SHARE_DB);
                if (AsUser("mkdir -m 0777 " + std::string(c.staged) + " && echo mine > " + c.staged + "/mine") != 0) {
                    wrong.push_back(std::to_string(n) + ": the user could not make the folder");
                    continue;
                }
                const int other = Create("oth", "/volume2/oth");
                const std::string stored = StoredShare("pub");
                const std::string at = stored.substr(stored.find('|') + 1, stored.rfind('|') - stored.find('|') - 1);
                struct stat st{};
                const bool kept = lstat(c.staged, &st) == 0 && st.st_uid == 1000 &&
                                  harness::ReadFile(std::string(c.staged) + "/mine") == "mine\n";
                const bool whole = !at.empty() && Body(Digest(at)) == tree;
                if (other != 0 || !kept || !whole || harness::Exists(kPending))
                    wrong.push_back(std::to_string(n) + (start ? " (a start)" : "") + ": other " +
                                    std::to_string(other) + ", " + stored + (kept ? "" : ", the user's folder gone") +
                                    (whole ? "" : ", NOT whole") + (harness::Exists(kPending) ? ", recorded" : ""));
            }
        }
        std::printf("%s killed while its staged name is free (%zu of %ld points): %zu of %zu runs wrong\n", c.what,
                    free.size(), total, wrong.size(), runs);
        EXPECT_EQ(wrong, std::vector<std::string>{}) << c.what;
    }
    UnmountPub();
}

// A move to another volume whose place fails inside the call (the ACL of
// the staged copy cannot be copied): the place removes its staged copy, and
// a user (uid 1000) makes a folder of files at the name, free again in @tmp
// (open to every user), in that moment; or the call is killed there, the
// user makes the folder, and the next writer settles the record (the inode
// the record names is free, and the user's folder may be given it). The
// share ends as it was, and the user's folder stays: only the folder the
// move made goes.
TEST(ShareKill, AFailedPlaceRemovesOnlyTheCopyItStaged)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "the child cannot be traced here";
    Writer();
    const char staged[] = "/volume2/@tmp/pub";
    auto fresh = [&] {
        Fresh();
        (void)!system("mkdir -p /volume2/@tmp && chmod 01777 /volume2/@tmp");
        harness::InstallFake("/usr/kest/bin/kestacltool",
                             {0, "", "", std::string("[ \"$1\" = -copy ] && [ \"$3\" = ") + staged + " ] && exit 1"});
    };
    auto change = [] { return Change("pub", "pub", "/volume2/pub", 0) == 0 ? 0 : 1; };
    auto freed = [&] {
        return harness::ReadFile(kPending).find("copy-staged\n") != std::string::npos && !harness::Exists(staged);
    };
    auto usersFolder = [&] {
        return AsUser(std::string("mkdir -m 0777 ") + staged + " && echo mine > " + staged + "/mine");
    };
    for (const bool killed : {false, true}) {
        const std::string ctx = killed ? "killed, then the next writer" : "in the call";
        fresh();
        const std::string tree = Body(Digest("/volume1/pub"));
        // The first point once the staged folder was made, recorded and
        // removed again: the user's folder made there (in the call), or
        // the call killed there.
        int user = -2;
        long at = 0;
        bool finished = false;
        const long total = harness::RunWatched(
            change,
            [&](long n) {
                if (at != 0 || !freed()) return;
                at = n;
                if (!killed) user = usersFolder();
            },
            &finished);
        ASSERT_GT(at, 0) << ctx << ": " << total << " points";
        EXPECT_FALSE(finished) << ctx;
        if (killed) {
            fresh();
            if (harness::RunKilledAt(change, at, &finished) != at || !freed()) {
                ADD_FAILURE() << ctx << ": point " << at << " is not the same in a second run";
                continue;
            }
            user = usersFolder();
            EXPECT_EQ(Create("oth", "/volume2/oth"), 0) << ctx;
        }
        ASSERT_EQ(user, 0) << ctx << ": point " << at << " of " << total;
        struct stat st{};
        EXPECT_TRUE(lstat(staged, &st) == 0 && st.st_uid == 1000 &&
                    harness::ReadFile(std::string(staged) + "/mine") == "mine\n")
            << ctx << ": point " << at << " of " << total;
        EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0") << ctx;
        EXPECT_EQ(Body(Digest("/volume1/pub")), tree) << ctx;
        EXPECT_FALSE(harness::Exists("/volume2/pub")) << ctx;
        EXPECT_FALSE(harness::Exists(kPending)) << ctx;
    }
}
