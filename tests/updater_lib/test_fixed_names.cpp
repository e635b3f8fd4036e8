// A FIFO or a link at a file a step reads or rewrites by its fixed name: the
// step answers at once with its failure value and a log line, and nothing
// changes, neither the entry at the name nor what a link points at.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "call_within.h"
#include "harness.h"
#include "kest/share.h"
#include "kest/updt_account.h"
#include "kest/updt_backup.h"
#include "kest/updt_crypt.h"
#include "kest/updt_php.h"
#include "kest/updt_security.h"
#include "kest/updt_system.h"
#include "kest/updt_time.h"
#include "step_logged.h"
#include "step_twice.h"

namespace {

struct Row {
    const char *step;
    int (*fn)(void);
    const char *path;    // the fixed name
    const char *content; // what a link there points at: a file the step would change
    int failure;         // the step's result when it cannot use the file
    const char *log;     // its log line (a '*' at the end matches any rest)
    std::set<std::string> mayDiffer = {}; // what the step's failure path itself writes
    bool fifoLogged = true; // false: a FIFO is "not a regular file" to the step, silently
    void (*setup)() = nullptr; // what the step needs to come to the file
};

void PhotoShare()
{
    std::system("mkdir -p /volume1/photo /var/services /var/spool");
    unlink(UPDT_PHOTO_LINK);
    symlink("/volume1/photo", UPDT_PHOTO_LINK);
}

// "administrators" at its own id, so that the step comes to its description.
void AdminGroupAt101()
{
    const std::string group = harness::ReadFile("/etc/group");
    if (group.find("\nadministrators:") == std::string::npos)
        harness::WriteFile("/etc/group", group + "administrators:x:101:admin\n");
    if (!harness::Exists("/etc/kestappprivilege.conf")) harness::WriteFile("/etc/kestappprivilege.conf", "");
}

const std::string kTarget = "/etc/fixed.target";

std::vector<Row> Rows()
{
    return {
        {"UpdateRsyncdSecrets", UpdateRsyncdSecrets, "/etc/rsyncd.secrets", "auth:netbkp|c2VjcmV0\nu2|plain\n", -1,
         "fail to open [/etc/rsyncd.secrets]! errno=*"},
        {"UpdateAddRsyncCharSetInfo", UpdateAddRsyncCharSetInfo, "/etc/rsyncd.conf", "uid = root\n[NetBackup]\n", -1,
         "Failed to open /etc/rsyncd.conf (*"},
        {"UpdateNetBkp", UpdateNetBkp, "/etc/rsyncd.secrets", "auth:netbkp|c2VjcmV0\n", 0,
         "Open rsyncd.secrets Fail!!! "},
        {"RemoveBrovixPriv", RemoveBrovixPriv, "/etc/kestappprivilege.conf", "bob:11:\n", -1,
         "Failed to open /etc/kestappprivilege.conf (*"},
        {"UpdateKestUserAppPrivilegeInit (privileges)", UpdateKestUserAppPrivilegeInit, "/etc/kestappprivilege.conf",
         "admin:11:\n", -1, "Failed to open /etc/kestappprivilege.conf (*"},
        {"UpdateKestUserAppPrivilegeInit (users)", UpdateKestUserAppPrivilegeInit, "/etc/kestuser.conf",
         "bob:3:\n", -1, "Failed to open /etc/kestuser.conf (*"},
        {"UpdateUserConfInit", UpdateUserConfInit, "/etc/kestuser.conf", "bob:3:\n", -1, "get user uid failed. errno=*"},
        {"UpdatePasswdUserHomePathSet", UpdatePasswdUserHomePathSet, "/etc/passwd",
         "root:x:0:0:root:/root:/bin/sh\nbob:x:1026:100::/var/services/homes/bob:/bin/sh\n", -1,
         "open passwd tmpfile failed. errno:*"},
        {"UpdateSmbpasswdRemoveSystemUsers", UpdateSmbpasswdRemoveSystemUsers, "/usr/kest/etc/private/smbpasswd",
         "root:0:XXXX:YYYY:[U ]:LCT-00000000:\nbob:1026:XXXX:YYYY:[U ]:LCT-00000000:\n", -1,
         "Failed to open /usr/kest/etc/private/smbpasswd (*"},
        {"UpdateRemoveShadowWorldRead (shadow)", UpdateRemoveShadowWorldRead, "/etc/shadow", "root:*:1:0:99999:7:::\n",
         -1, "Failed to open /etc/shadow (*"},
        {"UpdateRemoveShadowWorldRead (smbpasswd)", UpdateRemoveShadowWorldRead, "/usr/kest/etc/private/smbpasswd",
         "bob:1026:XXXX:YYYY:[U ]:LCT-00000000:\n", -1, "Failed to open /usr/kest/etc/private/smbpasswd (*"},
        {"UpdateForceEnablePdoPgsql", UpdateForceEnablePdoPgsql, UPDT_PHP_EXTENSION_INI, ";extension = pdo_pgsql.so\n",
         -1, "open " UPDT_PHP_EXTENSION_INI " failed (*"},
        {"UpdatePHPUserSettingDisplayErrors", UpdatePHPUserSettingDisplayErrors, UPDT_PHP_USER_SETTING,
         "display_errors = On", -1, "Failed to open " UPDT_PHP_USER_SETTING " (*"},
        {"UpdateAddRunTelnetInKestinfo", UpdateAddRunTelnetInKestinfo, UPDT_INETD_CONF,
         "#telnet\tstream tcp nowait root /usr/sbin/telnetd telnetd\n", -1, "Failed to open " UPDT_INETD_CONF " (*",
         {"/etc/kestinfo.conf", "/tmp/lock"}},
        {"UpdateConvertFTPWriteOnly", UpdateConvertFTPWriteOnly, SZF_SMB_CONF, "[a]\nftp write only = yes\n", -1,
         "Failed to open " SZF_SMB_CONF " (*"},
        {"UpdateSNMPConfigforIPv6", UpdateSNMPConfigforIPv6, UPDT_SNMPD_CONF, "rocommunity public\n", -1,
         "Failed to open " UPDT_SNMPD_CONF " (*"},
        {"UpdateSNMPLocalCommunity", UpdateSNMPLocalCommunity, UPDT_SNMPD_CONF, "rocommunity public\n", -1,
         "Failed to open " UPDT_SNMPD_CONF " (*"},
        {"UpdateCrondConf", UpdateCrondConf, "/etc/crontab", "0 1 * * * root vacuumdb -a\n", -1,
         "Failed to remove vacuumdb from crontab."},
        {"UpdateNtpConf", UpdateNtpConf, "/etc/ntp.conf", "server a\nserver b prefer\nlogfile /x\n", 0,
         "Failed to get server line in /etc/ntp.conf.*", {}, false},
        // The name service opens the account files blocking and follows a
        // link: they are checked before the first lookup, so nothing is
        // appended to one file while another cannot be looked up.
        {"UpdateCreatePostrelUsers (groups)", UpdateCreatePostrelUsers, "/etc/group", "root:x:0:\nusers:x:100:\n", -1,
         "Failed to open /etc/group (*"},
        {"UpdateCreatePostrelUsers (users)", UpdateCreatePostrelUsers, "/etc/passwd",
         "root:x:0:0:root:/root:/bin/sh\n", -1, "Failed to open /etc/passwd (*"},
        {"UpdateAddAdminGroup", UpdateAddAdminGroup, "/etc/group", "root:x:0:\nusers:x:100:\n", -1,
         "Failed to open /etc/group (*"},
        {"UpdateGenerateNewThumbnails", UpdateGenerateNewThumbnails, UPDT_FLV_QUEUE, "R:/volume1/photo/old\n", -1,
         "Failed to open " UPDT_FLV_QUEUE " (*", {UPDT_THUMB_QUEUE}, true, PhotoShare},
        {"UpdateAddAdminGroup", UpdateAddAdminGroup, "/etc/group_desc", "staff:Team\n", -1,
         "Failed to KLIBCFileAddLine in to /etc/group_desc. *", {}, true, AdminGroupAt101},
    };
}

// The entries of the folders the steps write, by lstat, with the bytes of
// files as they are (the full snapshot decodes record stores: too slow for a
// table this long).
using Light = std::map<std::string, std::string>;
void LightAdd(Light &snap, const std::string &path, int depth)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || steptwice::detail::Ignored(path) || steptwice::detail::ProjectFolder(st)) return;
    char head[64];
    std::snprintf(head, sizeof head, "%o %u:%u ", unsigned(st.st_mode), unsigned(st.st_uid), unsigned(st.st_gid));
    std::string &n = snap[path] = head;
    if (S_ISREG(st.st_mode)) {
        n += harness::ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        ssize_t len = readlink(path.c_str(), buf, sizeof buf);
        n.append(buf, len > 0 ? size_t(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
            closedir(d);
            if (depth > 0)
                for (const auto &name : names) LightAdd(snap, path + "/" + name, depth - 1);
        }
    }
}
Light LightSnap()
{
    Light snap;
    // The files directly in /etc (the host's folders below are no step's).
    LightAdd(snap, "/etc", 1);
    for (const char *root : {"/usr/kest/etc", "/tmp", "/var/spool"}) LightAdd(snap, root, 8);
    return snap;
}
std::string LightDiff(const Light &a, const Light &b, const std::set<std::string> &skip)
{
    std::string out;
    for (const auto &[path, node] : a) {
        if (skip.count(path)) continue;
        auto it = b.find(path);
        if (it == b.end()) out += "gone: " + path + "\n";
        else if (it->second != node) out += "changed: " + path + "\n";
    }
    for (const auto &[path, node] : b)
        if (!skip.count(path) && !a.count(path)) out += "new: " + path + "\n";
    return out;
}

struct Planted {
    const char *what;
    bool link;
};

}  // namespace

TEST(FixedNames, StepsRefuseFifosAndLinks)
{
    harness::WriteFile("/etc/kestinfo.conf", "runsnmpd=\"yes\"\nrunftp=\"yes\"\n");
    for (const Row &r : Rows()) {
        for (const Planted p : {Planted{"a FIFO", false}, Planted{"a link", true}}) {
            SCOPED_TRACE(std::string(r.step) + ", " + p.what + " at " + r.path);
            const std::string path = r.path;
            // What is there now goes aside for the row and comes back after it.
            struct stat old{};
            const bool had = lstat(path.c_str(), &old) == 0;
            const std::string saved = had ? harness::ReadFile(path) : "";
            unlink(path.c_str());
            std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str());
            if (r.setup != nullptr) r.setup();
            if (p.link) {
                harness::WriteFile(kTarget, r.content, 0644);
                ASSERT_EQ(symlink(kTarget.c_str(), path.c_str()), 0);
            } else {
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            }
            const size_t logFrom = harness::SyslogLines().size();
            const Light before = LightSnap();

            auto rc = harness::CallWithin(20, [&] { return r.fn(); });

            ASSERT_TRUE(rc.has_value()) << "the step blocked";
            EXPECT_EQ(*rc, r.failure);
            if (p.link || r.fifoLogged) {
                EXPECT_TRUE(steptwice::StepLogged(r.log, logFrom)) << r.log;
            }
            const std::string changed = LightDiff(before, LightSnap(), r.mayDiffer);
            EXPECT_EQ(changed, "");
            struct stat st{};
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), p.link);
            EXPECT_EQ(S_ISFIFO(st.st_mode), !p.link);
            if (p.link) {
                EXPECT_EQ(harness::ReadFile(kTarget), r.content);
                ASSERT_EQ(stat(kTarget.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }

            unlink(path.c_str());
            unlink(kTarget.c_str());
            for (const std::string &other : r.mayDiffer)
                if (other.rfind("/var/spool/", 0) == 0) unlink(other.c_str());
            if (had) harness::WriteFile(path, saved, old.st_mode & 07777, old.st_uid, old.st_gid);
        }
    }
}
