#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/file.h"
#include "kest/szhash.h"

namespace {

struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(1024);
    ~Hash() { KLIBCSzHashFree(p); }
};
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(1024);
    ~List() { KLIBCSzListFree(p); }
};

// The share's entries into a fresh hash: their count, or -1 (logged).
int SectionRead(const char *szShare, Hash *pHash)
{
    if (pHash->p == nullptr) return -1;
    int n = KLIBCFileGetSection(kbkp::kWorkingList, szShare, &pHash->p);
    if (n < 0) BkpSyslog(0, 0, "%s:%d KLIBCFileGetSection() failed. [%s]", KLIB_SRC, __LINE__, szShare);
    return n;
}

// 1 when a live process holds szConflict in the section, 0 when none does,
// -1 on failure.
int SectionConflict(const char *szShare, const char *szConflict)
{
    Hash h;
    int n = SectionRead(szShare, &h);
    if (n < 0) return -1;
    if (n == 0) return 0;
    List keys;
    if (keys.p == nullptr || KLIBCSzHashEnumKey(h.p, &keys.p) < 1) {
        BkpSyslog(0, 0, "%s:%d KLIBCSzHashEnumKey() failed.", KLIB_SRC, __LINE__);
        return -1;
    }
    for (int k = 0; k < keys.p->nItem; ++k) {
        const char *szKey = KLIBCSzListGet(keys.p, k);
        const char *szValue = KLIBCSzHashGetValue(h.p, szKey);
        if (szValue != nullptr && std::string_view(szValue) == szConflict && kbkp::PidKeyAlive(szKey)) return 1;
    }
    return 0;
}

// 1 when a live process holds szConflict on one of the shares, 0 when none
// does, -1 on failure.
int ConflictFind(const KLIBSZLIST *pShares, const char *szConflict)
{
    for (int i = 0; i < pShares->nItem; ++i) {
        std::vector<std::string> sections;
        if (!kbkp::WorkingSections(KLIBCSzListGet(pShares, i), &sections)) return -1;
        for (const std::string &section : sections) {
            int r = SectionConflict(section.c_str(), szConflict);
            if (r != 0) return r;
        }
    }
    return 0;
}

// Records szOwn for this process on every share; 0 or -1.
int OwnMark(const KLIBSZLIST *pShares, const char *szOwn)
{
    char szPid[16];
    snprintf(szPid, sizeof szPid, "%d", int(getpid()));
    for (int i = 0; i < pShares->nItem; ++i) {
        // The share's section in the spelling the list has it, if any.
        std::vector<std::string> sections;
        if (!kbkp::WorkingSections(KLIBCSzListGet(pShares, i), &sections)) return -1;
        const char *szShare = sections.empty() ? KLIBCSzListGet(pShares, i) : sections.front().c_str();
        Hash h;
        int n = SectionRead(szShare, &h);
        if (n < 0) return -1;
        if (KLIBCSzHashSetValue(&h.p, szPid, szOwn) < 0) {
            BkpSyslog(0, 0, "%s:%d Set hash failed. key=[%s], value=[%s]", KLIB_SRC, __LINE__, szPid, szOwn);
            return -1;
        }
        int r = n > 0 ? 0 : KLIBCFileAddSection(kbkp::kWorkingList, szShare, h.p, "%s=%s\n");
        // A section header without entries is there already: it is replaced.
        if (r == 0) r = KLIBCFileSetSection(kbkp::kWorkingList, szShare, szShare, h.p, "%s=%s\n");
        if (r < 1) {
            BkpSyslog(0, 0, "%s:%d Add %s section failed.", KLIB_SRC, __LINE__, szShare);
            return -1;
        }
    }
    return 0;
}

}  // namespace

int KESTCheckIfShareRestoring(const KLIBSZLIST *pShares, const char *szOwn, const char *szConflict)
{
    if (pShares == nullptr || szOwn == nullptr || szConflict == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    if (pShares->nItem == 0) return 0;
    // The lock lives in a file of its own: the list's inode changes with
    // every rewrite, so a lock on it would not keep a later opener out.
    bool fLockFailed = false;
    int fdLock = kbkp::WorkingLockTake(&fLockFailed);
    if (fdLock < 0) {
        if (fLockFailed)
            BkpSyslog(0, 0, "%s:%d File lock failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        else
            BkpSyslog(0, 0, "%s:%d Open file failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        return -1;
    }
    int ret = -1;
    int fd = open(kbkp::kWorkingList, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        BkpSyslog(0, 0, "%s:%d Open file failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
    } else {
        ret = ConflictFind(pShares, szConflict);
        if (ret == 0) ret = OwnMark(pShares, szOwn);
    }
    if (fd >= 0) close(fd);
    if (!kbkp::WorkingLockRelease(fdLock)) {
        BkpSyslog(0, 0, "%s:%d File lock failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        ret = -1;
    }
    return ret;
}
