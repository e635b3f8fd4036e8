/*
 * Removes the ACL sections of one target from the ACL file. It holds the file's lock while it
 * lists the names, checks that each can be parsed, and only then removes those whose id matches.
 */
#include <charconv>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kest/file.h"

namespace {

// "iSCSI_ACL_T<digits>_<initiator of 1..255 bytes>": the target id, or -1.
long AclSectionTid(std::string_view name)
{
    constexpr std::string_view kPrefix = "iSCSI_ACL_T";
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return -1;
    name.remove_prefix(kPrefix.size());
    // For iSCSI_ACL_T12_iqn.x the rest is "12_iqn.x": 12 is read, end stands on the underscore,
    // and 8 - 3 = 5 bytes are left for the initiator.
    long tid = -1;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
    // The order matters: name[0] is read only once a number was found, and *end only once end is
    // known to lie inside the name.
    if (ec != std::errc() || end == name.data() || name[0] == '-' || end == name.data() + name.size() ||
        *end != '_')
        return -1;
    size_t initiator = name.size() - size_t(end + 1 - name.data());
    return initiator >= 1 && initiator <= 255 ? tid : -1;
}

} // namespace

int ISCSIConfTargetAclsRemove(int tid)
{
    if (tid < 1 || tid > ISCSI_TID_MAX) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    iscsi::Lock lock(iscsi::kAclFile.lockId);
    if (!iscsi::TakeLock(KLIB_SRC, iscsi::kAclFile, &lock))
        return -1;
    // Stays null when the file does not exist; n is then 0 and both loops are skipped.
    KLIBSZLIST *list = nullptr;
    int n = ISCSIConfSectionEnum(ISCSI_ACL_CONF, &list);
    if (n < 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum acls' sections, errno=0X%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    int result = 0;
    // Every name told first: a file whose ACLs cannot all be told is left as it is.
    for (int i = 0; i < n && result == 0; ++i) {
        const char *name = KLIBCSzListGet(list, i);
        if (AclSectionTid(name) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to get tid and InitiatorIQN form %s", KLIB_SRC, __LINE__, name);
            KLIB_ERR(ERR_BAD_FORMAT);
            result = -1;
        }
    }
    for (int i = 0; i < n && result == 0; ++i) {
        const char *name = KLIBCSzListGet(list, i);
        // The ids are compared as numbers, so removing target 1 leaves the sections of target 12
        // alone. A failure stops the loop, and sections already removed stay removed.
        if (AclSectionTid(name) == tid && KLIBCFileRemoveSection(ISCSI_ACL_CONF, name) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove section: %s from %s, errno=0x%X", KLIB_SRC, __LINE__, name,
                   ISCSI_ACL_CONF, KLIBCErrGet());
            result = -1;
        }
    }
    if (list != nullptr)
        KLIBCSzListFree(list);
    return result;
}
