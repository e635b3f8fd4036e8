// Part of the batch user set: reports under its name.
#undef KLIB_SRC
// Carries a user's creation or rename into places that go by the user name: per-user folders, the
// VPN privilege file and the home folder. The functions share no state and report failure through
// their return value. VpnInUse answers whether there is VPN data to keep in step, and a rename
// asks it before calling VpnRename.
#define KLIB_SRC "user_set"
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szhash.h"
#include "kest/unicode.h"
#include "kestcore/move_aside.h"
#include "user_set_internal.h"

int kuserset::FolderRename(const char *szParent, const std::string &oldName, const std::string &newName)
{
    const std::string from = std::string(szParent) + "/" + oldName, to = std::string(szParent) + "/" + newName;
    struct stat st;
    // Having nothing to move is success, so a rename run again after it went through returns 0.
    // lstat looks at the entry itself, so a dangling link still counts as present. An lstat error
    // other than ENOENT goes on to the rename.
    if (from == to || (lstat(from.c_str(), &st) != 0 && errno == ENOENT)) return 0;
    // Renamed, never moved into an existing folder.
    if (kfile::RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return 0;
    const std::string what = "rename '" + from + "' '" + to + "'";
    syslog(LOG_ERR, "%s:%d cmd failed:%s.", KLIB_SRC, __LINE__, what.c_str());
    KLIB_ERR(ERR_RENAME_FAILED);
    return -1;
}

// *pfDefaultOff is written only when the result is true, so a caller must not rely on it
// otherwise. Only the exact value "no" sets it: "yes" or "No" gives false.
bool kuserset::VpnInUse(bool *pfDefaultOff)
{
    char value[16] = "";
    if (KLIBCFileIsRegular(kVpnPrivilege) != 1 ||
        KLIBCFileGetKeyValue(kVpnConf, "privilege_enable", value, sizeof value, 0) <= 0)
        return false;
    *pfDefaultOff = std::string(value) == "no";
    return true;
}

// An empty newName only deletes the entry. For "bob" to "robert", del gets "bob" and set gets
// "robert" with bob's value. fCaseless serves callers that hold the name in another case than the
// file does.
int kuserset::VpnRename(const std::string &oldName, const std::string &newName, bool fCaseless)
{
    KLIBSZHASH *pairs = KLIBCSzHashAlloc(1024), *set = KLIBCSzHashAlloc(512), *del = KLIBCSzHashAlloc(512);
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    int r = -1;
    if (pairs == nullptr || set == nullptr || del == nullptr || keys == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    } else if (KLIBCFileGetPair(kVpnPrivilege, &pairs) >= 0 && KLIBCSzHashEnumKey(pairs, &keys) >= 0) {
        // Points at the key as the file spells it, so the delete hits that spelling even after a
        // caseless match. It is not a copy: keys must outlive the rewrite.
        const char *stored = nullptr;
        for (int i = 0; stored == nullptr && i < keys->nItem; ++i) {
            const char *k = KLIBCSzListGet(keys, i);
            if (fCaseless ? KLIBCUnicodeUTF8StrCaseCmp(k, oldName.c_str()) == 0 : oldName == k) stored = k;
        }
        if (stored == nullptr) {
            r = 0;
        } else if (const char *value = KLIBCSzHashGetValue(pairs, stored);
                   KLIBCSzHashSetValue(&del, stored, "") >= 0 &&
                   (newName.empty() || KLIBCSzHashSetValue(&set, newName.c_str(), value) >= 0)) {
            // The old key goes and the new one comes in the same rewrite.
            r = KLIBCFileSetKeys(kVpnPrivilege, set, del, nullptr) < 0 ? -1 : 0;
        }
    }
    KLIBCSzHashFree(pairs);
    KLIBCSzHashFree(set);
    KLIBCSzHashFree(del);
    KLIBCSzListFree(keys);
    return r;
}

// Whether the uid is that of a current user.
static bool UserSetUidTaken(uint32_t uid)
{
    KESTUSER *u = nullptr;
    kacct::ErrKeep keep;
    bool taken = KESTUserGetByUid(uid, &u) == 0;
    KESTUserFree(u);
    return taken;
}

// Returns -2 when the folder cannot be made and -1 when it cannot be opened, belongs to another
// user or cannot be handed over.
int kuserset::HomeCreate(const char *szName, uint32_t uid, uint32_t gid)
{
    const std::string path = std::string(kHomes) + "/" + szName;
    // An existing folder is accepted, and made remembers the difference: only a fresh folder skips
    // the owner check and gets its mode set.
    bool made = mkdir(path.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d mkdir user home folder failed. errno:%d, message:%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -2;
    }
    // A link planted at the path is never followed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        syslog(LOG_ERR, "%s:%d chown user home folder failed.", KLIB_SRC, __LINE__);
        if (fd >= 0) close(fd);
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    // A renamed user's home not yet moved is not the newcomer's.
    if (!made && st.st_uid != uid && UserSetUidTaken(st.st_uid)) {
        // With a folder of uid 1027 and a newcomer of uid 1030, this refuses while 1027 is a
        // current user.
        syslog(LOG_ERR, "%s:%d %s belongs to uid %u, left alone", KLIB_SRC, __LINE__, path.c_str(),
               unsigned(st.st_uid));
        close(fd);
        KLIB_ERR(ERR_ACCESS_DENIED);
        return -1;
    }
    int r = 0;
    // mkdir's mode is cut by the umask: 027 would leave 0750, so fchmod restores 0755. Both calls
    // use the descriptor, so they act on the very folder whose owner was checked.
    if ((made && fchmod(fd, 0755) != 0) || fchown(fd, uid, gid) != 0) {
        syslog(LOG_ERR, "%s:%d chown user home folder failed.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_ACCESS_DENIED);
        r = -1;
    }
    close(fd);
    return r;
}
