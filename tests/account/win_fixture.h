// Fixtures of the domain tests: smb.conf's [global], the SMB switch, the
// platform clock and the private domain files.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/win.h"
#include "kest/plat_time.h"

namespace winfix {

inline const std::string kPrivate = "/usr/kest/etc/private/";

// smb.conf holding [global] with the given "key=value" lines.
inline void SmbConf(const std::vector<std::string> &lines)
{
    std::string text = "[global]\n";
    for (const std::string &l : lines) text += "\t" + l + "\n";
    text += "[public]\n\tpath=/volume1/public\n";
    harness::WriteFile("/usr/kest/etc/smb.conf", text);
    std::filesystem::create_directories(kPrivate);
}

inline void SambaOn(bool on = true)
{
    harness::WriteFile("/etc/kestinfo.conf", std::string("runsamba=\"") + (on ? "yes" : "no") + "\"\n");
}

inline void Clock(long long t)
{
    harness::WriteFile(KPLAT_DIR "/clock", std::to_string(t) + "\n");
}

// Names in a folder starting with prefix.
inline std::vector<std::string> Entries(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// The password of the join tests' account "bob".
inline constexpr char kSecret[] = "Pa55-secret!";

inline KESTWINJOIN Join(int mode, const char *domain, const char *realm = "", const char *workgroup = "",
                        const char *server = "")
{
    KESTWINJOIN j = {};
    j.mode = mode;
    j.szDomain = domain;
    j.szUser = "bob";
    j.szPass = kSecret;
    snprintf(j.szPasswordServer, sizeof j.szPasswordServer, "%s", server);
    snprintf(j.szRealm, sizeof j.szRealm, "%s", realm);
    snprintf(j.szWorkgroup, sizeof j.szWorkgroup, "%s", workgroup);
    return j;
}

// The keys of smb.conf's [global].
inline std::map<std::string, std::string> Global()
{
    std::map<std::string, std::string> out;
    KLIBSZHASH *h = KLIBCSzHashAlloc(0);
    KLIBCFileGetSection("/usr/kest/etc/smb.conf", "global", &h);
    KLIBSZLIST *keys = KLIBCSzListAlloc(0);
    KLIBCSzHashEnumKey(h, &keys);
    for (int i = 0; i < keys->nItem; ++i) out[keys->items[i]] = KLIBCSzHashGetValue(h, keys->items[i]);
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(h);
    return out;
}

// [global] holds these keys with these values ("": the key is absent).
inline void ExpectGlobal(const std::map<std::string, std::string> &want)
{
    auto g = Global();
    for (const auto &[k, v] : want) {
        if (v.empty()) {
            EXPECT_EQ(g.count(k), 0u) << k;
        } else {
            EXPECT_EQ(g[k], v) << k;
        }
    }
}

inline std::string ReadOr(const std::string &path)
{
    return harness::Exists(path) ? harness::ReadFile(path) : "<none>";
}

// Every text the secret could have leaked into: argv of the SMB tools (net
// sees it only in its credentials file, 0600), syslog, the state file, and
// the regular files left in /var/run, /usr/kest/etc(/private) and /tmp.
inline void ExpectSecretKept(const std::string &secret)
{
    for (const char *tool : {"net", "kinit", "nmblookup"})
        for (const harness::SmbCall &c : harness::SmbCalls(tool)) {
            for (const std::string &a : c.argv) EXPECT_EQ(a.find(secret), std::string::npos) << tool;
            if (c.auth) {
                EXPECT_EQ(c.auth_mode, 0600u);
                EXPECT_NE(c.auth_text.find(secret), std::string::npos);
            }
        }
    for (const std::string &line : harness::SyslogLines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(ReadOr(SZF_WIN_JOIN_STATE).find(secret), std::string::npos);
    for (const char *dir : {"/var/run", "/usr/kest/etc", "/usr/kest/etc/private", "/tmp"})
        for (const std::string &name : Entries(dir, "")) {
            std::string path = std::string(dir) + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(harness::ReadFile(path).find(secret), std::string::npos) << path;
            }
        }
}

}  // namespace winfix
