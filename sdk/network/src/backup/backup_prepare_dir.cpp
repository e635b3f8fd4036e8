/*
 * Makes a folder together with its missing parents, calling itself on the parent first. Only a
 * real folder counts as present: lstat does not follow a link, so a link to a folder is refused.
 */
#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "kest/backup.h"

int KESTBkpPrepareDir(const char *szPath)
{
    if (szPath == nullptr || *szPath == '\0') return -1;
    struct stat st;
    if (lstat(szPath, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        BkpSyslog(0, 0, "%s:%d [%s] is not directory", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    if (errno != ENOENT) return -1;
    std::string path(szPath);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For "/a/b/" the trimmed path is "/a/b", the slash is at 2 and the parent is "/a". For "/a"
    // the slash is at 0, which ends the recursion.
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string parent = path.substr(0, slash);
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        if (KESTBkpPrepareDir(parent.c_str()) != 0) {
            BkpSyslog(0, 0, "%s:%d mkdir [%s] fail", KLIB_SRC, __LINE__, parent.c_str());
            return -1;
        }
    }
    // Backup destinations sit in shares that other services write too.
    if (mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        BkpSyslog(0, 0, "%s:%d mkdir [%s] fail", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    }
    return 0;
}
