/*
 * Takes the calling process off the list of shares being worked on. The list has one section per
 * share with process ids as keys, and a section goes away with its last live process.
 * KESTBkpShareWorkingRelease holds the lock across the whole pass and calls ShareRelease for each
 * section that WorkingSections gives for a share.
 */
#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "backup_util_internal.h"
#include "kest/backup.h"
#include "kest/file.h"
#include "kest/szhash.h"

// Drops this process's entry and those of processes that are gone from the
// share's section; 0 or -1.
static int ShareRelease(const char *szShare, const char *szPid)
{
    KLIBSZHASH *pHash = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *pKeys = KLIBCSzListAlloc(1024);
    int ret = 0;
    // -2 stands for out of memory, here as well as from the call. A result of 0 means no entries,
    // and the section is left alone.
    int n = pHash && pKeys ? KLIBCFileGetSection(kbkp::kWorkingList, szShare, &pHash) : -2;
    if (n == -2) {
        BkpSyslog(0, 0, "%s:%d Out of memory!!", KLIB_SRC, __LINE__);
        ret = -1;
    } else if (n < 0) {
        BkpSyslog(0, 0, "%s:%d KLIBCFileGetSection() failed. [%s]", KLIB_SRC, __LINE__, szShare);
        ret = -1;
    } else if (n > 0) {
        // Our own key must go first: this process is alive, so the loop below would count it and
        // keep the section.
        KLIBCSzHashRemoveKey(pHash, szPid);
        int left = 0;
        if (KLIBCSzHashEnumKey(pHash, &pKeys) >= 0) {
            // The keys were copied to a list of their own, so entries can be removed from the hash
            // during the loop. With 4321 (us), 4400 (gone) and 4500 (alive), only 4500 stays and
            // left is 1.
            for (int k = 0; k < pKeys->nItem; ++k) {
                const char *szKey = KLIBCSzListGet(pKeys, k);
                if (kbkp::PidKeyAlive(szKey))
                    ++left;
                else
                    KLIBCSzHashRemoveKey(pHash, szKey);
            }
        }
        if (left > 0) {
            if (KLIBCFileSetSection(kbkp::kWorkingList, szShare, szShare, pHash, "%s=%s\n") < 1) {
                BkpSyslog(0, 0, "%s:%d Modify %s section failed.", KLIB_SRC, __LINE__, szShare);
                ret = -1;
            }
        } else if (KLIBCFileRemoveSection(kbkp::kWorkingList, szShare) < 1) {
            BkpSyslog(0, 0, "%s:%d Remove %s section failed.", KLIB_SRC, __LINE__, szShare);
            ret = -1;
        }
    }
    KLIBCSzListFree(pKeys);
    KLIBCSzHashFree(pHash);
    return ret;
}

int KESTBkpShareWorkingRelease(const KLIBSZLIST *pShares)
{
    if (pShares == nullptr) {
        BkpSyslog(0, 0, "%s:%d Input bad parameter.", KLIB_SRC, __LINE__);
        return -1;
    }
    bool fLockFailed = false;
    // Taken before the list is read, so that no other holder of the lock can change a section
    // between our read and our write.
    int fdLock = kbkp::WorkingLockTake(&fLockFailed);
    if (fdLock < 0) {
        if (fLockFailed)
            BkpSyslog(0, 0, "%s:%d File lock failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        else
            BkpSyslog(0, 0, "%s:%d Open file %s failed.", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        return -1;
    }
    char szPid[16];
    snprintf(szPid, sizeof szPid, "%d", int(getpid()));
    int ret = 0;
    // Nothing to release without the list.
    if (access(kbkp::kWorkingList, F_OK) == 0) {
        // The first failure stops both loops, and shares after it keep their entries.
        for (int i = 0; ret == 0 && i < pShares->nItem; ++i) {
            std::vector<std::string> sections;
            if (!kbkp::WorkingSections(KLIBCSzListGet(pShares, i), &sections)) ret = -1;
            for (size_t k = 0; ret == 0 && k < sections.size(); ++k) ret = ShareRelease(sections[k].c_str(), szPid);
        }
    }
    // Reached after failures as well, so the lock is not left held; a failed unlock turns the
    // result into -1.
    if (!kbkp::WorkingLockRelease(fdLock)) {
        BkpSyslog(0, 0, "%s:%d File lock failed. [%s]", KLIB_SRC, __LINE__, kbkp::kWorkingList);
        ret = -1;
    }
    return ret;
}
