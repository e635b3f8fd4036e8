/*
 * Finds the groups of a user and lists them as names or decimal ids. UserGroupIds takes the
 * primary gid from the user's record and passes it to getgrouplist, which adds the other groups.
 * KESTGroupInfoGetgrouplist then turns each id into text and pushes it to the caller's list.
 */
#include <syslog.h>

#include <cstdio>
#include <new>
#include <vector>

#include "account_nss.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"

int kgroup::UserGroupIds(const char *szName, std::vector<uint32_t> *pIds)
{
    uint32_t uid = 0, gid = 0;
    int disabled = 0;
    long expire = 0;
    if (KESTUserInfoGetFromNssByName(szName, &uid, &gid, nullptr, 0, nullptr, 0, nullptr, 0, &disabled, &expire) !=
        1) {
        if (KLIBCErrGet() != ERR_USER_NOT_FOUND)
            syslog(LOG_INFO, "%s:%d KESTUserInfoGetFromNssByName %s failed. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   szName, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    if (!kacct::NssFileReady("/etc/group")) return -1;
    std::vector<gid_t> ids(50);
    int n = int(ids.size());
    // The first call has room for 50 ids. For a user in 70 groups it fails and sets n to 70, and
    // the second call gets a buffer of that size.
    if (kacct::Nss().getgrouplist(szName, gid_t(gid), ids.data(), &n) < 0) {
        // A failure that does not ask for more room has another cause, so a larger buffer would
        // not help.
        if (n <= int(ids.size())) {
            KLIB_ERR(ERR_CHILD_FAILED);
            return -1;
        }
        ids.resize(size_t(n));
        if (kacct::Nss().getgrouplist(szName, gid_t(gid), ids.data(), &n) < 0) {
            syslog(LOG_ERR, "%s:%d getgrouplist %s %u failed", KLIB_SRC, __LINE__, szName, gid);
            KLIB_ERR(ERR_CHILD_FAILED);
            return -1;
        }
    }
    if (n <= 0) {
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    // Only the first n entries were filled; the vector may be longer.
    pIds->assign(ids.begin(), ids.begin() + n);
    return 0;
}

int KESTGroupInfoGetgrouplist(const char *szName, KLIBSZLIST **ppList, int fByName)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName) || !KLIB_ARG_OK(KLIB_NULL != ppList)) return -1;
    if (*ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != *ppList", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::vector<uint32_t> ids;
        if (kgroup::UserGroupIds(szName, &ids) != 0) return -1;
        for (uint32_t id : ids) {
            char text[384];
            if (fByName == 1) {
                // An id without a readable name is left out, so the list can be shorter than the
                // user's ids. With decimal output each id is kept.
                if (KESTGroupInfoGetgrgid(id, text, sizeof text, nullptr, 0, nullptr) != 1) {
                    syslog(LOG_ERR, "%s:%d KESTGroupInfoGetgrgid %u failed", KLIB_SRC, __LINE__, id);
                    continue;
                }
            } else {
                std::snprintf(text, sizeof text, "%u", id);
            }
            if (KLIBCSzListPush(ppList, text) < 0) {
                syslog(LOG_ERR, "%s:%d KLIBCSzListPush fail, [%s]", KLIB_SRC, __LINE__, text);
                return -1;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
