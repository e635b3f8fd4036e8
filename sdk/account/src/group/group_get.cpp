/*
 * Looks up one group by name and hands it back as a KESTGROUP. A local name is read from the group
 * database under its upper-cased key and unpacked. A name of another type goes to NssGroupGet, and
 * the answer is built into the same structure. An unknown group gives -1 with ERR_GROUP_NOT_FOUND
 * on both paths.
 */
#include <syslog.h>

#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "account_nss.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupGet(const char *szGroupName, KESTGROUP **ppGroup)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szGroupName)) return -1;
    if (ppGroup == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != ppGroup", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        if (UserTypeByName(szGroupName) == KEST_USER_TYPE_LOCAL) {
            std::string key;
            if (!kacct::UpperKey(szGroupName, &key, 128)) {
                syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed, str=%s.", KLIB_SRC, __LINE__, szGroupName);
                return -1;
            }
            return kgroup::WithGroupDb([&](KESTGROUPDB *db) {
                char *v = nullptr;
                size_t cb = 0;
                // The key's length counts its terminating NUL. Whatever makes the read fail, the
                // caller sees ERR_GROUP_NOT_FOUND.
                if (KLIBCBdbGet(db->pGRPName, key.c_str(), key.size() + 1, &v, &cb) != 0) {
                    KLIBCBdbFree(v);
                    KLIB_ERR(ERR_GROUP_NOT_FOUND);
                    return -1;
                }
                // The copy stops at cb bytes even if the value has no NUL, and it lets the
                // database's buffer go before the unpacking, which can return early.
                const std::string record(v, strnlen(v, cb));
                KLIBCBdbFree(v);
                if (KESTGroupDBUnpack(record.c_str(), ppGroup) != 0) {
                    syslog(LOG_ERR, "%s:%d KESTGroupDBUnpack failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                           KLIBCErrGet());
                    return -1;
                }
                return 0;
            });
        }
        kacct::NssGroup g;
        int r = kacct::NssGroupGet(szGroupName, 0, &g);
        if (r <= 0) {
            if (r == 0) KLIB_ERR(ERR_GROUP_NOT_FOUND);
            return -1;
        }
        std::vector<const char *> members;
        for (const std::string &m : g.members) members.push_back(m.c_str());
        // The array ends in a null pointer and borrows the strings of g, so g must live until
        // KESTGroupAlloc2 returns.
        members.push_back(nullptr);
        return KESTGroupAlloc2(ppGroup, g.name.c_str(), g.gid, members.data());
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
