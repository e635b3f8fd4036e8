#include <strings.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/user.h"
#include "user_internal.h"

namespace {

bool NoList(const char *szName)
{
    return strcasecmp(szName, "admin") == 0 || strcasecmp(szName, "guest") == 0;
}

// The privilege file is "name:id:id" lines read back by the database build:
// a ':' or a control character in the name, or a line break in an id, would
// forge a line or a field there; an empty name is a line the build drops.
bool EntryOk(const char *szName, const KLIBSZLIST *pList)
{
    if (szName[0] == '\0' || !kuser::FieldOk(szName, false)) return false;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *item = KLIBCSzListGet(pList, i);
        if (item != nullptr && std::strpbrk(item, "\r\n") != nullptr) return false;
    }
    return true;
}

int UserPrivilegeDelete(KESTUSERDB *pDb, const char *szName)
{
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (NoList(szName)) return 0;
    std::string key;
    if (!kacct::UpperKey(szName, &key)) {
        syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    if (KESTUserDBCheckExists(pDb, key.c_str(), int(key.size()), nullptr, 0) != 1) {
        syslog(LOG_ERR, "%s:%d User %s is not exist.", KLIB_SRC, __LINE__, szName);
        return -1;
    }
    if (KLIBCBdbDelete(pDb->pPWDAppPriv, key.c_str(), key.size() + 1) != 0 && KLIBCErrGet() != ERR_NOT_FOUND) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbDelete failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

// One entry with a list: a sorted copy stored under the name. Its failures
// are logged and end only this entry.
void UserPrivilegeStore(KESTUSERDB *pDb, const char *szName, const KLIBSZLIST *pList)
{
    if (szName == nullptr || pDb->pPWDAppPriv == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    if (NoList(szName)) return;
    if (!EntryOk(szName, pList)) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "name or application id", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return;
    }
    const int cbUsed = int(pList->cbAlloc) - pList->cbFree;
    KLIBSZLIST *copy = KLIBCSzListAlloc(cbUsed);
    if (copy == nullptr) {
        syslog(LOG_ERR, "%s:%d KLIBCSzListAlloc failed. key=[%s], error=[0x%04X %s:%d]", KLIB_SRC, __LINE__, szName,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        const char *item = KLIBCSzListGet(pList, i);
        if (item == nullptr) item = "";
        if (KLIBCSzListPush(&copy, item) < 0)
            syslog(LOG_ERR, "%s:%d KLIBCSzListPush failed. key=[%s], value=[%s], error=[0x%04X %s:%d]", KLIB_SRC,
                   __LINE__, szName, item, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    }
    KLIBCSzListSort(copy, KLIBSZLIST_SORT_BYTE);
    if (KLIBCListDBSet1(pDb->pPWDAppPriv, szName, copy, 0) != 0)
        syslog(LOG_ERR, "%s:%d KLIBCListDBSet1 failed. error=[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    KLIBCSzListFree(copy);
}

} // namespace

int KLIBUserPrivilegeSet(const char *const *ppszNames, const KLIBSZLIST *const *ppLists, int nCount)
{
    if (!KLIB_ARG_OK(KLIB_NULL != ppszNames) || !KLIB_ARG_OK(KLIB_NULL != ppLists) || !KLIB_ARG_OK(0 < nCount))
        return -1;
    // Exclusive: the batch ends in a dump of the account files, and no two
    // dumps may run together.
    if (KLIBCFileLock(0x16, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int r = -1;
    KESTUSERDB *db = KESTUserDBOpen();
    if (db == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
    } else {
        // Not one record changes unless the database is marked as being written.
        for (int i = 0; i < nCount && kacct::MarkWriting(db->pPWDName); ++i) {
            if (ppLists[i] == nullptr)
                UserPrivilegeDelete(db, ppszNames[i]);  // its result is not looked at
            else
                UserPrivilegeStore(db, ppszNames[i], ppLists[i]);
        }
        r = KESTUserDBDump(db);
        KESTUserDBClose(db);
    }
    KLIBCFileUnlock(0x10);
    return r;
}
