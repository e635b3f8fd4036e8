/*
 * Joins the machine to a domain by running net against a small configuration file made for that
 * one run. WINICheckAndJoinDomain checks the strings and puts the user and password in a
 * credentials file, then RunJoin writes the configuration, runs net and removes the file again. An
 * ADS join that fails is tried once more with the servers named on the command line.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "kestcore/file_rewrite.h"
#include "kest/err.h"
#include "kest/win.h"
#include "win_cred.h"
#include "win_internal.h"

namespace {

constexpr const char *kJoinStep = "WINICheckAndJoinDomain";

// Every entry of the list, after its ":port" cut, is a plain host name.
bool ServerListOk(const char *szList)
{
    std::string_view list(szList);
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = list.find_first_of(", \t", i);
        if (end == std::string_view::npos) end = list.size();
        std::string_view e = list.substr(i, end - i);
        // For "dc1:389, dc2" the hosts checked are dc1 and dc2; the empty piece between the comma
        // and the blank is skipped.
        if (!e.empty() && !kwin::ServerEntryOk(e.substr(0, e.find(':')))) return false;
        i = end + 1;
    }
    return true;
}

int RunJoin(const KESTWINJOIN &join, int fAds, int fSign, const kwin::CredFile &cred)
{
    unlink(SZF_WIN_SMB_ADS); // a leftover of an attempt that was cut short
    // O_EXCL and O_NOFOLLOW make the open fail if anything stands at this path again after the
    // unlink, so the text never lands in an existing file or behind a link.
    int fd = open(SZF_WIN_SMB_ADS, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d can't open smb.ads", KLIB_SRC, __LINE__);
        WINIState1Set(kJoinStep, "Error System.");
        return -1;
    }
    // Declared only after the open succeeded, so every later return, and an exception from the
    // string building, removes the file this call made.
    struct Remove {
        ~Remove() { unlink(SZF_WIN_SMB_ADS); }
    } removeAds;
    std::string text = "[global]\n";
    if (fAds) {
        text += "security=ads\nworkgroup=" + std::string(join.szWorkgroup) + "\n";
        if (fSign) text += "client ldap sasl wrapping=sign\n";
        text += "realm=" + std::string(join.szRealm) + "\n";
    } else {
        text += "security=domain\nworkgroup=" + std::string(join.szWorkgroup) + "\nrealm=*\n";
    }
    if (join.szPasswordServer[0] != '\0') text += "password server=" + std::string(join.szPasswordServer) + "\n";
    bool written = kwin::WriteAllFd(fd, text) && fsync(fd) == 0;
    // The mode given to open is cut by the umask; this sets 0644 whatever the umask is.
    if (fchmod(fd, 0644) != 0) written = false;
    if (close(fd) != 0) written = false;
    // A failed write, fsync, mode change or close all end here, so net never runs on a partial
    // configuration.
    if (!written) {
        syslog(LOG_ERR, "%s:%d write smb.ads fail", KLIB_SRC, __LINE__);
        if (fAds) WINIState1Set(kJoinStep, "Error System.");
        return -1;
    }
    std::vector<std::string> argv = {kwin::kNet, fAds ? "ads" : "rpc", "join", "-A", cred.Path(), "-s",
                                     SZF_WIN_SMB_ADS};
    int status = kwin::RunInto(argv, SZF_WIN_LAST_JOIN_INFO, true, &cred);
    if (status != 0) syslog(LOG_ERR, "%s:%d %s fail [%d]", KLIB_SRC, __LINE__, kwin::JoinArgv(argv).c_str(), status);
    // The second run repeats the first arguments and adds -S with the list as it stands. If an
    // entry is bad, that run is skipped and status keeps the first failure.
    if (status != 0 && fAds && join.szPasswordServer[0] != '\0') {
        if (!ServerListOk(join.szPasswordServer)) {
            syslog(LOG_ERR, "%s:%d skip bad server entry", KLIB_SRC, __LINE__);
        } else {
            argv.push_back("-S");
            argv.push_back(join.szPasswordServer);
            status = kwin::RunInto(argv, SZF_WIN_LAST_JOIN_INFO, true, &cred);
            if (status != 0)
                syslog(LOG_ERR, "%s:%d %s fail [%d]", KLIB_SRC, __LINE__, kwin::JoinArgv(argv).c_str(), status);
        }
    }
    if (status != 0) {
        WINIState1Set(kJoinStep, "join domain fail");
        return -1;
    }
    syslog(LOG_ERR, "%s:%d joined domain %s", KLIB_SRC, __LINE__, fAds && fSign ? "with signing" : "");
    return 0;
}

} // namespace

int WINICheckAndJoinDomain(const KESTWINJOIN *pJoin, int fAds, int fSign)
{
    // These three fields become lines of the configuration file, where a line break would start a
    // setting of its own. The user and password get the same check in CredFile::Create.
    if (pJoin == nullptr || pJoin->szUser == nullptr || pJoin->szPass == nullptr ||
        kfile::HasLineBreak(pJoin->szWorkgroup) || kfile::HasLineBreak(pJoin->szRealm) ||
        kfile::HasLineBreak(pJoin->szPasswordServer)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        // The credentials reach net through a root-only file, never its argv.
        kwin::CredFile cred;
        if (uint32_t e = cred.Create(pJoin->szUser, pJoin->szPass)) {
            KLIB_ERR(e);
            WINIState1Set(kJoinStep, "Error System.");
            return -1;
        }
        return RunJoin(*pJoin, fAds, fSign, cred);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
