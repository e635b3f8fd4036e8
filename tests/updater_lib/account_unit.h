// The account files of a small unit for the account steps: users (two of them
// "bob" and "jimbob", so that a loose match shows), the groups with the mail
// group and "administrators", the SMB password file, the user settings and
// application privileges, and a name service that reads the files.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../account/group_fixture.h"
#include "../account/user_fixture.h"
#include "harness.h"

namespace acctunit {

inline std::string PasswdLine(const std::string &name, int uid, const std::string &home = "")
{
    return name + ":x:" + std::to_string(uid) + ":100::" + (home.empty() ? "/home/" + name : home) + ":/bin/sh\n";
}

inline std::string ShadowLine(const std::string &name)
{
    return name + ":$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::\n";
}

inline std::string SmbLine(const std::string &name, int uid)
{
    return name + ":" + std::to_string(uid) + ":" + std::string(32, 'X') + ":" + std::string(32, 'X') +
           ":[U          ]:LCT-5F000000:\n";
}

struct Unit {
    // Users beyond root, admin and guest: name and uid.
    std::vector<std::pair<std::string, int>> users = {{"alice", 1026}, {"bob", 1027}, {"jimbob", 1028}};
    std::string smmsp = "smmsp:x:25:bob\n";
    std::string admins = "administrators:x:101:admin\n";
    std::string moreGroups = "staff:x:65536:alice\n";
    std::string desc = "administrators:System default admin group\nstaff:Team\n";
    std::string kestuser; // "" builds the current form: header, mask 0
    std::string apppriv = "admin:\nALICE:KEST.FTP\nBOB:KEST.Brovix:KEST.FTP\nJIMBOB:KEST.FTP\n";
    std::string smbpasswd; // "" builds one line per user
    std::string extraPasswd;
    std::string extraShadow;
};

// Writes the unit; the databases are left to be built from it.
inline void Write(const Unit &u = Unit())
{
    umask(022);
    userfix::Files f;
    f.passwd = "root:x:0:0:root:/root:/bin/ash\n" + PasswdLine("admin", 1024, "/var/services/homes/admin") +
               "guest:x:1025:100:Guest:/nonexist:/bin/sh\n";
    f.shadow = "root:*:10933:0:99999:7:::\n" + ShadowLine("admin") + "guest:*:10933:100000:99999:7:::\n";
    f.kestuser = "#$_@UID__INDEX@_$1500$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                 "admin:0:\n";
    f.smbpasswd = SmbLine("admin", 1024);
    for (const auto &[name, uid] : u.users) {
        f.passwd += PasswdLine(name, uid);
        f.shadow += ShadowLine(name);
        f.kestuser += name + ":0:\n";
        f.smbpasswd += SmbLine(name, uid);
    }
    f.passwd += u.extraPasswd;
    f.shadow += u.extraShadow;
    if (!u.kestuser.empty()) f.kestuser = u.kestuser;
    if (!u.smbpasswd.empty()) f.smbpasswd = u.smbpasswd;
    f.apppriv = u.apppriv;
    groupfix::Files g;
    g.group = "#$_@GID__INDEX@_$65536$\nroot:x:0:root\n" + u.smmsp + "users:x:100:\n" + u.admins + u.moreGroups;
    g.desc = u.desc;
    groupfix::WriteFiles(g, f);
    // apppriv "" means: no file at all.
    if (u.apppriv.empty()) unlink("/etc/kestappprivilege.conf");
    harness::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    harness::WriteFile("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n\tsecurity = user\n"
                                                 "[pub]\n\tpath = /volume1/pub\n\tread list = @administrators\n");
    unlink("/tmp/.db.kestshare.2668");
}

inline mode_t ModeOf(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

} // namespace acctunit
