// The share database: built from smb.conf, kept current, guarded against
// planted /tmp entries, and read by the share lookups.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/szlist.h"
#include "../core/lock_child.h"

using namespace sharetest;

namespace {

// Each section stands for one case of the build: two pairs of names differing only in case or a
// suffix, list sections beside shares, blank, comment and malformed lines, external volumes, two
// encryption settings, and a path with no leading slash. RecordsFromSmbConf compares the complete
// key set, so a section added here also needs its key there.
const char kSmbConf[] = "text before the first section\n"
                        "[global]\n"
                        "\tworkgroup = WORKGROUP\n"
                        "\n"
                        "\t\"quoted\"\n"
                        "[home]\n"
                        "\tpath=/volume1/homes\n"
                        "[homes]\n"
                        "\tpath=/volume1/homes\n"
                        "\tcomment=Homes\n"
                        "[Music]\n"
                        "\tpath=/volume1/music\n"
                        "[music]\n"
                        "\tpath=/volume1/music2\n"
                        "[notes]\n"
                        "\t# a comment\n"
                        "\tpath=/volume1/notes\n"
                        "\tthis line has no equals\n"
                        "\t = no key\n"
                        "\n"
                        "\t; another comment\n"
                        "\tcomment=kept\n"
                        "[Public]\n"
                        "\tpath=/volume1/pub\n"
                        "[public2]\n"
                        "\tpath=/volume1/public\n"
                        "[usb]\n"
                        "\tpath=/volumeUSB1/usbshare1\n"
                        "[sata]\n"
                        "\tpath=/volumeSATA1/satashare1\n"
                        "[mounted]\n"
                        "\tpath=/volume1/mounted\n"
                        "\tencryption=yes\n"
                        "[locked]\n"
                        "\tpath=/volume2/locked\n"
                        "\tencryption=show\n"
                        "[relative]\n"
                        "\tpath=volume1/rel\n";

// Closes the handle at the end of the scope. A test that closes it earlier must set p back to
// null, as the forged stores below do, or the destructor closes it a second time.
struct Db {
    KESTSHAREDB *p = nullptr;
    ~Db()
    {
        if (p) KESTShareDBClose(p);
    }
};

// Frees the record at the end of the scope, with no null check of its own: after a failed lookup
// the pointer can still be null when it reaches KESTShareFree. One Rec may serve several lookups
// in a row, because the library reuses the block it is handed.
struct Rec {
    KESTSHARE *p = nullptr;
    ~Rec() { KESTShareFree(p); }
};

// lstat looks at the name itself, so a symbolic link gives the inode of the link and not of its
// target. A missing file gives 0, which the tests compare as "no file".
ino_t InodeOf(const char *path)
{
    struct stat st{};
    return lstat(path, &st) == 0 ? st.st_ino : 0;
}

std::string PathOf(KESTSHAREDB *db, const char *name)
{
    Rec r;
    return KESTShareDBGet(db, name, &r.p) == 0 ? r.p->szPath : "<none>";
}

// Copies the items, so the list can be freed while the result is still compared. A null list gives
// an empty vector, the same as a list without items.
std::vector<std::string> Names(const KLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; p && i < p->nItem; ++i) v.emplace_back(p->items[i]);
    return v;
}

void WriteSmbConf(const std::string &text = kSmbConf) { harness::WriteFile(SZF_SMB_CONF, text); }

} // namespace

TEST(ShareDBBuild, RecordsFromSmbConf)
{
    WriteSmbConf();
    Db db;
    // The result tells how the store was obtained: 1 when it had to be built, as here where no
    // file exists, and 0 when an existing store was opened.
    ASSERT_EQ(1, KESTShareDBOpen(&db.p, "/tmp/built.db"));
    // Music is kept, music (the same name but for case) is logged.
    Rec r;
    // Both spellings fold to the key MUSIC. The first section holds it, so the path is
    // /volume1/music and not music2, and the record keeps its own spelling, "Music", whatever case
    // the lookup uses.
    ASSERT_EQ(0, KESTShareDBGet(db.p, "music", &r.p));
    EXPECT_STREQ("Music", r.p->szName);
    EXPECT_STREQ("/volume1/music", r.p->szPath);
    EXPECT_TRUE(harness::SyslogContains("KESTShareDBSet failed. kesterr=0x1300"));
    // homes is a share, home a list record with its spelling.
    EXPECT_EQ("/volume1/homes", PathOf(db.p, "HOMES"));
    // List sections are not share records, so they are read through the underlying handle. Item 0
    // is the section name as written, and the section's lines follow it.
    KLIBSZLIST *home = KLIBCListDBGet(db.p->pBdb, "home");
    EXPECT_EQ((std::vector<std::string>{"home", "path=/volume1/homes"}), Names(home));
    KLIBCSzListFree(home);
    // The four items show how lines are stored: the leading tab is gone, the blank line stays as
    // an empty item, and the quoted line loses its quotes. List sections keep a line without an
    // equals sign, which a share section skips as bad.
    KLIBSZLIST *global = KLIBCListDBGet(db.p->pBdb, "GLOBAL");
    EXPECT_EQ((std::vector<std::string>{"global", "workgroup = WORKGROUP", "", "quoted"}), Names(global));
    KLIBCSzListFree(global);
    // The comment and the bad line are skipped, and their share is kept.
    ASSERT_EQ(0, KESTShareDBGet(db.p, "notes", &r.p));
    EXPECT_STREQ("kept", r.p->szComment);
    EXPECT_TRUE(harness::SyslogContains("Skip bad line in section[notes]: [this line has no equals]"));
    EXPECT_TRUE(harness::SyslogContains("Skip bad line in section[notes]: [= no key]"));
    EXPECT_FALSE(harness::SyslogContains("[# a comment]"));
    // A share that cannot become a record is left out and logged.
    EXPECT_EQ("<none>", PathOf(db.p, "relative"));
    EXPECT_TRUE(harness::SyslogContains("ShareAllocFromConf [relative] failed. kesterr=0x9A00"));

    // Keys are upper case and list records carry a leading #. The lengths given to std::string
    // keep the closing NUL that is part of the key: "#GLOBAL" has 7 characters and is stored as 8
    // bytes. "#KEST@SYNC@TIME" is the exception and is stored without it. RELATIVE is absent
    // because its record could not be made.
    std::vector<std::string> keys = DumpKeys("/tmp/built.db");
    std::set<std::string> got(keys.begin(), keys.end());
    std::set<std::string> want = {std::string("#GLOBAL", 8),      std::string("#HOME", 6),
                                  "#KEST@SYNC@TIME",               std::string("#KEST@DEPRECATED", 17),
                                  std::string("#KEST@SYNC@STAT", 16),
                                  std::string("HOMES", 6),         std::string("MUSIC", 6),
                                  std::string("NOTES", 6),         std::string("PUBLIC", 7),
                                  std::string("PUBLIC2", 8),       std::string("USB", 4),
                                  std::string("SATA", 5),          std::string("MOUNTED", 8),
                                  std::string("LOCKED", 7)};
    EXPECT_EQ(want, got);
}

TEST(ShareDBBuild, WithoutSectionsOnlyTheMetadata)
{
    // A smb.conf with no sections is still a successful build. The store then has its three
    // metadata keys, and the cursor passes over them and reports the end of the store, not a
    // damaged record.
    WriteSmbConf("# nothing here\n");
    Db db;
    ASSERT_EQ(1, KESTShareDBOpen(&db.p, "/tmp/empty.db"));
    EXPECT_EQ(0, KLIBCBdbDeprecatedGet(db.p->pBdb));
    KESTSHARE *p = nullptr;
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBCursorGet(db.p, &p));
    EXPECT_EQ(ERR_DB_END, KLIBCErrGet());
    EXPECT_EQ((std::set<std::string>{"#KEST@SYNC@TIME", std::string("#KEST@SYNC@STAT", 16),
                                     std::string("#KEST@DEPRECATED", 17)}),
              [&] {
                  auto k = DumpKeys("/tmp/empty.db");
                  return std::set<std::string>(k.begin(), k.end());
              }());
}

// Each case starts from a fresh store, makes one change, opens the store and then asks for the
// check. The result 1 covers both a rebuild and a mere reopen, so the inode at the default path is
// compared to tell the two apart.
TEST(ShareDBCheckAndRebuild, Table)
{
    enum Change { kNone, kMissing, kEmpty, kTruncated, kTouched, kSameSecond, kDeprecated, kNoSync };
    struct Case {
        const char *what;
        Change change;
        int result;
        bool rebuilt; // a new file at the default path
    } cases[] = {
        {"current", kNone, 0, false},
        {"store missing", kMissing, 1, true},
        {"0 bytes", kEmpty, 1, true},
        {"8191 bytes", kTruncated, 1, true},
        {"smb.conf touched", kTouched, 1, true},
        {"smb.conf rewritten within the second of the build", kSameSecond, 1, true},
        {"deprecated: reopened only", kDeprecated, 1, false},
        {"no sync record", kNoSync, 1, true},
    };
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(SZF_SHARE_DB);
        ASSERT_EQ(0, KESTShareDBRebuild());
        struct stat st{};
        ASSERT_EQ(0, stat(SZF_SHARE_DB, &st));
        EXPECT_EQ(8192, st.st_size); // a fresh store with one share: two pages
        // The fresh store is 8192 bytes, so 8191 leaves the last page one byte short, while 0
        // leaves a file that exists with nothing in it.
        if (c.change == kEmpty || c.change == kTruncated) {
            ASSERT_EQ(0, truncate(SZF_SHARE_DB, c.change == kEmpty ? 0 : 8191));
        }
        // The new time lies in the past. The check must therefore react to any time that differs
        // from the recorded one, since a test for "newer than the store" would miss this change.
        if (c.change == kTouched) {
            struct utimbuf t = {1000000000, 1000000000};
            ASSERT_EQ(0, utime(SZF_SMB_CONF, &t));
        }
        // Moves the modification time by one nanosecond within its second; 999999999 wraps to 0 so
        // the seconds stay the same. A comparison of whole seconds would call the store current.
        if (c.change == kSameSecond) {
            struct stat conf{};
            ASSERT_EQ(0, stat(SZF_SMB_CONF, &conf));
            conf.st_mtim.tv_nsec = (conf.st_mtim.tv_nsec + 1) % 1000000000;
            const struct timespec t[2] = {conf.st_atim, conf.st_mtim};
            ASSERT_EQ(0, utimensat(AT_FDCWD, SZF_SMB_CONF, t, 0));
        }
        // These two cases alter the store and leave smb.conf alone. They go through the raw
        // handle, and it is closed again before the share layer opens the file.
        if (c.change == kDeprecated || c.change == kNoSync) {
            KLIBBDB *raw = KLIBCBdbOpen(SZF_SHARE_DB, O_RDWR, 0);
            ASSERT_NE(nullptr, raw);
            if (c.change == kDeprecated)
                EXPECT_EQ(0, KLIBCBdbDeprecatedSet(raw, 1));
            else
                EXPECT_EQ(0, KLIBCBdbDelete(raw, KLIBBDB_KEY_SYNC_TIME, strlen(KLIBBDB_KEY_SYNC_TIME)));
            KLIBCBdbClose(raw);
        }
        // Taken after the change and before the open, so a rebuild done by the open itself also
        // shows as a new inode.
        ino_t before = InodeOf(SZF_SHARE_DB);
        Db db;
        // A truncated store may not open at all: the default open then rebuilds it.
        int opened = KESTShareDBOpen(&db.p, SZF_SHARE_DB);
        ASSERT_GE(opened, 0);
        // The file has to go after the open, because an open of a missing store would build it and
        // leave the check nothing to do. With the name gone, before becomes 0 and whatever inode
        // appears there counts as a new file.
        if (c.change == kMissing) {
            unlink(SZF_SHARE_DB);
            before = 0;
        }
        // If the open already replaced the truncated store, the check would find it current and
        // return 0 instead of 1, so it is asked only when the same file is still in place. The
        // open does not compare the store with smb.conf, which is why the other stale cases are
        // left for the check.
        if (c.change != kTruncated || InodeOf(SZF_SHARE_DB) == before) {
            EXPECT_EQ(c.result, KESTShareDBCheckAndRebuild(&db.p));
        }
        EXPECT_EQ(c.rebuilt, InodeOf(SZF_SHARE_DB) != before);
        EXPECT_EQ("/volume1/pub", PathOf(db.p, "pub"));
        // A current store stays as it is (a file marked deprecated is only ever reopened).
        if (c.change != kDeprecated) {
            EXPECT_EQ(0, KESTShareDBCheckAndRebuild(&db.p));
        }
    }
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBCheckAndRebuild(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

// For each kind of entry at the store's path, a plain lookup must succeed and leave a regular file
// of root with mode 0644 and one link. The test has to run as root, both for chown and for the
// expected owner.
TEST(ShareDBStore, PlantedEntriesInTmp)
{
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    harness::WriteFile("/etc/target", "precious\n", 0644);
    enum Plant { kLink, kForeignOwner, kGroupWritable, kHardLink, kFolder };
    for (Plant plant : {kLink, kForeignOwner, kGroupWritable, kHardLink, kFolder}) {
        SCOPED_TRACE(plant);
        ASSERT_EQ(0, system("rm -rf /tmp/.db.kestshare.2668*"));
        if (plant == kLink) {
            ASSERT_EQ(0, symlink("/etc/target", SZF_SHARE_DB));
        }
        if (plant == kFolder) MakeDir(SZF_SHARE_DB);
        // These three start from a genuine store, so the content is valid and the owner, the mode
        // or the link count is the one thing that can make the lookup reject it.
        if (plant == kForeignOwner || plant == kGroupWritable || plant == kHardLink) {
            ASSERT_EQ(0, KESTShareDBRebuild());
            if (plant == kForeignOwner) {
                ASSERT_EQ(0, chown(SZF_SHARE_DB, 1000, 1000));
            }
            if (plant == kGroupWritable) {
                ASSERT_EQ(0, chmod(SZF_SHARE_DB, 0664));
            }
            if (plant == kHardLink) {
                ASSERT_EQ(0, link(SZF_SHARE_DB, "/tmp/other-name"));
            }
        }
        Rec r;
        EXPECT_EQ(0, KESTShareGet("PUB", &r.p));
        struct stat st{};
        // lstat again, so that a symbolic link left in place would fail the regular-file check
        // instead of being followed to its target.
        ASSERT_EQ(0, lstat(SZF_SHARE_DB, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(1u, st.st_nlink);
        EXPECT_EQ(0644u, st.st_mode & 07777);
        // Shows that the rebuild replaced the link at the store's path and did not write through
        // it into the file it points to.
        EXPECT_EQ("precious\n", harness::ReadFile("/etc/target"));
        unlink("/tmp/other-name");
    }
    EXPECT_TRUE(harness::SyslogContains("[/tmp/.db.kestshare.2668] is not ours, rebuild db."));
}

TEST(ShareDBStore, TemporaryStoreIsPrivate)
{
    // A store at the temporary name of this pid, holding a forged share, and
    // a folder at the name of another: a rebuild uses neither.
    const std::string tmp = std::string(SZF_SHARE_DB_TMP) + "." + std::to_string(getpid());
    const std::string other = std::string(SZF_SHARE_DB_TMP) + ".1";
    // smb.conf briefly holds the evil share so that the library itself builds a well-formed store
    // at the temporary name. The real configuration is written before the rebuild.
    WriteSmbConf("[evil]\n\tpath=/\n\twrite list=@users\n");
    Db forged;
    ASSERT_EQ(1, KESTShareDBOpen(&forged.p, tmp.c_str()));
    KESTShareDBClose(forged.p);
    forged.p = nullptr;
    MakeDir(other + "/inside");
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    ASSERT_EQ(0, KESTShareDBRebuild());
    Db db;
    ASSERT_EQ(0, KESTShareDBOpen(&db.p, SZF_SHARE_DB));
    EXPECT_EQ("<none>", PathOf(db.p, "evil"));
    EXPECT_EQ("/volume1/pub", PathOf(db.p, "pub"));
    // The rebuild must leave both planted names where they are and remove whatever it made itself.
    // Comparing the whole set proves both at once, and the same set must still hold after the
    // failed build below.
    const std::set<std::string> planted{".db.kestshare.tmp." + std::to_string(getpid()), ".db.kestshare.tmp.1"};
    auto temporaries = [] {
        std::set<std::string> names;
        for (const std::string &n : DirNames("/tmp"))
            if (n.rfind(".db.kestshare.tmp", 0) == 0) names.insert(n);
        return names;
    };
    EXPECT_EQ(planted, temporaries());

    // A failed build (no smb.conf) leaves no temporary file either.
    unlink(SZF_SMB_CONF);
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBRebuild());
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_EQ(planted, temporaries());
}

// Rebuilds killed half-way leave their private folders: the next rebuild
// removes root's folders whose maker is gone, and no other.
TEST(ShareDBStore, KilledRebuildsLeaveNothing)
{
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    auto temporaries = [] {
        std::set<std::string> names;
        for (const std::string &n : DirNames("/tmp"))
            if (n.rfind(".db.kestshare.tmp", 0) == 0) names.insert("/tmp/" + n);
        return names;
    };
    // Names that were in /tmp before this test are not its concern, so they are the starting point
    // of the expected set.
    std::set<std::string> kept = temporaries();
    // A child that exits at once and is reaped gives a pid with no process behind it. Without the
    // waitpid it would remain as a zombie and its pid would still exist.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string base = std::string(SZF_SHARE_DB_TMP) + ".";
    // The names follow the pattern base, pid, six characters. dead and foreign carry the same
    // vanished pid and differ in owner, so ownership alone decides between them. alive uses pid 1,
    // or 2 when the test itself runs as pid 1.
    const std::string dead = base + std::to_string(gone) + ".aB3xYz";
    const std::string alive = base + std::to_string(getpid() == 1 ? 2 : 1) + ".aB3xYz";
    const std::string foreign = base + std::to_string(gone) + ".Foreig";
    for (const std::string &d : {dead, alive, foreign}) {
        ASSERT_EQ(0, mkdir(d.c_str(), 0700));
        // A file inside makes the folder non-empty, so the cleanup has to delete the content
        // before it can remove the folder.
        harness::WriteFile(d + "/db." + std::to_string(gone), "half a store");
    }
    // A maker keeps its folder locked while it lives: one unlocked whose pid
    // is gone is a dead maker's; one whose pid lives here stays.
    ASSERT_EQ(0, chown(foreign.c_str(), 1000, 1000));
    // A real rebuild killed at a random moment.
    const pid_t killed = fork();
    if (killed == 0) {
        for (;;) KESTShareDBRebuild();
    }
    usleep(20000);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_EQ(0, KESTShareDBRebuild());
    // Of the folders made here, just alive and foreign may remain. The dead one and anything the
    // killed child left must be gone after the single rebuild above.
    kept.insert(alive);
    kept.insert(foreign);
    EXPECT_EQ(temporaries(), kept);
}

// A local user links its own store, holding a share of the whole disk, at
// the names a rebuild uses, again and again, while root opens the store
// (missing, as after every start) and writes smb.conf from it.
TEST(ShareDBStore, PlantedStoreRace)
{
    const char *env = std::getenv("KEST_RACE_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 25;
    WriteSmbConf("[evil]\n\tpath=/\n\tguest ok=yes\n\twriteable=yes\n");
    Db forged;
    ASSERT_EQ(1, KESTShareDBOpen(&forged.p, "/tmp/evil.store"));
    KESTShareDBClose(forged.p);
    forged.p = nullptr;
    // The linking process runs as uid 1000 and must own the file: where Linux protects hard links,
    // a user may not link a file of another owner that it cannot both read and write.
    ASSERT_EQ(0, chown("/tmp/evil.store", 1000, 1000));
    const std::string conf = "[global]\n\tworkgroup=W\n[pub]\n\tpath=/volume1/pub\n";
    int won = 0;
    for (int round = 0; round < rounds; ++round) {
        ASSERT_EQ(0, system("rm -rf /tmp/.db.kestshare.*"));
        // Written again in each round because the dump in the child replaces smb.conf with what
        // its store holds.
        WriteSmbConf(conf);
        // The pipe holds the root child back until the other one is linking. The root child has to
        // be forked first, since its pid is part of one of the names to be linked.
        int go[2];
        ASSERT_EQ(0, pipe(go));
        const pid_t victim = fork();
        if (victim == 0) {
            char c;
            close(go[1]);
            if (read(go[0], &c, 1) != 1) _exit(2);
            KESTSHAREDB *db = KESTShareDBOpenDefault();
            _exit(db != nullptr && KESTShareDBDump(db) == 0 ? 0 : 1);
        }
        const std::string names[2] = {std::string(SZF_SHARE_DB_TMP) + "." + std::to_string(victim), SZF_SHARE_DB};
        const pid_t attacker = fork();
        if (attacker == 0) {
            // The group is changed first, because after setuid the process no longer has the right
            // to change it.
            if (setgid(1000) != 0 || setuid(1000) != 0) _exit(2);
            // Most attempts are expected to fail because the name exists, so the result is dropped
            // and the loop simply tries again until it is killed.
            for (;;)
                for (const std::string &n : names) (void)!link("/tmp/evil.store", n.c_str());
        }
        usleep(1000);
        ASSERT_EQ(1, write(go[1], "g", 1));
        close(go[0]);
        close(go[1]);
        int status = 0;
        waitpid(victim, &status, 0);
        kill(attacker, SIGKILL);
        waitpid(attacker, nullptr, 0);
        // The dump writes smb.conf from whatever store the child opened, so an [evil] section
        // there means the linked store was used. Adding the comparison counts one for such a round
        // and zero otherwise.
        won += harness::ReadFile(SZF_SMB_CONF).find("[evil]") != std::string::npos;
    }
    EXPECT_EQ(0, won) << "of " << rounds << " rounds";
}

TEST(ShareDBSet, ExistingNamesAndRenames)
{
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    Db db;
    ASSERT_EQ(1, KESTShareDBOpen(&db.p, "/tmp/set.db"));
    // The text members point at literals, so this record lives on the stack and must not be given
    // to KESTShareFree.
    KESTSHARE t{};
    t.szName = const_cast<char *>("PUB");
    t.szPath = const_cast<char *>("/volume1/other");
    t.fType = 2;
    ResetErr();
    // A null old name means a new share. PUB and pub are the same key, so the call is refused and
    // the stored path stays. Passing the old name, as below, is what allows a replacement.
    EXPECT_EQ(-1, KESTShareDBSet(db.p, nullptr, &t));
    EXPECT_EQ(ERR_SHARE_DB, KLIBCErrGet());
    EXPECT_EQ("/volume1/pub", PathOf(db.p, "pub"));
    EXPECT_EQ(0, KESTShareDBSet(db.p, "pub", &t));
    EXPECT_EQ("/volume1/other", PathOf(db.p, "pub"));
    // A rename: the old name goes.
    t.szName = const_cast<char *>("renamed");
    EXPECT_EQ(0, KESTShareDBSet(db.p, "PUB", &t));
    EXPECT_EQ("<none>", PathOf(db.p, "pub"));
    EXPECT_EQ("/volume1/other", PathOf(db.p, "RENAMED"));
    // Through the constructor: a line break never reaches the store.
    t.szComment = const_cast<char *>("a\n[evil]");
    EXPECT_EQ(-1, KESTShareDBSet(db.p, "renamed", &t));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());

    // The stored name, and a buffer too small for it.
    char name[16] = "x";
    // The length given for the name leaves out the NUL: 7 for "RENAMED". The buffer receives the
    // stored spelling, not the one asked for.
    EXPECT_EQ(1, KESTShareDBCheckExists(db.p, "RENAMED", 7, name, sizeof name));
    EXPECT_STREQ("renamed", name);
    ResetErr();
    // "renamed" needs 8 bytes with its NUL, so 7 is one too few. The result is 0 although the
    // share exists, and the buffer is emptied; the error code alone separates this from a missing
    // share.
    EXPECT_EQ(0, KESTShareDBCheckExists(db.p, "RENAMED", 7, name, 7));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());
    EXPECT_STREQ("", name);
    // A null buffer is accepted with size 0, for callers that want just the answer. With a
    // non-zero size it is a bad parameter, even though the share exists.
    EXPECT_EQ(0, KESTShareDBCheckExists(db.p, "NONE", 4, nullptr, 0));
    EXPECT_EQ(ERR_SHARE_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(0, KESTShareDBCheckExists(db.p, "RENAMED", 7, nullptr, 4));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());

    EXPECT_EQ(0, KESTShareDBDelete(db.p, "Renamed"));
    // Deleting an absent share reports ERR_NOT_FOUND, while KESTShareDBCheckExists reports
    // ERR_SHARE_NOT_FOUND for the same situation.
    EXPECT_EQ(-1, KESTShareDBDelete(db.p, "Renamed"));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
}

// A lookup while a writer's handle is still open (the writer's own
// follow-ups make such lookups) finds the store current after a dump, and
// never rebuilds it under that handle.
TEST(ShareDBDump, LaterOpenSeesTheStoreCurrent)
{
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    // smb.conf from long ago: the dump surely gives it another second.
    struct utimbuf old = {1000000000, 1000000000};
    ASSERT_EQ(0, utime(SZF_SMB_CONF, &old));
    unlink(SZF_SHARE_DB);
    ASSERT_EQ(0, KESTShareDBRebuild());
    Db db;
    ASSERT_GE(KESTShareDBOpen(&db.p, SZF_SHARE_DB), 0);
    KESTSHARE t{};
    t.szName = const_cast<char *>("pub");
    t.szPath = const_cast<char *>("/volume1/moved");
    t.fType = 2;
    ASSERT_EQ(0, KESTShareDBSet(db.p, "pub", &t));
    // The set changes the store and the dump then writes smb.conf, which gives that file a new
    // time. The store must record this time as well, or the next lookup would take it for stale.
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    const ino_t before = InodeOf(SZF_SHARE_DB);
    Rec r;
    ASSERT_EQ(0, KESTShareGet("pub", &r.p));
    EXPECT_STREQ("/volume1/moved", r.p->szPath);
    // The path alone would not prove the point, since a rebuild from the dumped smb.conf would
    // also yield /volume1/moved. The unchanged inode shows that no rebuild took place.
    EXPECT_EQ(before, InodeOf(SZF_SHARE_DB));
}

TEST(ShareLookups, NamesAnyCase)
{
    WriteSmbConf();
    for (const char *name : {"Public", "PUBLIC", "public"}) {
        Rec r;
        ASSERT_EQ(0, KESTShareGet(name, &r.p)) << name;
        EXPECT_STREQ("Public", r.p->szName);
        EXPECT_STREQ("/volume1/pub", r.p->szPath);
    }
    Rec r;
    ResetErr();
    EXPECT_EQ(-1, KESTShareGet("nothing", &r.p));
    EXPECT_EQ(ERR_SHARE_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareGet(nullptr, &r.p));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // The record block is reused from call to call.
    ASSERT_EQ(0, KESTShareGet("homes", &r.p));
    ASSERT_EQ(0, KESTShareGet("notes", &r.p));
    EXPECT_STREQ("kept", r.p->szComment);
}

TEST(ShareLookups, ByPath)
{
    // The paths are prefixes of one another on purpose. A share matches its own path and what lies
    // below it, at a slash: /volume1/pub/a belongs to b, but /volume1/publ and /volume1/pub2
    // belong to none.
    WriteSmbConf("[a]\n\tpath=/volume1/public\n[b]\n\tpath=/volume1/pub\n[c]\n\tpath=/volume1/music\n"
                 "[d]\n\tpath=/volume1/music/sub\n[e]\n\tpath=/volume1/mus\n");
    struct Case {
        const char *value;
        const char *share; // nullptr: none
    } cases[] = {
        {"/volume1/pub", "b"},       {"/volume1/pub/a", "b"},     {"/volume1/public", "a"},
        {"/volume1/publ", nullptr},  {"/volume1/music/a.mp3", "c"}, {"/volume1/music", "c"},
        {"/volume1/music/sub/x", "c"}, // the first match in key order wins
        {"/volume1/mus", "e"},       {"/volume1", nullptr},       {"/volume1/pub2", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Rec r;
        ResetErr();
        int ret = KESTShareGetByAttrStr(c.value, 1, &r.p);
        if (c.share) {
            ASSERT_EQ(0, ret);
            EXPECT_STREQ(c.share, r.p->szName);
        } else {
            EXPECT_EQ(-1, ret);
            EXPECT_EQ(ERR_SHARE_NOT_FOUND, KLIBCErrGet());
        }
    }
    Rec r;
    ResetErr();
    // Attribute kind 1 is the path match used above. Kind 2 is refused as a bad parameter, not
    // reported as a share that was not found.
    EXPECT_EQ(-1, KESTShareGetByAttrStr("/volume1/pub", 2, &r.p));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(-1, KESTShareGetByAttrStr(nullptr, 1, &r.p));
    // The logged text is compared letter for letter, and the two checks spell the null pointer
    // differently, so neither string can be derived from the other.
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szShareAttr)=[0]"));
    EXPECT_EQ(-1, KESTShareGetByAttrStr("/x", 1, nullptr));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != ppShare)=[0]"));
}

TEST(ShareLookups, EnumMasks)
{
    // One share for each mask bit. mounted and locked lie on ordinary volumes, yet mask 1 lists
    // neither: encryption puts a share under 0x200 or 0x100 instead of under the local bit.
    WriteSmbConf("[local]\n\tpath=/volume1/local\n[usb]\n\tpath=/volumeUSB1/usbshare1\n"
                 "[sata]\n\tpath=/volumeSATA1/satashare1\n[mounted]\n\tpath=/volume1/m\n\tencryption=yes\n"
                 "[locked]\n\tpath=/volume2/l\n\tencryption=show\n");
    // 0x301 is 0x200 + 0x100 + 1 and lists three shares. 775 is 0x307, all five bits together. 776
    // is 0x308, which still contains 0x100 and 0x200 but lists nothing, so a mask outside the
    // range is dropped as a whole.
    struct Case {
        int mask;
        int count;
        std::vector<std::string> names; // in key order
    } cases[] = {
        {0, 0, {}},
        {1, 1, {"local"}},
        {2, 1, {"usb"}},
        {4, 1, {"sata"}},
        {0x100, 1, {"locked"}},
        {0x200, 1, {"mounted"}},
        {0x301, 3, {"local", "locked", "mounted"}},
        {775, 5, {"local", "locked", "mounted", "sata", "usb"}},
        {776, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        KLIBSZLIST *list = KLIBCSzListAlloc(512);
        EXPECT_EQ(c.count, KESTShareEnum(&list, c.mask));
        EXPECT_EQ(c.names, Names(list));
        KLIBCSzListFree(list);
    }
}

TEST(ShareLookups, MatcherRules)
{
    WriteSmbConf("[a]\n\tpath=/volume1/a\n[b]\n\tpath=/volume1/b\n");
    Db db;
    ASSERT_EQ(1, KESTShareDBOpen(&db.p, "/tmp/m.db"));
    KLIBSZLIST *list = KLIBCSzListAlloc(0);
    // Static, so that the lambdas can count without a capture; a lambda with a capture does not
    // convert to a plain function pointer.
    static int finis;
    // noMatch has no callbacks and half lacks the last one. Both are rejected, so a matcher must
    // supply all three.
    KESTSHAREMATCHER noMatch = {nullptr, nullptr, nullptr};
    KESTSHAREMATCHER half = {[](KESTSHAREMATCHER *, void *) { return 0; },
                             [](KESTSHAREMATCHER *, const KESTSHARE *, void *) { return 0; }, nullptr};
    // A non-zero result from the first callback ends the enumeration with -1, but the last
    // callback still runs, so cleanup placed there is not lost.
    KESTSHAREMATCHER stop = {[](KESTSHAREMATCHER *, void *) { return 1; },
                             [](KESTSHAREMATCHER *, const KESTSHARE *, void *) { return 0; },
                             [](KESTSHAREMATCHER *) { ++finis; }};
    // The second callback returns 0 for a match, which is why the bare strcmp works: "a" gives a
    // non-zero value and is passed over, "b" gives 0 and is listed.
    KESTSHAREMATCHER onlyB = {[](KESTSHAREMATCHER *, void *) { return 0; },
                              [](KESTSHAREMATCHER *, const KESTSHARE *s, void *) { return strcmp(s->szName, "b"); },
                              [](KESTSHAREMATCHER *) { ++finis; }};
    for (KESTSHAREMATCHER *m : {&noMatch, &half}) {
        ResetErr();
        EXPECT_EQ(-1, KESTShareDBEnumInternal(db.p, &list, m, nullptr, nullptr));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTShareDBEnumInternal(db.p, &list, &stop, nullptr, nullptr));
    EXPECT_EQ(1, KESTShareDBEnumInternal(db.p, &list, &onlyB, nullptr, nullptr));
    // One call from stop and one from onlyB.
    EXPECT_EQ(2, finis);
    EXPECT_EQ(std::vector<std::string>{"b"}, Names(list));
    KLIBCSzListFree(list);
    KESTSHARE t{};
    EXPECT_EQ(-1, KESTShareDBEnumTypeMatched(&t, 0));
    EXPECT_EQ(-1, KESTShareDBEnumTypeMatched(nullptr, 1));
}

// Damaged stored values: every reader refuses them, nothing reads past them.
TEST(ShareLookups, DamagedValuesAreRefused)
{
    WriteSmbConf("[a]\n\tpath=/volume1/a\n[pub]\n\tpath=/volume1/pub\n[z]\n\tpath=/volume1/z\n");
    ASSERT_EQ(0, KESTShareDBRebuild());
    KLIBBDB *raw = KLIBCBdbOpen(SZF_SHARE_DB, O_RDWR, 0);
    ASSERT_NE(nullptr, raw);
    char *good = nullptr;
    size_t cbGood = 0;
    // The raw key includes its NUL, so "PUB" is 4 bytes. The value is copied before it is freed,
    // because every damaged variant is made from this good one.
    ASSERT_EQ(0, KLIBCBdbGet(raw, "PUB", 4, &good, &cbGood));
    const std::vector<uint8_t> value(good, good + cbGood);
    KLIBCBdbFree(good);
    // Takes the bytes by value and overwrites four of them, so each variant has a single fault and
    // the good value stays intact.
    auto word = [](std::vector<uint8_t> b, size_t off, uint32_t v) {
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    std::vector<uint8_t> noNul = value;
    noNul.back() = 'x';
    // The first variant stops at 40 bytes, before the words at 44 and 48. Others put a number in a
    // word that no longer fits the value, such as the value's own size, or -4, which as an
    // unsigned word is 4294967292 and could wrap in a sum. noNul ends without the terminator that
    // string reads rely on.
    std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(value.begin(), value.begin() + 40), word(value, 0, 7), word(value, 44, 9999),
        word(value, 48, uint32_t(value.size())), word(value, 4, 51), word(value, 12, 100000), noNul,
        word(value, 28, uint32_t(-4)),
    };
    KLIBCBdbClose(raw);
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        // The raw handle is opened and closed in every round, so the damaged record is in the file
        // before the share layer reads it. Each write replaces the previous variant.
        raw = KLIBCBdbOpen(SZF_SHARE_DB, O_RDWR, 0);
        ASSERT_NE(nullptr, raw);
        ASSERT_EQ(0, KLIBCBdbSet(raw, "PUB", 4, damaged[i].data(), damaged[i].size()));
        KLIBCBdbClose(raw);
        Rec r;
        ResetErr();
        EXPECT_EQ(-1, KESTShareGet("pub", &r.p));
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
        Db db;
        // Opening succeeds because it does not look into the records; the damage surfaces when a
        // record is read. The cursor walks in key order, so A still comes out whole before PUB is
        // refused.
        ASSERT_EQ(0, KESTShareDBOpen(&db.p, SZF_SHARE_DB));
        EXPECT_EQ(0, KESTShareDBCursorGet(db.p, &r.p)); // a
        EXPECT_EQ(-1, KESTShareDBCursorGet(db.p, &r.p)); // PUB
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
        // A damaged record counts as absent here, so 0 from this call does not prove that the key
        // is unused.
        EXPECT_EQ(0, KESTShareDBCheckExists(db.p, "PUB", 3, nullptr, 0));
    }
}

TEST(ShareLookups, WaitsForTheShareLock)
{
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n");
    // The holder lasts until the end of the test, so the lookup cannot get the lock. It must then
    // give up with ERR_LOCK_FAILED instead of reading without it.
    lock_child::Holder writer(70);
    Rec r;
    ResetErr();
    EXPECT_EQ(-1, KESTShareGet("pub", &r.p));
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
}

// Whether this process holds the default store open between lookups.
bool StoreKeptOpen()
{
    for (int fd = 0; fd < 1024; ++fd) {
        char target[256] = {};
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == SZF_SHARE_DB) return true;
    }
    return false;
}

// The store a lookup keeps open for the next one: once kept (its files are
// settled past the clock tick), a change of the store or of smb.conf, also
// within the same second, is what the next lookup, by name or by path, reads.
TEST(ShareLookups, KeptStoreFollowsEveryChange)
{
    auto pathOf = [](const char *name) {
        Rec r;
        return KESTShareGet(name, &r.p) == 0 ? std::string(r.p->szPath) : "<none>";
    };
    auto holderOf = [](const char *path) {
        Rec r;
        return KESTShareGetByAttrStr(path, 1, &r.p) == 0 ? std::string(r.p->szName) : "<none>";
    };
    // Repeats lookups for up to 50 x 20 ms, about one second, until one of them leaves the store
    // open. Each later step asks for this first, since otherwise it would test a fresh open and
    // not a kept handle.
    auto kept = [&] {
        for (int i = 0; i < 50 && !StoreKeptOpen(); ++i) {
            usleep(20 * 1000);
            EXPECT_EQ("<none>", pathOf("nothing"));
            pathOf("pub");
        }
        return StoreKeptOpen();
    };
    WriteSmbConf("[pub]\n\tpath=/volume1/pub\n[docs]\n\tpath=/volume1/docs\n");
    EXPECT_EQ("/volume1/pub", pathOf("pub"));
    ASSERT_TRUE(kept());
    EXPECT_EQ("/volume1/docs", pathOf("DOCS"));
    // Lookups by path through the kept store: each walk starts at the first
    // record, wherever the last one stopped.
    for (const char *p : {"/volume1/pub/a", "/volume1/docs", "/volume1/pub", "/volume1/docs/b/c"})
        EXPECT_EQ(std::string(p).find("pub") != std::string::npos ? "pub" : "docs", holderOf(p)) << p;
    ASSERT_TRUE(StoreKeptOpen());

    // A record stored through another handle.
    {
        Db db;
        ASSERT_EQ(0, KESTShareDBOpen(&db.p, SZF_SHARE_DB));
        Rec r;
        ASSERT_EQ(0, KESTShareDBGet(db.p, "pub", &r.p));
        // A shallow copy: apart from szPath, its text members still belong to r. KESTShareAlloc
        // makes the record that is stored, and t itself is not freed.
        KESTSHARE t = *r.p;
        t.szPath = const_cast<char *>("/volume2/pub");
        Rec changed{KESTShareAlloc(&t)};
        ASSERT_NE(nullptr, changed.p);
        ASSERT_EQ(0, KESTShareDBSet(db.p, "pub", changed.p));
    }
    // The lookup by path comes first after each change, so it has to notice the change itself and
    // cannot profit from a lookup by name that already did. smb.conf still says /volume1/pub here,
    // so the answer must come from the store.
    EXPECT_EQ("pub", holderOf("/volume2/pub/a"));
    EXPECT_EQ("<none>", holderOf("/volume1/pub/a"));
    EXPECT_EQ("/volume2/pub", pathOf("pub"));

    // smb.conf edited: the next lookup rebuilds the store from it.
    ASSERT_TRUE(kept());
    // The path set through the other handle was not dumped to smb.conf, so the rebuild replaces
    // it, and docs disappears with its section.
    WriteSmbConf("[pub]\n\tpath=/volume3/pub\n");
    EXPECT_EQ("pub", holderOf("/volume3/pub/a"));
    EXPECT_EQ("/volume3/pub", pathOf("pub"));
    EXPECT_EQ("<none>", pathOf("docs"));

    // Rebuilt by another process: renamed in under the kept handle.
    ASSERT_TRUE(kept());
    // Written beside the file and renamed over it, so smb.conf changes in one step and also gets a
    // new inode.
    harness::WriteFile(SZF_SMB_CONF ".new", "[pub]\n\tpath=/volume4/pub\n");
    ASSERT_EQ(0, rename(SZF_SMB_CONF ".new", SZF_SMB_CONF));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running the test program's own exit handlers. Its rebuild puts
    // a new file at the store's path while the parent's handle still refers to the old one.
    if (pid == 0) _exit(KESTShareDBRebuild() == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_EQ(0, status);
    EXPECT_EQ("pub", holderOf("/volume4/pub"));
    EXPECT_EQ("/volume4/pub", pathOf("pub"));
}

TEST(ShareSections, NamesTypesAndStatusTexts)
{
    // The name runs from the first [ to the last ], so "x[a]b]" gives "a]b". A missing ] means up
    // to the end, and a line without brackets is taken whole. Size 5 leaves room for four
    // characters and the NUL: "long".
    struct {
        const char *line;
        int size;
        const char *name;
    } names[] = {
        {"[name]", 32, "name"}, {"[name", 32, "name"}, {"x[a]b]", 32, "a]b"}, {"plain", 32, "plain"},
        {"[long name]\n", 5, "long"}, {"[]", 32, ""},
    };
    for (const auto &n : names) {
        // Filled beforehand, so a call that reported success without writing would show, above all
        // for "[]", where the result must be empty.
        char buf[32] = "junk";
        EXPECT_EQ(0, KESTShareParseSectionName(n.line, buf, n.size)) << n.line;
        EXPECT_STREQ(n.name, buf) << n.line;
    }
    char buf[8];
    ResetErr();
    EXPECT_EQ(-1, KESTShareParseSectionName(nullptr, buf, 8));
    EXPECT_EQ(-1, KESTShareParseSectionName("[a]", nullptr, 8));
    EXPECT_EQ(-1, KESTShareParseSectionName("[a]", buf, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());

    // The whole name is compared without regard to case: Home is a list section and homes is a
    // share, printers is one and printer is not.
    struct {
        const char *name;
        int type;
    } types[] = {{"global", 1}, {"GLOBAL", 1}, {"Home", 1}, {"printers", 1}, {"homes", 0}, {"printer", 0}, {nullptr, -1}};
    for (const auto &t : types) EXPECT_EQ(t.type, KESTShareSectionTypeGet(t.name)) << (t.name ? t.name : "NULL");

    // 0x7F0 has its low four bits clear and reads as normal, so the bits from 0x10 to 0x400 do not
    // change the text. 0x3 and 0x7 both read as encrypt, while 0x1 or 0x4 alone is other.
    struct {
        unsigned status;
        const char *text;
    } texts[] = {{0, "normal"}, {0x7F0, "normal"}, {0x3, "encrypt"}, {0x7, "encrypt"}, {0x2, "decrypt"},
                 {0x8, "other"}, {0x1, "other"}, {0x4, "other"}};
    for (const auto &t : texts) {
        char out[16];
        EXPECT_EQ(0, ShareStatusStrGet(t.status, out, sizeof out));
        EXPECT_STREQ(t.text, out) << t.status;
    }
    // Four bytes hold "nor" and the NUL. A short buffer cuts the text and still returns 0, unlike
    // KESTShareDBCheckExists, which treats it as an error.
    char small[4];
    EXPECT_EQ(0, ShareStatusStrGet(0, small, sizeof small));
    EXPECT_STREQ("nor", small);
    EXPECT_EQ(-1, ShareStatusStrGet(0, nullptr, 4));
}

// Without /proc the store is there but cannot be reached through its
// descriptor: a lookup fails with one log line naming that name and the
// errno, and rebuilds nothing (the store file stays the same file).
TEST(ShareLookups, StoreThatCannotBeReachedIsNotRebuilt)
{
    WriteSmbConf("[global]\n\tworkgroup = W\n[pub]\n\tpath=/volume1/pub\n\tvalid users = bob,@staff\n");
    ASSERT_EQ(0, KESTShareDBRebuild());
    const ino_t ino = InodeOf(SZF_SHARE_DB);
    // InodeOf gives 0 for a missing file, so without this check the later comparisons could pass
    // with no store there at all.
    ASSERT_NE(0u, ino);
    // Earlier tests may have logged similar lines, so only those after this count are examined.
    const size_t from = harness::SyslogLines().size();
    // An empty tmpfs over /proc hides the descriptor links without touching the store. This needs
    // root.
    ASSERT_EQ(0, mount("none", "/proc", "tmpfs", 0, nullptr));
    Rec r;
    // The result is kept and checked after /proc is back, so a failed expectation cannot end the
    // test with /proc still covered. MNT_DETACH takes the mount away even if something is still
    // using it.
    const int rc = KESTShareGet("pub", &r.p);
    ASSERT_EQ(0, umount2("/proc", MNT_DETACH));
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(ino, InodeOf(SZF_SHARE_DB));
    const std::vector<std::string> lines = harness::SyslogLines();
    size_t naming = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        // Both parts must stand in the same line; errno 2 is ENOENT, the result of a path that is
        // missing under the empty /proc. Exactly one such line is expected in total.
        naming += lines[i].find("/proc/self/fd/") != std::string::npos && lines[i].find("errno=2/") != std::string::npos;
        EXPECT_EQ(std::string::npos, lines[i].find("rebuild")) << lines[i];
    }
    EXPECT_EQ(1u, naming);
    // With /proc back the same lookup reads the store as it is.
    EXPECT_EQ(0, KESTShareGet("pub", &r.p));
    EXPECT_EQ(ino, InodeOf(SZF_SHARE_DB));
}
