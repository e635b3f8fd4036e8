#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/share.h"
#include "kest/str.h"
#include "kestshare/valid_lists.h"
#include "kestcore/bdb_stamp.h"
#include "share/share_internal.h"

namespace {

constexpr int kNameSize = 495;

// One line of a share section into the hash, split at its first '=' into a
// trimmed key and value as KLIBCStrSepPair splits, in place (the line is the
// reader's own copy). Comments and lines that are no key=value pair are
// skipped (logged), keeping the share: dropping it would delete the share
// from smb.conf at the next dump. False when storing failed.
bool AddShareLine(char *szLine, const char *szSection, KLIBSZHASH **ppHash)
{
    if (*szLine == '\0' || *szLine == '#' || *szLine == ';') return true;
    char *pEq = std::strchr(szLine, '=');
    if (pEq == nullptr) {
        syslog(LOG_ERR, "%s:%d Skip bad line in section[%s]: [%s]", KLIB_SRC, __LINE__, szSection, szLine);
        return true;
    }
    *pEq = '\0';
    if (KLIBCStrTrimSpace(szLine, nullptr) <= 0) { // no key
        syslog(LOG_ERR, "%s:%d Skip bad line in section[%s]: [=%s]", KLIB_SRC, __LINE__, szSection, pEq + 1);
        return true;
    }
    KLIBCStrTrimSpace(pEq + 1, nullptr);
    return KLIBCSzHashSetValue(ppHash, szLine, pEq + 1) >= 0;
}

// The section data cleared for the next section, the hash emptied whole:
// KLIBCSzHashClear leaves each slot it held as a removed slot, and as those
// piled up section after section every store and every lookup of a key the
// section lacks probed the whole table. Only lookups by key read this hash.
void SectionDataClear(KLIBSZLIST *pList, KLIBSZHASH *pHash, int type)
{
    ShareDBSectionDataClear(pList, pHash, type);
    if (type == 0) std::memset(pHash->slots, 0, sizeof pHash->slots[0] * pHash->nBuckets);
}

} // namespace

int KESTShareDBBuild(FILE *fp, KESTSHAREDB *pDb)
{
    if (fp == nullptr || pDb == nullptr || pDb->pBdb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *pList = KLIBCSzListAlloc(512);
    KLIBSZHASH *pHash = KLIBCSzHashAllocator(128, 2048); // room for a whole section: no probing chains, no growth
    char *szLine = nullptr;
    size_t cbLine = 0;
    int ret = -1;
    if (pList == nullptr || pHash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else {
        char szName[kNameSize] = {};
        int type = -1;
        // Without the account databases no share list can be checked: the
        // build stops, so the old store and smb.conf stay.
        bool fNoAccounts = false;
        // Opened at the first share section, once for all of them.
        kacct::ValidLists *pAccounts = nullptr;
        auto store = [&] {
            if (type != 0 && type != 1) return;
            if (type == 0 && pAccounts == nullptr && pHash->nItems > 0) pAccounts = kshare::ValidListsOpen();
            if (kshare::SetOne(pDb, pList, pHash, szName, type, pAccounts) != 0) {
                syslog(LOG_ERR, "%s:%d ShareDBSetOne() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
                fNoAccounts = type == 0 && KLIBCErrGet() == ERR_OPEN_FAILED;
            }
            SectionDataClear(pList, pHash, type);
        };
        ssize_t n;
        while (!fNoAccounts && (n = getline(&szLine, &cbLine, fp)) >= 0) {
            if (n > 0 && KLIBCFileIsSectionLine(szLine, int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)) == 1) {
                store();
                type = -1;
                if (KESTShareParseSectionName(szLine, szName, sizeof szName) != 0) {
                    syslog(LOG_ERR, "%s:%d Failed to parse section name[%s], kesterr=0x%04X", KLIB_SRC, __LINE__,
                           szLine, KLIBCErrGet());
                    continue;
                }
                type = KESTShareSectionTypeGet(szName);
                if (type == 1 && KLIBCSzListPush(&pList, szName) < 0) {
                    syslog(LOG_ERR, "%s:%d KLIBCSzListPush [%s] failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, szName,
                           KLIBCErrGet());
                    type = -1;
                }
                continue;
            }
            if (type != 0 && type != 1) continue; // before the first section, or a dropped one
            KLIBCStrTrimSpace(szLine, nullptr);
            bool ok = type == 0 ? AddShareLine(szLine, szName, &pHash) : KLIBCSzListPush(&pList, szLine) >= 0;
            if (!ok) {
                syslog(LOG_ERR, "%s:%d Failed to set section data. section[%s], kesterr=0x%04X", KLIB_SRC, __LINE__,
                       szName, KLIBCErrGet());
                SectionDataClear(pList, pHash, type);
                type = -1;
            }
        }
        if (!fNoAccounts) store();
        kshare::ValidListsClose(pAccounts);
        struct stat st{};
        if (fNoAccounts) {
            KLIB_ERR(ERR_OPEN_FAILED);
        } else if (!std::feof(fp) || std::ferror(fp)) {
            syslog(LOG_ERR, "%s:%d Fail to read the end of the file. errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(ERR_READ_FAILED);
        } else if (fstat(fileno(fp), &st) != 0) {
            syslog(LOG_ERR, "%s:%d fstat() failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(ERR_STAT_FAILED);
        } else if (kbdb::SyncStampSet(pDb->pBdb, &st) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
        } else {
            ret = 0;
        }
    }
    std::free(szLine);
    KLIBCSzHashFree(pHash);
    KLIBCSzListFree(pList);
    return ret;
}
