// A small appliance for the batch user set: account and group files, three
// shares, the FTP chroot list, the VPN privilege file, network-backup files,
// home and preference folders, and a recording "user_set" plug-in.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "holvid_fake.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "kest/group.h"
#include "kest/mresult.h"
#include "kest/share.h"
#include "kest/user.h"

namespace usersetfix {

// Sets up an appliance on the real system paths, runs one batch through KESTUserSet and reads back
// what it left behind. Fixture comes first and rewrites the state shared by the tests; Set then
// turns Items into KESTUSER records and returns a Result. ShareLists, Members, Chroot, Vpn and
// StatOf each look at one place where a user's name or files appear, and the plug-in's log shows
// how the plug-in was called.
inline const char kPluginLog[] = "/tmp/user_set.log";
inline const char kVpnDir[] = "/usr/kest/etc/packages/Veltrane";
inline const char kVpn[] = "/usr/kest/etc/packages/Veltrane/privilege";
inline const char kHomes[] = "/var/services/homes";
inline const char kPref[] = "/usr/kest/etc/preference";

struct Options {
    std::string admins = "admin,alice,bob";
    bool rsyncUser = false;  // a local user "rsync" (uid 1029)
};

// Line("bob", 1027) gives "bob:x:1027:100::/var/services/homes/bob:/bin/sh" and a newline; the
// group is fixed at 100.
inline std::string Line(const char *name, int uid)
{
    return std::string(name) + ":x:" + std::to_string(uid) + ":100::/var/services/homes/" + name + ":/bin/sh\n";
}

inline void Fixture(const Options &o = Options())
{
    // Keeps the 0755 passed to mkdir below intact whatever mask the process started with; the mask
    // is not restored.
    umask(022);
    userfix::Files u;
    u.passwd = "root:x:0:0:root:/root:/bin/ash\n" + Line("admin", 1024) + "guest:x:1025:100:Guest:/nonexist:/bin/sh\n" +
               Line("alice", 1026) + Line("bob", 1027) + Line("carol", 1028) + (o.rsyncUser ? Line("rsync", 1029) : "");
    u.shadow = "root:*:10933:0:99999:7:::\nadmin:$1$abcdefgh$xxxxxxxxxxxxxxxxxxxxxx:10933:0:99999:7:::\n"
               "guest:*:10933:100000:99999:7:::\n";
    for (const char *n : {"alice", "bob", "carol"})
        u.shadow += std::string(n) + ":$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::\n";
    if (o.rsyncUser) u.shadow += "rsync:$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::\n";
    u.kestuser = "#$_@UID__INDEX@_$1500$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                 "admin:0:\nalice:0:alice@example.com\nbob:0:bob@example.com\ncarol:0:\n";
    // Differs from the account "bob" in case alone, so it matches only where names are compared
    // without regard to case. "Bob" in the docs write list does the same for shares.
    u.apppriv = "BOB:KEST.App\n";
    groupfix::Files g;
    g.group = "#$_@GID__INDEX@_$65540$\nroot:x:0:root\nsmmsp:x:25:bob\nusers:x:100:\nadministrators:x:101:" + o.admins +
              "\nstaff:x:65536:alice,bob\n";
    g.desc = "staff:Team\n";
    groupfix::WriteFiles(g, u);
    // Clears the store of an earlier test, so the rebuild below has no old one to start from.
    unlink(SZF_SHARE_DB);
    // Bob is named in a different list of each share: denied in pub, writing in docs, reading in
    // media, where @staff covers him too. Carol appears only in pub.
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n"
                                     "[pub]\n\tpath = /volume1/pub\n\tguest ok = no\n\twriteable = yes\n\tcomment = public\n\tinvalid users = bob,carol\n"
                                     "[docs]\n\tpath = /volume1/docs\n\tguest ok = no\n\twriteable = yes\n\twrite list = alice,Bob\n"
                                     "[media]\n\tpath = /volume1/media\n\tguest ok = no\n\twriteable = yes\n\tread list = @staff,bob\n");
    KESTShareDBRebuild();  // the store of a running unit, read while bob exists
    harness::WriteFile(SZF_FTP_CHROOT, "bob\ncarol\n");
    mkdir("/usr/kest/etc/packages", 0755);
    mkdir(kVpnDir, 0755);
    // Alice has no line here, so a user without a VPN entry is covered as well.
    harness::WriteFile(kVpn, "bob=\"1\"\ncarol=\"0\"\n");
    harness::WriteFile(std::string(kVpnDir) + "/kestvpn.conf", "privilege_enable=\"no\"\n");
    harness::WriteFile("/etc/kestinfo.conf", "userHomeEnable=\"yes\"\n");
    harness::WriteFile("/etc.defaults/kestinfo.conf", "netbkp=\"yes\"\n");
    harness::WriteFile("/etc/rsyncd.conf", "uid = root\nauth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    harness::WriteFile("/etc/rsyncd.secrets", "root:rootsecret\n", 0640, 0, 25);
    for (const char *s : {"S84rsyncd.sh", "S85kestnetbkpd.sh", "S95sshd.sh"}) harness::InstallRcScript(s, 0);
    (void)!std::system("rm -rf /var/services/homes /usr/kest/etc/preference && "
                       "mkdir -p /var/services/homes /usr/kest/etc/preference");
    for (const char *n : {"bob", "carol"}) {
        const std::string home = std::string(kHomes) + "/" + n;
        mkdir(home.c_str(), 0755);
        // The ids must stay equal to the uids given to Line above. Each file's text is its user's
        // name, so it can still be recognised after a folder is renamed.
        chown(home.c_str(), std::string(n) == "bob" ? 1027 : 1028, 100);
        harness::WriteFile(home + "/file", n);
        mkdir((std::string(kPref) + "/" + n).c_str(), 0755);
        harness::WriteFile(std::string(kPref) + "/" + n + "/pref", n);
    }
    // The version query is answered before the echo and leaves no log line. Other calls append one
    // line that holds the item count but only the first item's values, so later items of a batch
    // do not show.
    harness::WriteFile("/usr/libexec/user_set/rec",
                       "#!/bin/sh\n"
                       "if [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n"
                       "echo \"$1 n=$NITEMS $ORIGIN_USER_NAME_1>$USER_NAME_1 uid=$UID_1 op=$USER_OP_RESULT_1 "
                       "exp=$EXPIRE_STATE_1 r=$RESULT\" >> " + std::string(kPluginLog) + "\n",
                       0755);
    // Comes last, so calls made during the setup leave no trace in the log a test reads.
    unlink(kPluginLog);
}

// The old pointer is borrowed and must stay valid until Set returns. In brace initialisation mail
// comes before passwd, unlike the argument order of KESTUserAlloc.
struct Item {
    const char *old;
    std::string name;
    uint32_t uid = UINT32_MAX;
    int32_t expire = -1;
    int32_t disabled = 0;
    std::string mail = "";
    std::string passwd = "secret";
};

struct Result {
    int r;
    std::vector<unsigned> codes;
    std::vector<uint32_t> uids;
    unsigned err;
};

inline Result Set(const std::vector<Item> &items)
{
    std::vector<KESTUSER *> users;
    std::vector<const char *> olds;
    for (const Item &it : items) {
        KESTUSER *u = nullptr;
        KESTUserAlloc(&u, it.name.c_str(), it.passwd.c_str(), it.uid, UINT32_MAX, "", nullptr, "/bin/sh", it.expire,
                      it.disabled, it.mail.c_str());
        users.push_back(u);
        olds.push_back(it.old);
    }
    KLIBMRESULT *mr = KLIBCMResultAlloc();
    Result res;
    // The arrays are parallel: olds[i] belongs to users[i]. The call gets the address of mr and
    // could change it, hence the null check before the codes are read.
    res.r = KESTUserSet(olds.data(), users.data(), int(items.size()), &mr);
    // Read at once, before the freeing calls below could change the error record.
    res.err = KLIBCErrGet();
    for (unsigned i = 0; mr != nullptr && i < mr->nItems; ++i) res.codes.push_back(mr->coreError[i]);
    for (KESTUSER *u : users) {
        // Taken from the record after the call, so it shows the uid the call left there, not the
        // one asked for; it must precede the free.
        res.uids.push_back(u->uid);
        KESTUserFree(u);
    }
    KLIBCMResultFree(mr);
    return res;
}

// Joins deny, read-write and read-only lists with "|". A share with three empty lists gives "||",
// while a failed lookup gives "".
inline std::string ShareLists(const char *name)
{
    KESTSHARE *p = nullptr;
    std::string out;
    if (KESTShareGet(name, &p) == 0 && p != nullptr)
        out = std::string(p->szDenyList) + "|" + p->szRWList + "|" + p->szROList;
    KESTShareFree(p);
    return out;
}

// Names are joined by commas without spaces. A failed lookup and a group without members both give
// "".
inline std::string Members(const char *group)
{
    KLIBSZLIST *l = KLIBCSzListAlloc(512);
    std::string out;
    if (KESTGroupListMember(group, &l) == 0)
        for (int i = 0; i < l->nItem; ++i) out += std::string(i ? "," : "") + KLIBCSzListGet(l, i);
    KLIBCSzListFree(l);
    return out;
}

inline std::string Chroot()
{
    KLIBSZLIST *l = KLIBCSzListAlloc(512);
    std::string out;
    if (KESTFTPEnumChrootUser(&l) >= 0)
        for (int i = 0; i < l->nItem; ++i) out += std::string(i ? "," : "") + KLIBCSzListGet(l, i);
    KLIBCSzListFree(l);
    return out;
}

// "-" stands for any result of 0 or less, which keeps a missing key apart from the value "0".
inline std::string Vpn(const char *key)
{
    char v[32] = "";
    return KLIBCFileGetKeyValue(kVpn, key, v, sizeof v, 0) > 0 ? v : "-";
}

// Looks at a symbolic link itself, not its target. An inode of 0 marks a path that could not be
// read.
inline struct stat StatOf(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

// holvid as the user set signals it: signal 47, waited for up to 20 s.
struct Holvid : harness::Holvid {
    Holvid() : harness::Holvid({47}, "holvid", 20000) {}
};

} // namespace usersetfix
