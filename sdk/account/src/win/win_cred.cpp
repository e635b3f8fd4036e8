#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "kest/err.h"
#include "win_cred.h"
#include "win_internal.h"

// "<this>.<pid>.XXXXXX": a kill leaves the password in it only until the
// next Create, which removes the folders of processes that are gone.
static constexpr const char *kCredDir = "/var/run/kestcred";

// The longest password net reads whole from its stdin.
static constexpr size_t kFeedMax = 127;

static bool CredValueOk(const char *s)
{
    return s != nullptr && std::strpbrk(s, "\r\n") == nullptr;
}

uint32_t kwin::CredFile::Create(const char *szUser, const char *szPass, const char *szDomain)
{
    Remove();
    if (!CredValueOk(szUser) || !CredValueOk(szPass) || (szDomain != nullptr && !CredValueOk(szDomain)))
        return ERR_BAD_PARAMETERS;
    // net's file reader would drop these blanks; its stdin reader keeps them
    // but reads at most 127 bytes (more would be cut silently).
    const bool fFeed = szPass[0] == ' ' || szPass[0] == '\t';
    if (fFeed && std::strlen(szPass) > kFeedMax) return ERR_BAD_PARAMETERS;
    try {
        if (fFeed) {
            feed_.reserve(std::strlen(szPass) + 1);
            feed_.append(szPass).push_back('\n');
        }
        // One allocation, so no copy of the password is left in freed memory.
        std::string text;
        text.reserve(std::strlen(szUser) + std::strlen(szPass) +
                     (szDomain != nullptr ? std::strlen(szDomain) : 0) + 48);
        text.append("username = ").append(szUser).append("\n");
        if (!fFeed) text.append("password = ").append(szPass).append("\n");
        if (szDomain != nullptr) text.append("domain = ").append(szDomain).append("\n");
        dir_.emplace();
        if (dir_->Make(kCredDir) != 0) {
            dir_.reset();
            Wipe(&text);
            return ERR_OPEN_FAILED;
        }
        path_ = dir_->Path() + "/cred";
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            Remove();
            Wipe(&text);
            return ERR_OPEN_FAILED;
        }
        bool ok = fchown(fd, 0, 0) == 0 && fchmod(fd, 0600) == 0 && kwin::WriteAllFd(fd, text) &&
                  fsync(fd) == 0;
        Wipe(&text);
        if (close(fd) != 0) ok = false;
        if (!ok) {
            Remove();
            return ERR_WRITE_FAILED;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        Remove();
        return ERR_OUT_OF_MEMORY;
    }
}

void kwin::CredFile::Feed(kproc::RunSpec *pJob) const
{
    if (feed_.empty() || path_.empty()) return;
    pJob->stdinText = feed_;
    pJob->env.push_back("PASSWD_FD=0");
}

void kwin::CredFile::Remove()
{
    Wipe(&feed_);
    if (!path_.empty()) {
        unlink(path_.c_str());
        path_.clear();
    }
    dir_.reset();
}
