/*
 * Decides whether a user is an administrator: 1 for yes, 0 for no, -1 when it cannot be told.
 * KESTGroupIsAdminGroupMember sends local users to LocalAdmins, which reads the member list once
 * per object. For domain and LDAP users it tries the cache file first, then asks
 * GroupIsDomainAdminMember and stores a definite answer. Domain users are matched by name against
 * the administrator lists, LDAP users by the gid of one group.
 */
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "account_trees.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/group.h"
#include "kest/ldap.h"
#include "kest/plat_time.h"
#include "kest/unicode.h"
#include "kest/user.h"

// An entry is the answer, a comma and the time it was stored: "1,1700000000" gives 1 as long as
// now lies between 1700000000 and 1700003600.
bool kgroup::AdminCacheParse(std::string_view value, long long now, int *pAnswer)
{
    if (value.size() < 3 || (value[0] != '0' && value[0] != '1') || value[1] != ',') return false;
    long long t = 0;
    std::string_view digits = value.substr(2);
    // Eighteen digits stay below 10^18, so the sum in t cannot overflow a long long.
    if (digits.empty() || digits.size() > 18) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        t = t * 10 + (c - '0');
    }
    // A time later than now never stays fresh.
    if (t > now || now - t > 3600) return false;
    *pAnswer = value[0] - '0';
    return true;
}

// The cached answer for the user: true with *pAnswer when the cache file is
// root's own and holds a fresh entry.
static bool GroupAdminCacheGet(const char *szUser, int *pAnswer)
{
    struct stat st;
    // lstat looks at the path itself, so a symbolic link fails the regular file test. The mask 022
    // is the write bits of group and others: mode 0644 passes, 0664 does not.
    if (lstat(kgroup::kAdminCache, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 ||
        (st.st_mode & 022) != 0)
        return false;
    char value[64];
    if (KLIBCFileGetKeyValue(kgroup::kAdminCache, szUser, value, sizeof value, 0) <= 0) return false;
    time_t now = KPlatTime();
    return now != time_t(-1) && kgroup::AdminCacheParse(value, (long long)now, pAnswer);
}

// Stores the answer; a cache file that is not root's own goes aside first, so
// the rewrite creates it afresh.
static void GroupAdminCacheSet(const char *szUser, int answer)
{
    time_t now = KPlatTime();
    if (now == time_t(-1)) return;
    kacct::ErrKeep keep;
    if (kacct::OursOrAside(kgroup::kAdminCache, 022, "%s:%d [%s] is not ours, ignored.") < 0) return;
    char value[48];
    std::snprintf(value, sizeof value, "%d,%lld", answer, (long long)now);
    KLIBCFileSetKeyValue(kgroup::kAdminCache, szUser, value, nullptr);
}

// 1 when the list holds the name (UTF-8 case-insensitive).
static bool GroupListHas(const KLIBSZLIST *list, const char *szName)
{
    for (int i = 0; i < list->nItem; ++i)
        if (KLIBCUnicodeUTF8StrCaseCmp(KLIBCSzListGet(list, i), szName) == 0) return true;
    return false;
}

// Compares ids as decimal text, the form in which KESTGroupInfoGetgrouplist lists them when
// fByName is 0. The result is -1 when the suffix or the user's groups cannot be read.
static int GroupIsLdapAdminMember(const char *szUser)
{
    char suffix[1024];
    if (KESTLDAPLoginSuffixGet(suffix, sizeof suffix) != 0) return -1;
    KLIBSZLIST *ids = KLIBCSzListAlloc(1024);
    if (ids == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int r = -1;
    if (KESTGroupInfoGetgrouplist(szUser, &ids, 0) != 0) {
        KLIB_ERR(ERR_ACCESS_DENIED);
    } else {
        const std::string group = std::string("administrators@") + suffix;
        uint32_t gid = 0;
        // No such group: nobody is an administrator through it (never gid 0).
        r = 0;
        if (KESTGroupGetGID(group.c_str(), &gid) == 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%u", gid);
            for (int i = 0; r == 0 && i < ids->nItem; ++i) r = std::strcmp(KLIBCSzListGet(ids, i), text) == 0;
        }
    }
    KLIBCSzListFree(ids);
    return r;
}

// A user named in the administrator list needs no group lookup. Otherwise one shared name between
// the user's groups and the administrator groups is enough. If either list cannot be read, r stays
// -1 instead of turning into a "no".
static int GroupIsDomainAdminMember(const char *szUser)
{
    const KESTUSERTYPE type = UserTypeByName(szUser);
    if (type == KEST_USER_TYPE_LDAP) return GroupIsLdapAdminMember(szUser);
    if (type != KEST_USER_TYPE_DOMAIN) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *groups = KLIBCSzListAlloc(512), *users = KLIBCSzListAlloc(512), *mine = KLIBCSzListAlloc(512);
    int r = -1;
    if (groups == nullptr || users == nullptr || mine == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else if (KESTGroupDomainAdminListGet(&groups, &users) == 0) {
        if (GroupListHas(users, szUser)) {
            r = 1;
        } else if (KESTGroupInfoGetgrouplist(szUser, &mine, 1) == 0) {
            r = 0;
            for (int i = 0; r == 0 && i < mine->nItem; ++i) r = GroupListHas(groups, KLIBCSzListGet(mine, i));
        }
    }
    KLIBCSzListFree(groups);
    KLIBCSzListFree(users);
    KLIBCSzListFree(mine);
    return r;
}

kgroup::LocalAdmins::~LocalAdmins()
{
    KLIBCSzListFree(members_);
}

// read_ is 0 before the list is read, 1 once it can be used and -1 after a failed read, which
// later calls on this object do not repeat.
int kgroup::LocalAdmins::IsAdmin(const char *szUser)
{
    // This answer needs no database, so it holds even when the group cannot be read.
    if (KLIBCUnicodeUTF8StrCaseCmp(szUser, "admin") == 0) return 1;
    if (read_ == 0) {
        read_ = -1;
        uint32_t gid = 0xFFFFFFFFu;
        if (KESTGroupGetGID("administrators", &gid) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupGetGID(%s) failed, kesterr=0x%04X\n", KLIB_SRC, __LINE__,
                   "administrators", KLIBCErrGet());
            gid = 0xFFFFFFFFu;
        }
        // The members count only while the group has gid 101. With another gid, or after a failed
        // lookup, read_ is 1 without a list, and IsAdmin returns 0 for everyone but "admin".
        if (gid != 101) {
            read_ = 1;
        } else if ((members_ = KLIBCSzListAlloc(512)) == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            // Back to 0, so that the next call tries the allocation again.
            read_ = 0;
        } else if (KESTGroupListMember("administrators", &members_) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupListMember(%s) failed, kesterr=0x%04X\n", KLIB_SRC, __LINE__,
                   "administrators", KLIBCErrGet());
            KLIBCSzListFree(members_);
            members_ = nullptr;
        } else {
            read_ = 1;
        }
    }
    if (read_ != 1) return -1;
    return members_ != nullptr && GroupListHas(members_, szUser) ? 1 : 0;
}

int KESTGroupIsAdminGroupMember(const char *szUser, int fNoCache)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUser)) return -1;
    try {
        // The temporary object reads the members afresh for this call, and local answers do not go
        // into the cache file.
        if (UserTypeByName(szUser) == KEST_USER_TYPE_LOCAL) return kgroup::LocalAdmins().IsAdmin(szUser);
        int answer = 0;
        // fNoCache skips only the reading; the new answer is still stored below and replaces the
        // old entry.
        if (fNoCache != 1 && GroupAdminCacheGet(szUser, &answer)) return answer;
        int r = GroupIsDomainAdminMember(szUser);
        // An error is not stored, or one failed lookup would stand as the answer for an hour.
        if (r == 0 || r == 1) GroupAdminCacheSet(szUser, r);
        return r;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
