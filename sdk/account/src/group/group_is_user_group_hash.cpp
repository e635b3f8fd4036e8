/*
 * Fills the caller's hash with a user's groups, mapping names to ids or ids to names. The ids come
 * from UserGroupIds, the names from KESTGroupInfoGetgrgid. A group that cannot be named,
 * upper-cased or stored is logged and left out, and the call still returns 0.
 */
#include <syslog.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"

int KESTGroupIsUserGroupHash(const char *szUser, KLIBSZHASH **ppshlist, int fKeyByName, int fUpper)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szUser) || !kgroup::HashArgOk(ppshlist)) return -1;
    try {
        std::vector<uint32_t> ids;
        if (kgroup::UserGroupIds(szUser, &ids) != 0) return -1;
        std::string upper;
        for (uint32_t id : ids) {
            char name[384], text[16];
            if (KESTGroupInfoGetgrgid(id, name, sizeof name, nullptr, 0, nullptr) != 1) {
                syslog(LOG_ERR, "%s:%d KESTGroupInfoGetgrgid %u failed", KLIB_SRC, __LINE__, id);
                continue;
            }
            // shown points into name or upper, and both are overwritten in the next round.
            const char *shown = name;
            if (fUpper == 1) {
                if (!kacct::UpperKey(name, &upper, 384)) {
                    syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper [%s] failed. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                           name, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
                    continue;
                }
                shown = upper.c_str();
            }
            std::snprintf(text, sizeof text, "%u", id);
            // For group "staff" with id 1000 and fUpper 1, the pair is "STAFF" to "1000" when
            // fKeyByName is 1, and "1000" to "STAFF" otherwise.
            const char *key = fKeyByName == 1 ? shown : text, *value = fKeyByName == 1 ? text : shown;
            if (KLIBCSzHashSetValue(ppshlist, key, value) < 0)
                syslog(LOG_ERR, "%s:%d KLIBCSzHashSetValue fail, [%s]:[%s]", KLIB_SRC, __LINE__, key, value);
        }
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
