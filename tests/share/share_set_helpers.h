// The share writer's test equipment: a recording plug-in, records, the
// stored state as KESTShareGet and testparm see it, and the share's key.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../sdk/core/src/bdb_internal.h"
#include "harness.h"
#include "kest/conf.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/index.h"
#include "kest/nfs.h"
#include "kest/plat_bios.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "share_check.h"
#include "share_enc_fakes.h"
#include "share_helpers.h"
#include "share_volume_fixture.h"

namespace sharetest {

inline const char kPluginLog[] = "/tmp/share_set.log";

// smb.conf with [global] only, and a recording share_set plug-in.
inline void Writer()
{
    Volumes();
    umask(022);
    harness::WriteFile("/etc/kestinfo.conf", "");
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    harness::WriteFile("/usr/libexec/share_set/rec",
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
                       "echo \"$1 $ORIGIN_SHARE_NAME:$ORIGIN_SHARE_PATH>$SHARE_NAME:$SHARE_PATH:$SHARE_STATUS "
                       "r=$RESULT\" >> " + std::string(kPluginLog) + "\n",
                       0755);
}

// Every share kept in the share map (the device says so), and file indexing
// with a sqlite3 that appends a line to the database it makes; `defaults`
// adds capabilities.
inline void MapAndIndex(const std::string &defaults = "")
{
    Writer();
    harness::WriteFile(KPLAT_BIOS_DEVICE, "");
    harness::WriteFile(KPLAT_BIOS_DEVICE ".biossim", "0x40044b29=1\n");
    KESTNFSExportMapCacheReset();
    harness::WriteFile(SZF_DEF_KESTINFO, "supportfileindex=\"yes\"\n" + defaults);
    harness::WriteFile("/usr/kest/etc.defaults/fileindex.sql", "CREATE TABLE files(path TEXT);\n");
    harness::InstallFake("/usr/kest/bin/sqlite3", {0, "", "", "echo made >> \"$1\""});
    KESTIndexSupportCacheReset();
}

// "path|display name" of a map section; "" when there is none.
inline std::string MapSection(const char *name)
{
    KLIBSZHASH *h = KLIBCSzHashAlloc(1024);
    std::string out;
    if (KLIBCFileGetSection(SZF_SHARE_MAP, name, &h) > 0) {
        const char *p = KLIBCSzHashGetValue(h, "path"), *d = KLIBCSzHashGetValue(h, "display name");
        out = std::string(p != nullptr ? p : "") + "|" + (d != nullptr ? d : "");
    }
    KLIBCSzHashFree(h);
    return out;
}

struct ShareRec {
    KESTSHARE *p = nullptr;
    ShareRec(const char *name, const char *path, uint32_t status = 0, const char *comment = "")
    {
        KESTSHARE t{};
        t.szName = const_cast<char *>(name);
        t.szPath = const_cast<char *>(path);
        t.szComment = const_cast<char *>(comment);
        t.szDenyList = t.szRWList = t.szROList = const_cast<char *>("");
        t.fType = KEST_SHARE_FTYPE_RW;
        t.fBrowseable = 1;
        t.status = status;
        t.lenEncKey = 32;
        p = KESTShareAlloc(&t);
    }
    explicit ShareRec(KESTSHARE *q) : p(q) {}
    ~ShareRec() { KESTShareFree(p); }
    ShareRec(const ShareRec &) = delete;
    ShareRec &operator=(const ShareRec &) = delete;
};

inline int Create(const char *name, const char *path, uint32_t status = 0)
{
    ShareRec r(name, path, status);
    return KESTShareSet(nullptr, r.p, nullptr);
}

inline int Change(const char *oldName, const char *name, const char *path, uint32_t status = 0,
           const KESTCOPYOPT *pOpt = nullptr)
{
    ShareRec r(name, path, status);
    return KESTShareSet(oldName, r.p, pOpt);
}

inline bool Mounted(const std::string &path)
{
    const std::string mounts = harness::ReadFile("/proc/self/mounts");
    return mounts.find(" " + path + " ") != std::string::npos;
}

// The share's key stored through the library, as the user's pass phrase.
inline void StoreKey(const char *name)
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "%s", name);
    std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
    c.keyKind = KEST_SHARE_KEY_PLAIN;
    c.lenEncKey = 32;
    ASSERT_EQ(KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c), 0);
}

inline std::string Body(const std::string &digest)
{
    return digest.substr(digest.find('\n') + 1);
}

// The share records of the store file as db_dump185 reads them, unpacked:
// "name|path|status" lines in key order (reserved sections left out).
inline std::string DumpedShares()
{
    std::string out;
    for (auto &[key, stored] : DbDumpRecords(SZF_SHARE_DB)) {
        // Values are stored scrambled; the scrambler is its own inverse.
        DBT in = {stored.data(), stored.size()};
        std::string value(stored.size(), '\0');
        size_t cb = value.size();
        KESTSHARE *s = nullptr;
        if (KLIBCBdbDbtEncode(&in, reinterpret_cast<uint8_t *>(value.data()), &cb) == 0 &&
            KESTShareDBUnPack(value.data(), cb, &s) == 0 && s != nullptr) {
            char st[16];
            std::snprintf(st, sizeof st, "%x", s->status);
            out += std::string(s->szName) + "|" + s->szPath + "|" + st + "\n";
        }
        KESTShareFree(s);
    }
    return out;
}

// An encrypted share's lower folder; "" when it cannot be told.
inline std::string LowerOf(const char *name, KESTSHARE *pShare)
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "%s", name);
    c.pShare = pShare;
    return KESTShareEncryptionPathGet(&c) == 0 ? std::string(c.szEncPath) : std::string();
}

// What must hold after every change, passed or failed, for the one share
// `name` whose data is `tree` (Body of a digest): the store file and
// KESTShareGet agree; smb.conf lists exactly the stored shares unless
// `confStale` (a failed dump); the record's folder (an encrypted share's
// lower folder) holds the tree; an encrypted share is mounted exactly when
// status & 3 is 2; a plain share has no lower folder; no share with 0x8;
// nothing in the staging folders and no "_bkp" folder but `backup`.
inline void Consistent(const char *name, const std::string &tree, bool confStale = false,
                       const std::string &backup = "")
{
    SCOPED_TRACE(std::string("consistency of ") + name);
    KESTSHARE *p = nullptr;
    ASSERT_EQ(KESTShareGet(name, &p), 0) << std::hex << KLIBCErrGet();
    const std::string stored = StoredShare(name);
    EXPECT_EQ(DumpedShares(), stored + "\n");
    EXPECT_EQ(p->status & KEST_SHARE_ST_FORBIDDEN, 0u);
    if (!confStale) {
        EXPECT_EQ(TestparmShares(), "[" + std::string(p->szName) + "] " + p->szPath + "\n");
    }
    const std::string lower = LowerOf(p->szName, p);
    if (p->status & KEST_SHARE_ST_ENCRYPTED) {
        EXPECT_EQ(Body(Digest(lower)), tree) << lower;
        EXPECT_EQ(Mounted(p->szPath), (p->status & 3) == KEST_SHARE_ST_ENCRYPTED);
        if ((p->status & 3) == KEST_SHARE_ST_ENCRYPTED) {
            EXPECT_EQ(Body(Digest(p->szPath)), tree);
        }
    } else {
        EXPECT_EQ(Body(Digest(p->szPath)), tree) << p->szPath;
        EXPECT_FALSE(Mounted(p->szPath));
        EXPECT_FALSE(harness::Exists(lower)) << lower;
    }
    for (const char *vol : {"/volume1", "/volume2"}) {
        for (const std::string &n : DirNames(std::string(vol) + "/@tmp")) {
            EXPECT_EQ(std::string(vol) + "/@tmp/" + n, backup);
        }
        for (const std::string &n : DirNames(vol)) {
            if (n.find("_bkp") != std::string::npos) {
                EXPECT_EQ(std::string(vol) + "/" + n, backup);
            }
        }
    }
    KESTShareFree(p);
}

// A folder bound read-only onto itself until the end of the test.
inline void ReadOnlyBind(const std::string &dir)
{
    MakeDir(dir);
    ASSERT_EQ(mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0) << dir;
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << dir;
}

// A share_set plug-in that fails both phases, after noting them.
inline void FailingPlugin()
{
    harness::WriteFile("/usr/libexec/share_set/rec",
                       "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\necho \"$1\" >> " +
                           std::string(kPluginLog) + "\nexit 1\n",
                       0755);
    unlink(kPluginLog);
}

} // namespace sharetest
