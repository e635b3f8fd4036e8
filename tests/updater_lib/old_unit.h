// The configuration of a unit of an old build, as the steps find it before an
// upgrade: MakeOldUnit() writes all of it; the whole walk runs over it.
//
// How a step group adds its files: fill in your own function below (one per
// group, each standing apart so that groups merge apart) with the files your
// steps read and change, in the form an old build left them, as small as
// still shows what each step does (a user's value that must survive, a value
// to convert). Write with harness::WriteFile (mode and owner given where they
// matter). Do not rewrite a file another group writes: add your keys to the
// shared /etc/kestinfo.conf with AddInfo(). Tests of one group may call its
// function alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "backup_unit.h"
#include "harness.h"

namespace oldunit {

// Appends key="value" to the old /etc/kestinfo.conf.
inline void AddInfo(const std::string &key, const std::string &value)
{
    harness::WriteFile("/etc/kestinfo.conf", harness::ReadFile("/etc/kestinfo.conf") + key + "=\"" + value + "\"\n");
}

// Appends key="value" to the factory /etc.defaults/kestinfo.conf.
inline void AddDefault(const std::string &key, const std::string &value)
{
    harness::WriteFile("/etc.defaults/kestinfo.conf",
                       harness::ReadFile("/etc.defaults/kestinfo.conf") + key + "=\"" + value + "\"\n");
}

// Appends lines to the old /etc/crontab.
inline void AddCrontab(const std::string &lines)
{
    harness::WriteFile("/etc/crontab", harness::ReadFile("/etc/crontab") + lines);
}

// PHP settings: the old php.ini with the user's directory limit and exec
// folder (no user settings file yet), extensions as an old build left them.
inline void Php()
{
    harness::WriteFile("/usr/kest/etc/php.ini",
                       "[PHP]\nopen_basedir = /var/services/web:/tmp\nsafe_mode_exec_dir = /usr/local/bin\n");
    harness::WriteFile("/usr/kest/etc/php/extension.ini",
                       ";extension = pdo_pgsql.so\n;extension = mbstring.so\n;extension = curl.so\n"
                       "extension = ZendGuardLoader.so\nextension = intl.so\n");
    AddInfo("phpregisterglobal", "yes");
    AddInfo("php_cache_enabled", "no");
}

// Accounts, user settings and privileges: users with their homes under
// /home, one on the placeholder uid 1022, no mail-server accounts, the mail
// group without admin, no "administrators", world-readable password files
// with system accounts in smbpasswd, settings with masks (no uid index), and
// an empty privilege file.
inline void Accounts()
{
    auto user = [](const std::string &name, int uid) {
        return name + ":x:" + std::to_string(uid) + ":100::/home/" + name + ":/bin/sh\n";
    };
    const std::string hash = ":$1$12345678$yyyyyyyyyyyyyyyyyyyyyy:10933:0:99999:7:::\n";
    const std::string smb = ":" + std::string(32, 'X') + ":" + std::string(32, 'X') + ":[U          ]:LCT-5F000000:\n";
    harness::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/ash\n" + user("admin", 1024) +
                                          "guest:x:1025:100:Guest:/nonexist:/bin/sh\n" + user("alice", 1026) +
                                          user("bob", 1027) + user("olduser", 1022));
    harness::WriteFile("/etc/shadow", "root:*:10933:0:99999:7:::\nadmin" + hash + "guest" + hash + "alice" + hash +
                                          "bob" + hash + "olduser" + hash,
                       0644);
    harness::WriteFile("/usr/kest/etc/private/smbpasswd",
                       "root:0" + smb + "admin:1024" + smb + "alice:1026" + smb + "bob:1027" + smb, 0644);
    harness::WriteFile("/etc/group", "root:x:0:root\nsmmsp:x:25:bob\nusers:x:100:\nstaff:x:65536:alice,bob\n");
    harness::WriteFile("/etc/group_desc", "staff:Team\n");
    harness::WriteFile("/etc/kestuser.conf", "admin:11:\nalice:3:alice@example.com\n");
    harness::WriteFile("/etc/mail", "bob=bob@example.com\n");
    harness::WriteFile("/etc/kestappprivilege.conf", "");
    harness::WriteFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    if (!harness::Exists("/usr/kest/etc/smb.conf"))
        harness::WriteFile("/usr/kest/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n\tsecurity = user\n");
}

// Network, domain, migration table and time: the user's MTU and DNS server in
// their old keys, NTP on through the oldest key with the user's own server and
// the ntpdate schedule, ntp.conf with a drift file and a fudge line, no DDNS
// heartbeat key, a bridge on eth0 from a wireless model, the zone in use, and
// two event logs (the unit never moved: no /.old_patch_info).
inline void Network()
{
    AddInfo("MTUValue", "9000");
    AddInfo("domain_dns", "192.168.1.53");
    AddInfo("run_ntpdate", "yes");
    AddInfo("ntpdate_server", "10.0.0.1");
    AddInfo("timezone", "Asia/Taipei");
    AddDefault("maxlanport", "2");
    AddDefault("supportdomain", "no");
    AddDefault("support_pci_wifi", "no");
    AddCrontab("0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b 10.0.0.1\n");
    harness::WriteFile("/etc/ntp.conf", "driftfile /var/lib/ntp/drift\nserver 10.0.0.1\n"
                                        "fudge 127.127.1.0 stratum 10\nrestrict 127.0.0.1\n");
    harness::WriteFile("/etc/ddns.conf", "service=\"dyndns\"\nhostname=\"oldnas.example.org\"\n");
    harness::WriteFile("/etc/sysconfig/network-scripts/ifcfg-eth0",
                       "DEVICE=eth0\nBOOTPROTO=dhcp\nONBOOT=yes\nBRIDGE=br0\n");
    harness::WriteFile("/etc/sysconfig/network-scripts/ifcfg-br0", "DEVICE=br0\nTYPE=Bridge\n");
    harness::WriteFile("/usr/kest/etc/pci-wireless.info", "wlan0\n");
    const std::string zones = "/usr/share/zoneinfo/Timezone/";
    harness::WriteFile(zones + "Asia/Taipei", harness::ReadFile("/usr/share/zoneinfo/Asia/Taipei"));
    harness::WriteFile(zones + "tzlist", "Asia/Taipei=CST-8\n");
    const std::string events = harness::SourceDir() + "/tests/data/eventlog/";
    harness::WriteFile("/var/log/kestsys.log", harness::ReadFile(events + "golden.log"), 0600);
    harness::WriteFile("/var/log/kestconn.log", harness::ReadFile(events + "wrapped.log"), 0600);
}

// The appliance's busybox, whose find and sed applets the web steps run: here
// the host's own find and sed, so the files really change.
inline void BusyboxShim()
{
    harness::FakeAnswer a;
    a.script = "a=$1; shift; case $a in find|sed) \"$a\" \"$@\" || exit 1;; *) exit 1;; esac";
    harness::InstallFake("/bin/busybox", a);
}

// An old deny list of 8-byte records {time in this machine's order, IPv4 address}.
inline std::string OldDenyRecords(const std::vector<std::pair<uint32_t, std::array<unsigned char, 4>>> &recs)
{
    std::string out;
    for (const auto &[time, addr] : recs) {
        char b[8];
        std::memcpy(b, &time, 4);
        std::memcpy(b + 4, addr.data(), 4);
        out.append(b, sizeof b);
    }
    return out;
}

// Web server, ports, router, firewall, auto-block, SNMP, FTP and telnet: the
// PPPoE rules under their old name naming the old port ids, customised ports
// (Cam Warden's extra port off), an unconverted login-failure list and deny
// list (three blocked addresses), hosts blocked through hosts.deny (an FTP
// host in octal, an SSH host, and a mask that no address list can hold) with
// the old FTP auto-deny switch on, a telnet line switched off in inetd.conf,
// a user's SNMP community, a wide FTP passive range, a write-only FTP share,
// the CA certificate in its old place and an alternate-port site.
inline void WebAndFirewall()
{
    BusyboxShim();
    harness::WriteFile("/etc/firewall/pppoe.conf",
                       "[GLOBAL]\nenable=yes\n[RULE001]\nports=SYS:bro_vix_extra,cam_warden_extra\naction=allow\n");
    harness::WriteFile("/etc/firewall/eth0.conf", "[GLOBAL]\nenable=yes\n[RULE001]\nports=SYS:ftp\naction=allow\n");
    AddInfo("runHTTPS", "yes");
    AddInfo("customizedbrovix", "yes");
    AddInfo("cqb_httpport", "8080");
    AddInfo("cqw_enable", "no");
    AddInfo("ftplowport", "55536");
    AddInfo("ftphighport", "56000");
    AddInfo("runsnmpd", "yes");
    AddInfo("telnet", "yes");
    AddInfo("ftpipautodeny", "yes");
    if (!harness::Exists("/etc/hosts.deny"))
        harness::WriteFile("/etc/hosts.deny", "ftpd: 010.1.1.1\nsshd: 10.20.30.40\nALL: 192.168.0.0/255.255.0.0\n");
    harness::WriteFile("/tmp/login_fail.list", OldDenyRecords({{1000, {192, 168, 1, 2}}, {2000, {10, 0, 0, 9}}}));
    // The system's own notification texts, which the announcement of a block reads.
    harness::WriteFile("/usr/kest/kestman/webman/texts/enu/mails",
                       "[AutoBlockAdd]\nCategory: Security\nSubject: %HOSTNAME% blocked %CLIENT_IP%\n"
                       "%CLIENT_IP% was blocked at %AUTOBLOCK_TIME%.\n");
    harness::WriteFile("/etc/kestIPs.deny", OldDenyRecords({{1001, {192, 168, 7, 1}},
                                                            {1002, {172, 16, 0, 20}},
                                                            {1003, {10, 0, 0, 9}}}),
                       0644);
    harness::WriteFile("/etc/inetd.conf", "ftp\tstream\ttcp\tnowait\troot\t/usr/sbin/ftpd\tftpd\n"
                                          "#telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\ttelnetd\n");
    harness::WriteFile("/usr/kest/etc/snmpd.conf", "rocommunity public\n");
    std::string smb = harness::Exists("/usr/kest/etc/smb.conf") ? harness::ReadFile("/usr/kest/etc/smb.conf")
                                                                 : "[global]\n\tworkgroup = WORKGROUP\n";
    harness::WriteFile("/usr/kest/etc/smb.conf", smb + "[drop]\n\tpath = /volume1/drop\n\tftp write only = yes\n");
    harness::WriteFile("/usr/kest/apache/conf/server-ca.crt", "-----BEGIN CERTIFICATE-----\nold\n");
    harness::WriteFile("/usr/kest/etc/sites-enabled/web.alt_port.conf", "<VirtualHost *:8080>\nRewriteEngine on\n</VirtualHost>\n");
}

// Backup settings and stored passwords: rsync secrets in plain (one with a
// trailing blank, a comment, a line without '|'), an rsyncd.conf without a
// charset, tasks with bkp_shares and a starred server, the old USB backup
// keys and schedule, S2S schedules, and every password in its older form
// (see backup_unit.h).
inline void Backup()
{
    using namespace bkpunit;
    harness::WriteFile("/etc/rsyncd.secrets",
                       "admin:rsync|" + kRsyncPass + "\n# accounts\nbroken line\nbob:rsync|" + Current(DbPass()) + "\n");
    harness::WriteFile("/etc/rsyncd.conf", "uid = root\n[NetBackup]\n\tpath = /volume1/NetBackup\n");
    harness::WriteFile("/etc/kestnetbkp.conf", "[task1]\n\tbkp_server=\"*nas2\"\n\tbkp_ip=\"nas2\"\n"
                                               "\tbkp_auth_user=\"admin\"\n\tserver_pass2=\"" +
                                                   Current(NetPass()) + "\"\n\tbkp_shares=\"public,photo\"\n");
    harness::WriteFile("/etc/kestnetbkps3.conf", "[s3task]\n\taccesskey=\"AK\"\n\tsecretkey=\"" +
                                                     Current(S3Pass()) + "\"\n\tbkp_shares=\"music\"\n");
    harness::WriteFile("/etc/mysql.pass", "password=\"" + Current(DbPass()) + "\"\n", 0600);
    harness::WriteFile("/usr/kest/etc/private/ldapbrowser.conf", "[root]\nbindpw=" + RawOld(LdapPass()) + "\n");
    harness::WriteFile("/usr/kest/etc/printer.conf", "[Google Cloud Print]\ngoogle pass=" + RawOld(PrintPass()) + "\n");
    harness::WriteFile("/usr/kest/etc/mount.conf", "[m1]\npassword=" + RawOld(MountPass1()) + "\n[m2]\npassword=" +
                                                       RawOld(MountPass2()) + "\n");
    harness::WriteFile("/usr/kest/etc/kestsms.conf", "[kestsms]\nuser=\"u\"\npasswd=\"" + EventOld(SmsPass()) + "\"\n");
    harness::WriteFile("/usr/kest/etc/S2STask.conf", "[s2sA]\nsrc=\"x\"\n");
    AddCrontab("0\t3\t*\t*\t*\troot\t/usr/kest/bin/kestusbbkp\n"
               "0\t4\t*\t*\t*\troot\t/usr/kest/bin/s2s_syncer sync \"s2sA\"\n");
    AddDefault("maxshares", "256");
    AddDefault("support_s2s", "yes");
    AddInfo("eventpass", EventPass());
    AddInfo("usbbkpshares", "public,photo");
    AddInfo("usbbkpid", "20100305123456-0011");
    AddInfo("usbbkpresult", "success");
}

// Databases and the old iSCSI configuration: a RAID model whose database
// still lies on the system partition (its link pointing there), and the old
// single iSCSI file with a one-way CHAP target and a block-device target.
inline void Databases()
{
    AddDefault("supportraid", "yes");
    harness::WriteFile("/var/database/pgsql/PG_VERSION", "8.3\n", 0600, 1024, 100);
    harness::WriteFile("/var/database/pgsql/base/1/1259", "table\n", 0600, 1024, 100);
    std::filesystem::create_directories("/var/services");
    unlink("/var/services/pgsql");
    symlink("/var/database/pgsql", "/var/services/pgsql");
    auto target = [](const std::string &section, int tid, const std::string &rootpath, const std::string &authen) {
        return "[" + section + "]\n\ttid=" + std::to_string(tid) + "\n\tname=iqn.2000-01.com.example:" + section +
               "\n\tenabled=yes\n\trootpath=" + rootpath + "\n\tbytes=1073741824\n\tauthen=" + authen +
               "\n\tusername=initiator1\n\tpassword=oldchapsecret\n\tmutual=no\n\tmutual_username=\n"
               "\tmutual_password=\n\thdr_chksum=no\n\tdata_chksum=no\n\tsend_seg_bytes=262144\n"
               "\trecv_seg_bytes=262144\n\tlun=0\n";
    };
    harness::WriteFile("/etc/iscsitrg.conf",
                       target("files", 1, "/volume1/@iSCSI/LUN/files", "yes") + target("vm", 2, "/dev/md3", "no"),
                       0600);
    AddInfo("max_iscsitrgs", "10");
}

// Services and system settings: the photo share with a closed @eaDir tree and
// queues holding earlier lines, the SqueezeCenter package's own message
// files, the old mail-server files, package start scripts with and without
// their package, numeric code pages, the old power-on keys with an hour and
// minute out of range, the mail test key, a "low" type-4 fan, automatic
// update on without its job, the old recycle switch, a crontab with the
// obsolete lines beside a poweroff job, and the old manutil.conf.
inline void System()
{
    harness::WriteFile("/volume1/photo/trip/@eaDir/a.jpg/thumb.jpg", "t", 0600, 1026, 100);
    chmod("/volume1/photo/trip/@eaDir", 0700);
    chmod("/volume1/photo/trip/@eaDir/a.jpg", 0700);
    mkdir("/var/services", 0755);
    unlink("/var/services/photo");
    if (symlink("/volume1/photo", "/var/services/photo") != 0)
        throw std::runtime_error("symlink /var/services/photo");
    harness::WriteFile("/var/spool/thumb_create.queue", "R:/volume1/photo/2019\n");
    harness::WriteFile("/var/spool/flv_create.queue", "R:/volume1/photo/2019\n");
    harness::WriteFile("/var/packages/SqueezeCenter/target/MySQL/errmsg.sys", "old sys");
    harness::WriteFile("/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "old txt");
    harness::WriteFile("/usr/kest/postrel/etc/aliases", "postmaster: root\n");
    harness::WriteFile("/usr/kest/postrel/etc/main.cf", "myhostname = oldnas\n", 0640);
    harness::WriteFile("/usr/local/etc/rc.d/pkgA.sh", "#!/bin/sh\n", 0755);
    harness::WriteFile("/usr/local/etc/rc.d/pkgB.sh", "#!/bin/sh\n", 0755);
    harness::WriteFile("/var/packages/pkgA/INFO", "package=\"pkgA\"\n");
    harness::WriteFile("/usr/kest/etc/manutil.conf", "manual=yes\n");
    AddInfo("codepage", "950");
    AddInfo("codepage_mediaservice", "932");
    AddInfo("codepage_apple", "10001");
    AddInfo("auto_poweron_enable1", "yes");
    AddInfo("auto_poweron_date1", "25:70,1,0,0,0,0,0,1");
    AddInfo("auto_poweron_enable2", "no");
    AddInfo("auto_poweron_date2", "-1:-5,0,1,0,1,0,1,0");
    AddInfo("eventtest", "1");
    AddInfo("fan_config_type_internal", "low");
    AddInfo("runAutoupdateZEM", "yes");
    AddInfo("cifs_recycle_bin_enabled", "no");
    AddDefault("support_auto_poweron", "yes");
    AddDefault("support_fan_adjust_dual_mode", "yes");
    harness::WriteFile("/dev/kestbios", "");
    harness::WriteFile("/dev/kestbios.biossim", "3=1\n");
    AddCrontab("0\t3\t*\t*\t0\troot\t/usr/kest/pgsql/bin/vacuumdb -a\n"
               "30\t22\t*\t*\t1,5\troot\t/sbin/poweroff\n"
               "5\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n");
}

inline void MakeOldUnit()
{
    harness::WriteFile("/etc/kestinfo.conf", "hostname=\"oldnas\"\n");
    unlink("/etc/crontab");  // the groups add their jobs to a crontab of this unit's own

    Php();

    Accounts();

    Network();

    WebAndFirewall();

    Backup();

    Databases();

    System();
}

}  // namespace oldunit
