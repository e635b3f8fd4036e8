// Helpers of the domain join sources (declared in win_internal.h).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "kestcore/text_control.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/proc_run.h"
#include "kest/err.h"
#include "win_cred.h"
#include "win_internal.h"

// Checks names and writes files for the domain join. The name checks are pure tests: realms and
// server entries share one host character rule, while NetBIOS names pass through a blacklist and a
// length limit. UsableServers applies the server check to a split list. RunInto sends a child's
// output to a file, and WriteWhole replaces a file through a rewrite that it commits last.
static bool HostChars(std::string_view v)
{
    if (v.empty() || v.size() > 255 || v[0] == '-' || v[0] == '.') return false;
    for (char c : v) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool kwin::ServerEntryOk(std::string_view entry) { return HostChars(entry); }

bool kwin::RealmOk(std::string_view realm) { return HostChars(realm); }

bool kwin::NameCharsOk(std::string_view name)
{
    if (ktext::HasControl(name)) return false;
    // strchr also matches its own terminator, so a NUL byte in the name is refused here too.
    for (unsigned char c : name)
        if (std::strchr(";=\"><*+:\\|?,[]/", c) != nullptr) return false;
    return true;
}

bool kwin::NetbiosNameOk(std::string_view name)
{
    // Fifteen characters pass, sixteen fail.
    if (name.empty() || name.size() > 15 || name[0] == '-' || name[0] == ' ') return false;
    // smb.conf's readers would give back "WG " as "WG".
    return NameCharsOk(name) && ktext::ReadsBack(name);
}

std::vector<std::string> kwin::UsableServers(const char *szSrc, std::string_view list)
{
    std::vector<std::string> out;
    for (std::string &entry : ServerListSplit(list)) {
        // Wildcard entries are dropped quietly; this must precede ServerEntryOk, which would
        // refuse '*' and log it as bad.
        if (entry.find('*') != std::string::npos) continue;
        if (!ServerEntryOk(entry)) {
            syslog(LOG_ERR, "%s:%d skip bad server entry", szSrc, __LINE__);
            continue;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

bool kwin::WriteAllFd(int fd, std::string_view text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A short write just advances done, so the next pass sends the rest; a return of 0 counts
        // as failure, which keeps the loop from spinning.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Needs a non-empty argv. Gives the child's status, or -1 when szOut can't be opened or memory
// runs out. szOut is truncated before the run, so a failed command does not keep the old contents.
int kwin::RunInto(const std::vector<std::string> &argv, const char *szOut, bool fErrToo, const CredFile *pCred)
{
    int fd = open(szOut, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    try {
        kproc::RunSpec job;
        job.szProg = argv[0].c_str();
        job.argv = argv;
        job.fdOut = fd;
        // Sharing one descriptor means one file offset, so the two streams don't overwrite each
        // other.
        if (fErrToo) job.fdErr = fd;
        if (pCred != nullptr) pCred->Feed(&job);
        kproc::RunResult r = kproc::RunCapture(job);
        if (job.stdinText) Wipe(&*job.stdinText);
        close(fd);
        return r.status;
    } catch (const std::bad_alloc &) {
        close(fd);
        return -1;
    }
}

uint32_t kwin::WriteWhole(const char *szPath, std::string_view text)
{
    kfile::FileRewrite rw;
    // Root's and 0644 whether new or old: an old file's owner or mode is no
    // reason to keep giving it to another user.
    if (uint32_t e = rw.BeginReplace(szPath, 0644)) return e;
    if (!kfile::Put(rw.Out(), text)) return ERR_WRITE_FAILED;
    return rw.Commit();
}
