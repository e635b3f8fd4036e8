#include <initializer_list>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/time.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/proc_run.h"
#include "settings_internal.h"

// The restriction lines kept while the appliance does not serve time.
static const char *const kDefaultRestrict[] = {
    "restrict default noquery notrust nomodify",
    "restrict -6 default noquery notrust nomodify",
    "restrict 127.0.0.1",
    "restrict -6 ::1",
};

// A key write; its failure is logged and reported, and the rest goes on.
static bool InfoKeySet(const char *szKey, const char *szValue)
{
    if (KLIBCFileSetKeyValue(SZF_KEST_INFO, szKey, szValue, "%s=\"%s\"\n") == 1) return true;
    syslog(LOG_ERR, "%s:%d Failed to set %s in /etc/kestinfo.conf", KLIB_SRC, __LINE__, szKey);
    return false;
}

// ntp.conf's lines, changed in memory and written in one rewrite: a kill
// between two rewrites left the time server without its restrictions.
struct NtpLines {
    std::vector<std::string> v;

    // The first line containing key replaced by line (appended when there is none).
    void Set(std::string_view key, const std::string &line)
    {
        for (std::string &l : v)
            if (l.find(key) != std::string::npos) {
                l = line;
                return;
            }
        v.push_back(line);
    }
    // The first line containing key removed.
    void Remove(std::string_view key)
    {
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->find(key) != std::string::npos) {
                v.erase(it);
                return;
            }
    }
    // The host of the first "server <host>" line, "" without one.
    std::string Server() const
    {
        for (const std::string &l : v)
            if (l.rfind("server ", 0) == 0) {
                const std::string host = l.substr(7, l.find_first_of(" \t", 7) - 7);
                return ktime::NtpServerValid(host.c_str(), host.size() + 1) ? host : std::string();
            }
        return std::string();
    }
    // "restrict <server>" lines, compared whole: the administrator's own
    // lines that merely contain the text stay.
    void RemoveRestrict(const char *szServer)
    {
        if (*szServer == '\0') return;
        const std::string line = std::string("restrict ") + szServer;
        std::erase(v, line);
    }
};

// The lines as they stand; false when the file cannot be read.
static bool NtpRead(kfile::FileRewrite *pRw, NtpLines *pLines)
{
    if (pRw->Open(SZF_NTP_CONF) != 0) return false;
    kfile::LineReader in(pRw->Source());
    std::string_view line;
    while (in.Next(&line)) {
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        pLines->v.emplace_back(line);
    }
    return !in.Failed();
}

// Steps 2 to 4 under the lock: 0, -1 or -3; *pKeysOk false when a key write failed.
static int ConfWrite(const KESTNTP &n, const char *szPrevServer, bool *pKeysOk)
{
    const int fail = n.fClient == 1 ? -1 : -3;
    kfile::FileRewrite rw;
    NtpLines lines;
    uint32_t e = 0;
    try {
        if (!NtpRead(&rw, &lines)) {
            syslog(LOG_ERR, "%s (%d) Failed to get line in %s (0x%x)", __func__, __LINE__, "ntp.conf", ERR_READ_FAILED);
            KLIB_ERR(ERR_READ_FAILED);
            return fail;
        }
        // The server ntp.conf names owns its restriction line, whatever the
        // keys say: a change killed before its keys were written left them
        // naming the server before it.
        const std::string inConf = lines.Server();
        lines.Set("server", n.fClient == 1 ? std::string("server ") + n.szServer : "server 127.127.1.0");
        for (const char *r : kDefaultRestrict) lines.Remove(r);
        lines.RemoveRestrict(szPrevServer);
        if (inConf != "127.127.1.0") lines.RemoveRestrict(inConf.c_str());
        lines.RemoveRestrict(n.szServer);
        if (n.fServer != 1) {
            for (const char *r : kDefaultRestrict) lines.Set(r, r);
            if (n.fClient == 1) lines.v.push_back(std::string("restrict ") + n.szServer);
        }
        e = rw.Begin();
        for (const std::string &l : lines.v)
            if (e == 0 && (!kfile::Put(rw.Out(), l) || !kfile::Put(rw.Out(), "\n"))) e = ERR_WRITE_FAILED;
        if (e == 0) e = rw.Commit();
    } catch (const std::bad_alloc &) {
        e = ERR_OUT_OF_MEMORY;
    }
    if (e != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to set line in %s (0x%x)", __func__, __LINE__, "ntp.conf", e);
        KLIB_ERR(e);
        return fail;
    }
    *pKeysOk &= InfoKeySet("run_ntp_client", n.fClient == 1 ? "yes" : "no");
    *pKeysOk &= InfoKeySet("run_ntp_server", n.fServer == 1 ? "yes" : "no");
    return 0;
}

int KESTNtpSetEx(const KESTNTP *pNtp)
{
    KESTNTP n{};
    if (pNtp != nullptr) n = *pNtp;
    // A server text becomes an ntp.conf line and a kestinfo value.
    if (!ktime::NtpServerValid(n.szServer, sizeof n.szServer) ||
        !ktime::NtpServerValid(n.szServerBackup, sizeof n.szServerBackup) ||
        (n.fClient == 1 && n.szServer[0] == '\0')) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(kset::kInfoExclusive, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -4;
    }
    char prev[64] = {};
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "ntpdate_server", prev, sizeof prev, 0) <= 0 ||
        !ktime::NtpServerValid(prev, sizeof prev))
        prev[0] = '\0';
    bool keysOk = true;
    int rc = ConfWrite(n, prev, &keysOk);
    if (rc != 0) {
        KLIBCFileUnlock(kset::kInfoBit);
        return rc;
    }
    keysOk &= InfoKeySet("ntpdate_server", n.szServer);
    keysOk &= InfoKeySet("ntpdate_server_backup", n.szServerBackup);
    KLIBCFileUnlock(kset::kInfoBit);
    uint32_t code = 0;
    kproc::RunScript("/usr/kest/etc/rc.d/S23ntpd.sh", {"restart"}, &code);
    if (!keysOk) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}
