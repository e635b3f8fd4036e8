#include "web/web_sed_edit.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kest/err.h"
#include "kest/proc.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

// The folders of the files a run edits, each with the names of its files.
using Edits = std::map<std::string, std::vector<std::string>>;

// Deeper than any configuration tree; a loop of bind mounts ends here.
constexpr int kMaxDepth = 32;

bool MkstempTail(std::string_view s)
{
    if (s.size() != 6)
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A temporary sed -i makes for the file `base`: busybox's "<base>XXXXXX" or
// GNU's "sedXXXXXX".
bool SedTempOf(std::string_view name, std::string_view base)
{
    if (name.size() == 9 && name.substr(0, 3) == "sed" && MkstempTail(name.substr(3)))
        return true;
    return name.size() == base.size() + 6 && name.substr(0, base.size()) == base &&
           MkstempTail(name.substr(base.size()));
}

// The entry names of the folder, never through a link; false when it cannot
// be read.
bool Names(int dirFd, const char *szName, std::vector<std::string> *names, int *pFd)
{
    int fd = openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return false;
    }
    while (const struct dirent *e = readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            names->emplace_back(e->d_name);
    *pFd = dup(fd);
    closedir(d);
    return *pFd >= 0;
}

// The regular files below the folder, as find -type f walks it (no link
// followed), those matching szGlob when one is given.
void Walk(int dirFd, const std::string &path, const char *szName, const char *szGlob, int depth, Edits *edits)
{
    std::vector<std::string> names;
    int fd = -1;
    if (depth > kMaxDepth || !Names(dirFd, szName, &names, &fd))
        return;
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(fd, path + "/" + name, name.c_str(), szGlob, depth + 1, edits);
        else if (S_ISREG(st.st_mode) && (szGlob == nullptr || fnmatch(szGlob, name.c_str(), 0) == 0))
            (*edits)[path].push_back(name);
    }
    close(fd);
}

// The record: an entry per edited file ('e' and its path) and per name of a
// temporary's form already beside one ('k' and its path), each ended by a
// NUL (a file name may hold any other byte).
std::string RecordText(const Edits &edits)
{
    std::string text;
    for (const auto &[dir, files] : edits) {
        for (const std::string &f : files)
            text.append("e").append(dir).append("/").append(f).push_back('\0');
        std::vector<std::string> names;
        int fd = -1;
        if (!Names(AT_FDCWD, dir.c_str(), &names, &fd))
            continue;
        close(fd);
        for (const std::string &name : names)
            for (const std::string &f : files)
                if (SedTempOf(name, f)) {
                    text.append("k").append(dir).append("/").append(name).push_back('\0');
                    break;
                }
    }
    return text;
}

bool ReadRecord(const char *szRecord, Edits *edits, std::set<std::string> *kept)
{
    kfile::Fd fd(kfile::OpenReadNoLink(szRecord));
    if (fd.get() < 0)
        return false;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t got = read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buf, size_t(got));
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            break;  // a record cut short: its last entry is not whole
        std::string_view entry(text.data() + at, end - at);
        const size_t slash = entry.rfind('/');
        if (entry.size() > 1 && entry[0] == 'e' && slash != std::string_view::npos && slash > 1)
            (*edits)[std::string(entry.substr(1, slash - 1))].emplace_back(entry.substr(slash + 1));
        else if (entry.size() > 1 && entry[0] == 'k')
            kept->emplace(entry.substr(1));
        at = end + 1;
    }
    return true;
}

}  // namespace

namespace updtweb {

void SedLeftoversRemove(const char *szRecord)
{
    Edits edits;
    std::set<std::string> kept;
    if (!ReadRecord(szRecord, &edits, &kept))
        return;
    for (const auto &[dir, files] : edits) {
        std::vector<std::string> names;
        int fd = -1;
        if (!Names(AT_FDCWD, dir.c_str(), &names, &fd))
            continue;
        for (const std::string &name : names) {
            const std::string path = dir + "/" + name;
            if (kept.count(path) != 0)
                continue;
            for (const std::string &f : files) {
                struct stat st, of;
                if (!SedTempOf(name, f) || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                // Root's, or given the edited file's owner as sed does.
                const bool owner = st.st_uid == 0 || (fstatat(fd, f.c_str(), &of, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                      S_ISREG(of.st_mode) && of.st_uid == st.st_uid);
                if (owner && unlinkat(fd, name.c_str(), 0) == 0)
                    UPDT_STEP_ERR("Removed %s, left by a killed sed -i", path.c_str());
                break;
            }
        }
        close(fd);
    }
    unlink(szRecord);
}

int SedEdit(const char *szRecord, std::initializer_list<const char *> trees, const char *szGlob, char *const argv[])
{
    SedLeftoversRemove(szRecord);
    Edits edits;
    for (const char *tree : trees)
        Walk(AT_FDCWD, tree, tree, szGlob, 0, &edits);
    if (!edits.empty()) {
        if (uint32_t e = kfile::CreateNew(szRecord, 0600, RecordText(edits))) {
            KLIB_ERR(e);
            UPDT_STEP_ERR("Failed to record the files sed edits in %s" UPDT_KERR_FMT, szRecord, UPDT_KERR_ARGS);
            return -1;
        }
    }
    const int ret = KLIBCProcExecv(argv[0], argv, 1);
    // A sed that failed on its own may have left one too.
    SedLeftoversRemove(szRecord);
    return ret;
}

}  // namespace updtweb
