#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "ldap_internal.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/proc_run.h"
#include "kestcore/text_control.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/group.h"
#include "kest/ldap.h"
#include "kest/net.h"
#include "kest/plat_time.h"
#include "kest/proc.h"
#include "kest/service_script.h"
#include "kest/unicode.h"
#include "kest/user.h"
#include "kest/win.h"
#include "kestcore/text_control.h"
#include "win_internal.h"

// Named, so a unity build keeps these apart from the other domain sources.
namespace kwinjoin {
namespace {

constexpr const char *kJoinStep = "KESTWinJoin1";
constexpr const char *kErrSystem = "Error System.";
constexpr const char *kSmbConfBak = SZF_WIN_SMB_CONF ".bak";
constexpr const char *kCannotConnect = SZD_WIN_PRIVATE ".cannot_connect_to_dc";
constexpr const char *kDcTest = "/usr/kest/bin/kestdctest";
const char *const kPrivateFiles[] = {SZD_WIN_PRIVATE "workgroup", SZD_WIN_PRIVATE "domain_user",
                                     SZD_WIN_PRIVATE "domain_group", SZD_WIN_PRIVATE "domain_group_member"};
constexpr size_t kPrivateCount = sizeof kPrivateFiles / sizeof kPrivateFiles[0];
// What a join changes, written before its first change and dropped once it
// succeeded or was taken back: a join killed half-way is taken back by the
// next one. Never holds a secret.
constexpr const char *kRecordPath = SZD_WIN_PRIVATE "join_pending";
constexpr std::string_view kRecordHead = "join-pending 1";
// Joins take turns, so none takes back another that still runs.
constexpr unsigned kWinLock = 0x4006, kWinUnlock = 0x4000;
constexpr int kWinLockWait = 600;

// A fixed field of the request that the caller may not have terminated.
bool Terminated(const char *field, size_t cb) { return strnlen(field, cb) < cb; }

// Entries split at ',' or ' ', each a host name or an automatic-discovery
// entry holding '*', with an optional ":port" of digits.
bool PasswordServerOk(std::string_view list)
{
    for (unsigned char c : list)
        if (c < 0x20 || c == 0x7F) return false;
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = list.find_first_of(", ", i);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(i, end - i);
        i = end + 1;
        if (entry.empty()) continue;
        size_t colon = entry.find(':');
        std::string_view host = entry.substr(0, colon);
        if (colon != std::string_view::npos) {
            std::string_view port = entry.substr(colon + 1);
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
        }
        if (host.find('*') == std::string_view::npos) {
            if (!kwin::ServerEntryOk(host)) return false;
            continue;
        }
        std::string rest;
        for (char c : host)
            if (c != '*') rest += c;
        if (!rest.empty() && !kwin::ServerEntryOk(rest)) return false;
    }
    return true;
}

// What may reach smb.conf, smb.ads, krb5.conf and argv is checked before
// anything changes.
bool RequestOk(const KESTWINJOIN *p)
{
    if (p == nullptr || p->szDomain == nullptr || p->szUser == nullptr || p->szPass == nullptr) return false;
    if (!Terminated(p->szPasswordServer, sizeof p->szPasswordServer) ||
        !Terminated(p->szRealm, sizeof p->szRealm) || !Terminated(p->szWorkgroup, sizeof p->szWorkgroup))
        return false;
    if (kfile::HasLineBreak(p->szUser) || kfile::HasLineBreak(p->szPass) || p->szUser[0] == '-') return false;
    if (p->mode == 0) return true;
    std::string_view domain(p->szDomain);
    if (domain.empty() || domain.size() > 255 || domain[0] == '-' || !kwin::NameCharsOk(domain)) return false;
    // A domain name without a dot is the domain's NetBIOS name.
    if (domain.find('.') == std::string_view::npos && !kwin::NetbiosNameOk(domain)) return false;
    // Blanks at an end or enclosing quotes would not read back from smb.conf
    // (and testparm keeps the quotes that the library takes off).
    if (!ktext::ReadsBack(p->szPasswordServer) || !PasswordServerOk(p->szPasswordServer)) return false;
    if (p->szRealm[0] != '\0' && !kwin::RealmOk(p->szRealm)) return false;
    return p->szWorkgroup[0] == '\0' || kwin::NetbiosNameOk(p->szWorkgroup);
}

// The join's own copy of the request; the password copy is wiped when it goes.
struct JoinCopy {
    KESTWINJOIN join{};
    char domain[1024] = "";
    std::string user, pass;

    JoinCopy() = default;
    JoinCopy(const JoinCopy &) = delete;
    JoinCopy &operator=(const JoinCopy &) = delete;
    ~JoinCopy() { WipePass(); }
    void WipePass()
    {
        kwin::Wipe(&pass);
        join.szPass = nullptr;
    }
    // nsswitch.conf as it was before the join, for the restore.
    std::string nss;
    bool nssSaved = false;
    // smb.conf's join keys the join's writes changed: a failed join takes
    // back only those, never another writer's share, list or key.
    kwin::JoinWrite write;
    // Which private files had a copy made (the others were absent).
    bool copied[kPrivateCount] = {};
    // The take-back could not reach smb.conf: the record stays for the next join.
    bool recordKept = false;

    bool HasDot() const { return std::strchr(domain, '.') != nullptr; }
    bool ServerStar() const { return std::strchr(join.szPasswordServer, '*') != nullptr; }
    bool ServerEmpty() const { return join.szPasswordServer[0] == '\0'; }
};

// The upper-cased text when it fits whole, else false (and "").
bool Upper(const char *szIn, char *szOut, int cbOut)
{
    int cb = KLIBCUnicodeUTF8StrUpper(szIn, szOut, cbOut);
    if (cb >= 0 && cb < cbOut) return true;
    szOut[0] = '\0';
    return false;
}

void UpperLogged(const char *szIn, char *szOut, int cbOut)
{
    if (szIn[0] != '\0' && !Upper(szIn, szOut, cbOut)) {
        syslog(LOG_ERR, "%s(%d) KLIBCUnicodeUTF8StrUpper error:%x\n", kJoinStep, __LINE__, KLIBCErrGet());
        szOut[0] = '\0';
    }
}

// False when the domain name cannot be upper-cased (or does not fit).
bool FillCopy(const KESTWINJOIN &req, JoinCopy *c)
{
    if (!Upper(req.szDomain, c->domain, sizeof c->domain)) {
        syslog(LOG_ERR, "%s(%d) KLIBCUnicodeUTF8StrUpper error:%x\n", kJoinStep, __LINE__, KLIBCErrGet());
        return false;
    }
    c->user = req.szUser;
    c->pass = req.szPass;
    c->join.mode = req.mode;
    c->join.szDomain = c->domain;
    c->join.szUser = c->user.c_str();
    c->join.szPass = c->pass.c_str();
    std::memcpy(c->join.szPasswordServer, req.szPasswordServer, sizeof req.szPasswordServer);
    UpperLogged(req.szRealm, c->join.szRealm, sizeof c->join.szRealm);
    UpperLogged(req.szWorkgroup, c->join.szWorkgroup, sizeof c->join.szWorkgroup);
    return true;
}

// "<file>.bak" without allocating: the restore must not fail for memory.
struct BakPath {
    char path[256];
    explicit BakPath(const char *szFile) { snprintf(path, sizeof path, "%s.bak", szFile); }
};

bool CopyFile(const char *szSrc, const char *szDst)
{
    int r = KLIBCProcExec("/bin/cp", "-f", szSrc, szDst, nullptr);
    if (r == 0) return true;
    std::string cmd = kwin::JoinArgv({"/bin/cp", "-f", szSrc, szDst});
    syslog(LOG_ERR, "run system [%s] failed! return value is [%d]\n", cmd.c_str(), r);
    return false;
}

// The private files that exist are copied (and the copies synced, so that
// the record never names a copy a power cut took); copied[i] says which.
bool Backup(bool *copied)
{
    unlink(kSmbConfBak);
    for (const char *f : kPrivateFiles) unlink(BakPath(f).path);
    if (!CopyFile(SZF_WIN_SMB_CONF, kSmbConfBak)) return false;
    for (size_t i = 0; i < kPrivateCount; ++i) {
        copied[i] = false;
        if (access(kPrivateFiles[i], F_OK) != 0) continue;
        BakPath bak(kPrivateFiles[i]);
        if (!CopyFile(kPrivateFiles[i], bak.path)) return false;
        int fd = open(bak.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!synced) return false;
        copied[i] = true;
    }
    return true;
}

// --- the record ---------------------------------------------------------------------

// A value line: "-" for an absent key, else "=" and the value (one line:
// smb.conf's values never hold a line break).
std::string RecordValue(const std::optional<std::string> &v) { return v ? "=" + *v : "-"; }

bool RecordWrite(const JoinCopy &c, const kwin::JoinWrite &keys)
{
    std::string text(kRecordHead);
    text += '\n';
    for (size_t i = 0; i < kPrivateCount; ++i)
        if (c.copied[i]) text.append("copied\t").append(kPrivateFiles[i]).append("\n");
    if (c.nssSaved) {
        text += "nss-saved\n";
        std::string_view nss(c.nss);
        while (!nss.empty()) {
            const size_t end = nss.find('\n');
            text.append("nss\t").append(nss.substr(0, end)).append("\n");
            if (end == std::string_view::npos) {
                text += "nss-cut\n";  // the last line had no line end
                break;
            }
            nss.remove_prefix(end + 1);
        }
    }
    for (const auto &[key, was] : keys.before) {
        auto left = keys.written.find(key);
        if (left == keys.written.end()) continue;
        text.append("key\t").append(key).append("\n");
        text.append("found\t").append(RecordValue(was)).append("\n");
        text.append("left\t").append(RecordValue(left->second)).append("\n");
    }
    text += "end\n";
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginReplace(kRecordPath, 0600);
    if (e == 0 && !kfile::Put(rw.Out(), text)) e = ERR_WRITE_FAILED;
    if (e == 0) e = rw.Commit();
    if (e != 0) {
        KLIB_ERR(e);
        syslog(LOG_ERR, "%s(%d) write %s failed [0x%04X]", kJoinStep, __LINE__, kRecordPath, e);
        return false;
    }
    return true;
}

void RecordDrop()
{
    if (unlink(kRecordPath) == 0) kacct::SyncDir(SZD_WIN_PRIVATE);
}

// The record read back into a copy: 1, 0 without one, -1 when it cannot be
// read or is not this build's (damaged, or another build's).
int RecordRead(JoinCopy *c)
{
    kfile::LineReader in;
    if (!in.Open(kRecordPath, true)) return errno == ENOENT ? 0 : -1;
    std::string_view line;
    bool head = false, end = false, ok = true, cut = false, hasFound = false;
    std::string key;
    std::optional<std::string> found;
    auto value = [](std::string_view v, std::optional<std::string> *out) {
        if (v == "-") {
            out->reset();
            return true;
        }
        if (v.empty() || v[0] != '=') return false;
        out->emplace(v.substr(1));
        return true;
    };
    while (ok && !end && in.Next(&line)) {
        line = kfile::StripNewline(line);
        const size_t tab = line.find('\t');
        const std::string_view tag = line.substr(0, tab), rest = tab == std::string_view::npos ? "" : line.substr(tab + 1);
        if (!head) {
            ok = head = line == kRecordHead;
        } else if (line == "end") {
            end = true;
        } else if (tag == "copied") {
            ok = false;
            for (size_t i = 0; i < kPrivateCount; ++i)
                if (rest == kPrivateFiles[i]) ok = c->copied[i] = true;
        } else if (line == "nss-saved") {
            c->nssSaved = true;
        } else if (tag == "nss" && tab != std::string_view::npos) {
            ok = c->nssSaved && !cut;
            c->nss.append(rest).push_back('\n');
        } else if (line == "nss-cut") {
            ok = c->nssSaved && !cut && !c->nss.empty();
            if (ok) c->nss.pop_back();
            cut = true;
        } else if (tag == "key") {
            key.assign(rest);
            ok = !key.empty();
            hasFound = false;
        } else if (tag == "found") {
            ok = hasFound = !key.empty() && value(rest, &found);
        } else if (tag == "left") {
            std::optional<std::string> left;
            ok = !key.empty() && hasFound && value(rest, &left);
            if (ok) {
                c->write.before[key] = found;
                c->write.written[key] = left;
            }
            key.clear();
        } else {
            ok = false;
        }
    }
    if (in.Failed() || !ok || !end) return -1;
    // Only the join's own keys are ever taken back.
    for (const auto &[k, v] : c->write.before) {
        bool known = false;
        for (const char *j : kwin::kJoinGlobalKeys) known = known || k == j;
        if (!known) return -1;
    }
    return 1;
}

// smb.conf gets back the values of the keys the join changed (read and
// written under lock_smb); other keys and sections stay as they are now.
// False when lock_smb could not be had: the keys are still to take back.
bool RestoreSmbConf(const JoinCopy &c)
{
    if (kwin::JoinKeysTakeBack(c.write) != 0) {
        const uint32_t e = KLIBCErrGet();
        syslog(LOG_ERR, "%s(%d) restore %s failed [0x%04X]", kJoinStep, __LINE__, SZF_WIN_SMB_CONF, e);
        return e != ERR_LOCK_FAILED;
    }
    unlink(kSmbConfBak);
    return true;
}

// The first line of a database ("passwd:" ...) in the switch's text: where it
// starts, *len its length without the line end; npos when there is none.
size_t NssLine(std::string_view text, std::string_view prefix, size_t *len)
{
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(at, prefix.size()) == prefix) {
            *len = end - at;
            return at;
        }
        at = end + 1;
    }
    return std::string_view::npos;
}

bool HasWinbind(std::string_view line)
{
    std::string out;
    return kldap::NssRemoveWord(line, "winbind", &out);
}

// The join changes only the winbind word of the passwd, shadow and group
// lines. Each of those lines still as the join left it gets its bytes from
// before the join back (one the join added goes); a line another writer
// (the LDAP client) changed since gets only its winbind word back, and every
// other line stays. Owner and mode kept.
void RestoreNss(const JoinCopy &c)
{
    if (!c.nssSaved) return;
    std::string now, text;
    const bool read = kwin::ReadSmallFile(SZF_NSSWITCH_CONF, &now);
    text = read ? now : c.nss;
    for (const std::string_view db : {"passwd:", "shadow:", "group:"}) {
        if (!read) break;
        size_t savedLen = 0, len = 0;
        const size_t savedAt = NssLine(c.nss, db, &savedLen);
        const std::optional<std::string_view> saved =
            savedAt == std::string_view::npos ? std::nullopt
                                              : std::optional(std::string_view(c.nss).substr(savedAt, savedLen));
        const bool want = saved && HasWinbind(*saved);
        const size_t at = NssLine(text, db, &len);
        if (at == std::string_view::npos) {
            if (!want) continue;
            if (!text.empty() && text.back() != '\n') text += '\n';
            text.append(db).append(" winbind\n");
            continue;
        }
        const std::string line = text.substr(at, len);
        std::string left;
        if (!saved)
            left = std::string(db) + " winbind";
        else if (!(want ? kldap::NssRemoveWord(*saved, "winbind", &left) : kldap::NssAddWord(*saved, "winbind", &left)))
            left.assign(*saved);
        std::string changed;
        if (line == left && !saved)
            text.erase(at, at + len < text.size() ? len + 1 : len);
        else if (line == left)
            text.replace(at, len, *saved);
        else if (want ? kldap::NssAddWord(line, "winbind", &changed) : kldap::NssRemoveWord(line, "winbind", &changed))
            text.replace(at, len, changed);
    }
    // A line rewrite gives the last line a line end: one it had none before
    // the join loses it again.
    if (read && !c.nss.empty() && c.nss.back() != '\n' && !text.empty() && text.back() == '\n') {
        const std::string_view last = std::string_view(c.nss).substr(c.nss.rfind('\n') + 1);
        if (std::string_view(text).substr(0, text.size() - 1).ends_with("\n" + std::string(last)) ||
            text == std::string(last) + "\n")
            text.pop_back();
    }
    if (read && text == now) return;
    kfile::FileRewrite rw;
    uint32_t e = rw.Open(SZF_NSSWITCH_CONF);
    if (e == 0)
        e = rw.Begin();
    else if (rw.Missing())
        e = rw.BeginNew(SZF_NSSWITCH_CONF, 0644);
    if (e == 0 && !kfile::Put(rw.Out(), text)) e = ERR_WRITE_FAILED;
    if (e == 0) e = rw.Commit();
    if (e != 0) syslog(LOG_ERR, "%s(%d) restore %s failed [0x%04X]", kJoinStep, __LINE__, SZF_NSSWITCH_CONF, e);
}

// Puts every file the join changed back: the private files from their copies
// (one without a copy was absent; a copy already put back is gone). The
// record goes, unless smb.conf's keys could not be taken back for a busy
// lock_smb: then it stays for the next join (every step is safe again), and
// false.
bool TakeBack(const JoinCopy &c)
{
    const bool keys = RestoreSmbConf(c);
    RestoreNss(c);
    for (size_t i = 0; i < kPrivateCount; ++i) {
        const char *f = kPrivateFiles[i];
        BakPath bak(f);
        if (c.copied[i]) {
            if (rename(bak.path, f) != 0 && errno != ENOENT)
                syslog(LOG_ERR, "%s(%d) restore %s failed", kJoinStep, __LINE__, f);
        } else if (unlink(f) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "%s(%d) remove %s failed", kJoinStep, __LINE__, f);
        }
    }
    kacct::SyncDir(SZD_WIN_PRIVATE);
    if (!keys) return false;
    RecordDrop();
    return true;
}

// SMB starts again only when this join stopped it.
int Restore(JoinCopy &c, bool fStartSmb)
{
    syslog(LOG_ERR, "%s(%d), Restore", kJoinStep, __LINE__);
    c.recordKept = !TakeBack(c);
    if (fStartSmb) WINISambaServiceSet(1);
    return -1;
}

// A join killed half-way (its record stands while no join runs) is taken
// back as its failure would have; a record that cannot be read is dropped,
// so it never stops a join. False when the take-back must wait (lock_smb
// busy): the join must not begin over it.
bool Settle()
{
    JoinCopy killed;
    const int r = RecordRead(&killed);
    if (r == 0) return true;
    if (r < 0) {
        syslog(LOG_ERR, "%s(%d) %s cannot be read, dropped", kJoinStep, __LINE__, kRecordPath);
        RecordDrop();
        return true;
    }
    syslog(LOG_ERR, "%s(%d) a join that never ended is taken back", kJoinStep, __LINE__);
    return TakeBack(killed);
}

// The detached grandchild: its own session, no inherited lock holds, its
// streams on /dev/null (KLIBCProcForkNoWaitChild) and no copy of the password.
// true in the grandchild, which must end with _exit.
bool Detach(JoinCopy *c, const char *szFailLog)
{
    int r = KLIBCProcForkNoWaitChild();
    if (r < 0 && szFailLog != nullptr) syslog(LOG_ERR, szFailLog, kJoinStep, __LINE__);
    if (r != 0) return false;
    c->WipePass();
    setsid();
    KLIBCFileLockCloseAll();
    return true;
}

// After a joined domain: the domain databases are rebuilt once winbindd runs,
// then SMB saves its account database.
void StartRebuild(JoinCopy *c)
{
    if (!Detach(c, "%s:%d fork process to get domain user/group info fail")) return;
    try {
        bool up = KLIBCProcIsAlive("winbindd") == 1;
        for (int i = 0; !up && i < 5; ++i) {
            KPlatSleep(1);
            up = KLIBCProcIsAlive("winbindd") == 1;
        }
        if (!up) syslog(LOG_ERR, "%s:%d waitting winbindd start error", kJoinStep, __LINE__);
        KESTGroupDBDomainRebuild(1);
        KESTUserDBDomainRebuild(1);
        syslog(LOG_ERR, "%s:%d backup tdb", kJoinStep, __LINE__);
        kproc::RunScript(SZF_SCRIPT_SAMBA, {SZ_SCRIPT_SAMBA_BKPTDB}, nullptr);
    } catch (...) {
    }
    _exit(0);
}

// A failed domain join: the diagnostic tool runs in the background, the files
// go back.
int DomainFail(JoinCopy *c)
{
    if (Detach(c, nullptr)) {
        try {
            kproc::RunScript(kDcTest, {c->join.szWorkgroup, c->join.szRealm}, nullptr);
        } catch (...) {
        }
        _exit(0);
    }
    return Restore(*c, false);
}

// Step 7 of both joins: SMB back on, then the query account and the rebuild.
int Finish(JoinCopy *c)
{
    if (WINISambaServiceSet(1) != 1) {
        syslog(LOG_ERR, "%s(%d) KestWinNetwork fail", kJoinStep, __LINE__);
        WINIState1Set(kJoinStep, kErrSystem);
        return Restore(*c, true);
    }
    if (c->join.mode == 1) {
        WINISetAuthUser(c->domain, c->join.szUser, c->join.szPass);
        StartRebuild(c);
    }
    unlink(kCannotConnect);
    RecordDrop();
    WINIState1Set(kJoinStep, "success");
    return 0;
}

int WorkgroupJoin(JoinCopy *c)
{
    if (!kwin::NetbiosNameOk(c->domain) ||
        (c->join.szWorkgroup[0] != '\0' && !kwin::NetbiosNameOk(c->join.szWorkgroup))) {
        syslog(LOG_ERR, "%s(%d) bad parameters\n", kJoinStep, __LINE__);
        WINIState1Set(kJoinStep, "Invalid workgroup name.");
        return -1;
    }
    if (WINISambaServiceSet(0) != 1) {
        syslog(LOG_ERR, "%s(%d) win network error:%x", kJoinStep, __LINE__, KLIBCErrGet());
        WINIState1Set(kJoinStep, kErrSystem);
        return -1;
    }
    if (WININsswitchWinbindSet(0) != 0) {
        syslog(LOG_ERR, "%s(%d) modify nsswitch failed", kJoinStep, __LINE__);
        WINIState1Set(kJoinStep, kErrSystem);
        return Restore(*c, true);
    }
    if (kwin::SmbConfModify(&c->join, 0, 0, &c->write) != 0) {
        syslog(LOG_ERR, "%s(%d) modify smb failed:%x", kJoinStep, __LINE__, KLIBCErrGet());
        WINIState1Set(kJoinStep, kErrSystem);
        return Restore(*c, true);
    }
    return Finish(c);
}

// Bounded and terminated, as the fixed fields of the request are filled.
void CopyCut(char *szDst, size_t cbDst, const char *szSrc)
{
    size_t n = strnlen(szSrc, cbDst - 1);
    std::memcpy(szDst, szSrc, n);
    szDst[n] = '\0';
}

// The domain's NetBIOS name from the list into the copy; true when found.
bool WorkgroupFrom(KESTWINJOIN *j, const char *szList)
{
    return WINIWorkgroup(j->szWorkgroup, sizeof j->szWorkgroup, szList) == 0;
}

int WINIAdsJoin(JoinCopy *c)
{
    KESTWINJOIN *j = &c->join;
    syslog(LOG_ERR, "%s:%d specify domain name=%s", __func__, __LINE__, c->domain);
    if (!c->HasDot() && j->szWorkgroup[0] == '\0') CopyCut(j->szWorkgroup, sizeof j->szWorkgroup, c->domain);
    syslog(LOG_ERR, "%s:%d Use ads join", __func__, __LINE__);

    if (j->szRealm[0] != '\0') {
        syslog(LOG_ERR, "%s:%d ads join: use FQDN=%s", __func__, __LINE__, j->szRealm);
    } else if (WINIGetRealm(j) == 0) {
        syslog(LOG_ERR, "%s:%d ads join: get FQDN=%s", __func__, __LINE__, j->szRealm);
    } else if (c->HasDot() && kwin::RealmOk(c->domain) && std::strlen(c->domain) < sizeof j->szRealm) {
        // The domain name becomes krb5.conf's realm: only a host name may.
        CopyCut(j->szRealm, sizeof j->szRealm, c->domain);
        syslog(LOG_ERR, "%s:%d ads join: use FQDN=%s", __func__, __LINE__, j->szRealm);
    } else {
        syslog(LOG_ERR, "%s(%d) ads get FQDN name fail", __func__, __LINE__);
        return -1;
    }

    // kdc_ip is read only after a lookup that succeeded, never a stale one.
    j->szKDCList[0] = '\0';
    if (KESTWinISearchLDAP(j->szRealm) == 1 && KESTWinIGetKDCIP(j->szKDCList, sizeof j->szKDCList) == 1) {
        syslog(LOG_ERR, "%s:%d ads join: get dc ip=%s", __func__, __LINE__, j->szKDCList);
    } else {
        j->szKDCList[0] = '\0';
        syslog(LOG_ERR, "%s:%d ads join: dc ip failed", __func__, __LINE__);
    }

    if (j->szWorkgroup[0] != '\0') {
        syslog(LOG_ERR, "%s:%d ads join: use domain netbios name=%s", __func__, __LINE__, j->szWorkgroup);
    } else {
        if (!c->ServerEmpty() && WorkgroupFrom(j, j->szPasswordServer))
            syslog(LOG_ERR, "%s:%d ads join: get domain netbios name=%s", __func__, __LINE__, j->szWorkgroup);
        if (j->szWorkgroup[0] == '\0' && (c->ServerEmpty() || c->ServerStar())) {
            bool found = j->szKDCList[0] != '\0' && WorkgroupFrom(j, j->szKDCList);
            if (!found) found = WorkgroupFrom(j, j->szRealm);
            if (!found) {
                syslog(LOG_ERR, "%s:%d ads join: query netbios name failed", __func__, __LINE__);
                return -1;
            }
            syslog(LOG_ERR, "%s:%d ads join: get domain netbios name=%s", __func__, __LINE__, j->szWorkgroup);
        }
    }

    if (WINIDoKrb5Login(j, 1) != 0) {
        if (!c->ServerStar()) {
            syslog(LOG_ERR, "%s:%d krb5 login with ip failed", __func__, __LINE__);
            return -1;
        }
        if (WINIDoKrb5Login(j, 0) != 0) {
            syslog(LOG_ERR, "%s:%d krb5 login without ip failed", __func__, __LINE__);
            return -1;
        }
    }
    if (kwin::AdsJoinSetConf(j, 0, &c->write) != 0 && kwin::AdsJoinSetConf(j, 1, &c->write) != 0) return -1;
    return 0;
}

// "net lookup dc" (then "pdc") of the workgroup into pdc_ip.
void LookupDc(const KESTWINJOIN &j)
{
    if (j.szWorkgroup[0] != '\0' && !kwin::ArgWordOk(j.szWorkgroup)) return;
    try {
        std::vector<std::string> argv = {kwin::kNet, "lookup", "dc"};
        if (j.szWorkgroup[0] != '\0') argv.push_back(j.szWorkgroup);
        if (kwin::RunInto(argv, SZF_WIN_PDC_IP, false) == 0) return;
        argv[2] = "pdc";
        kwin::RunInto(argv, SZF_WIN_PDC_IP, false);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
}

// Goes on from what the Active Directory attempt found (workgroup, realm, KDC list).
int WININt4Join(JoinCopy *c)
{
    KESTWINJOIN *j = &c->join;
    syslog(LOG_ERR, "%s:%d Use rpc join", __func__, __LINE__);
    if (j->szWorkgroup[0] != '\0') {
        syslog(LOG_ERR, "%s:%d rpc join: use NetBios name=%s", __func__, __LINE__, j->szWorkgroup);
    } else {
        if (!c->ServerEmpty() && WorkgroupFrom(j, j->szPasswordServer))
            syslog(LOG_ERR, "%s:%d rpc join: get domain netbios name=%s", __func__, __LINE__, j->szWorkgroup);
        if (j->szWorkgroup[0] == '\0' && (c->ServerEmpty() || c->ServerStar())) {
            if (!c->HasDot()) {
                CopyCut(j->szWorkgroup, sizeof j->szWorkgroup, c->domain);
                syslog(LOG_ERR, "%s:%d rpc join: use NetBios name=%s", __func__, __LINE__, j->szWorkgroup);
            } else if (j->szKDCList[0] != '\0' || j->szRealm[0] != '\0') {
                if (WorkgroupFrom(j, j->szKDCList[0] != '\0' ? j->szKDCList : j->szRealm))
                    syslog(LOG_ERR, "%s:%d rpc join: get domain netbios name=%s", __func__, __LINE__,
                           j->szWorkgroup);
            } else {
                syslog(LOG_ERR, "%s:%d rpc join: query netbios name failed", __func__, __LINE__);
                return -1;
            }
        }
    }
    LookupDc(*j);
    if (WINICheckAndJoinDomain(j, 0, 0) != 0) {
        syslog(LOG_ERR, "%s(%d) rpc join failed\n", __func__, __LINE__);
        return -1;
    }
    if (kwin::SmbConfModify(j, 0, 0, &c->write) != 0) {
        syslog(LOG_ERR, "%s(%d) modify configuration failed\n", __func__, __LINE__);
        WINIState1Set(__func__, kErrSystem);
        return -1;
    }
    return 0;
}

int DomainJoin(JoinCopy *c)
{
    const char *szServerKey = "ads:dc_name", *szTimeKey = "ads:mtime";
    if (WINIAdsJoin(c) != 0) {
        if (WININt4Join(c) != 0) return DomainFail(c);
        szServerKey = "rpc:desthost";
        szTimeKey = "rpc:mtime";
    }
    char dc[1024] = "";
    if (WINIDomainInfoCachedDCGet(szServerKey, szTimeKey, dc, sizeof dc) == 1 && KESTNetIsConnected(dc, 445, 5) != 1) {
        syslog(LOG_ERR, "%s:%d 445/tcp for DC [%s] is unreachable. Please check your network or firewall settings.",
               kJoinStep, __LINE__, dc);
        WINIState1Set(kJoinStep, "445/tcp is unreachable for DC. Please check the network and firewall settings.");
        return DomainFail(c);
    }
    if (WINISambaServiceSet(0) != 1) {
        syslog(LOG_ERR, "%s(%d) stop samba service failed\n", kJoinStep, __LINE__);
        WINIState1Set(kJoinStep, kErrSystem);
        return Restore(*c, false);
    }
    KPlatSleep(1);
    if (WININsswitchWinbindSet(1) != 0) {
        syslog(LOG_ERR, "%s(%d) modify nsswitch failed\n", kJoinStep, __LINE__);
        WINIState1Set(kJoinStep, kErrSystem);
        return Restore(*c, true);
    }
    return Finish(c);
}

int Join1(const KESTWINJOIN *pJoin)
{
    WINIState1Set(kJoinStep, "start");
    if (!RequestOk(pJoin)) {
        syslog(LOG_ERR, "%s(%d) bad parameters", kJoinStep, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        WINIState1Set(kJoinStep, kErrSystem);
        return -1;
    }
    try {
        JoinCopy c;
        if (!FillCopy(*pJoin, &c)) {
            WINIState1Set(kJoinStep, kErrSystem);
            return -1;
        }
        struct WinLocked {
            bool held = KLIBCFileLock(kWinLock, kWinLockWait) == 0;
            ~WinLocked()
            {
                if (held) KLIBCFileUnlock(kWinUnlock);
            }
        } lock;
        if (!lock.held) {
            syslog(LOG_ERR, "%s(%d) another join runs [0x%04X]", kJoinStep, __LINE__, KLIBCErrGet());
            WINIState1Set(kJoinStep, kErrSystem);
            return -1;
        }
        if (!Settle()) {
            WINIState1Set(kJoinStep, kErrSystem);
            return -1;
        }
        // At most 64 KiB is read: a longer file is never written back cut.
        c.nssSaved = kwin::ReadSmallFile(SZF_NSSWITCH_CONF, &c.nss) && c.nss.size() < 64 * 1024;
        if (!c.nssSaved) c.nss.clear();
        if (!Backup(c.copied)) {
            syslog(LOG_ERR, "%s(%d) backup files failed\n", kJoinStep, __LINE__);
            WINIState1Set(kJoinStep, kErrSystem);
            return -1;
        }
        // Recorded before the first change, and again under each smb.conf
        // write's lock before it is made.
        if (!RecordWrite(c, c.write)) {
            WINIState1Set(kJoinStep, kErrSystem);
            return -1;
        }
        c.write.record = [&c](const kwin::JoinWrite &keys) { return RecordWrite(c, keys); };
        const int r = c.join.mode == 0 ? WorkgroupJoin(&c) : DomainJoin(&c);
        // A join that ended before changing anything leaves no record either.
        if (!c.recordKept) RecordDrop();
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        WINIState1Set(kJoinStep, kErrSystem);
        return -1;
    }
}

} // namespace
} // namespace kwinjoin

int KESTWinJoin1(const KESTWINJOIN *pJoin) { return kwinjoin::Join1(pJoin); }
