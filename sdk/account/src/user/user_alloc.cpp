/*
 * Builds a user record as one heap block, the fixed head followed by its strings, so that a single
 * free releases it. The same block can be passed in again and is reused or grown. The record's
 * account type is derived from the spelling of the name. The name check and the cached guest
 * setting stand apart from the block.
 */
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "account_internal.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/unicode.h"
#include "kest/user.h"

// The appliance's 32-bit head: thirteen words.
static_assert(sizeof(void *) != 4 || sizeof(KESTUSER) == 52, "KESTUSER head");

static bool InsideBlock(const KESTUSER *p, const char *s)
{
    // Addresses are compared as integers because ordering pointers into unrelated objects is
    // unspecified. The end address itself counts as inside.
    if (p == nullptr || s == nullptr) return false;
    auto b = reinterpret_cast<uintptr_t>(p), a = reinterpret_cast<uintptr_t>(s);
    return a >= b && a <= b + p->cbAlloc;
}

// *ppUser must be null or a block from an earlier call. On failure it is left as it was; on
// success, string pointers taken from the old record are no longer valid.
int KESTUserAlloc(KESTUSER **ppUser, const char *szName, const char *szPasswd, uint32_t uid, uint32_t gid,
                  const char *szGecos, const char *szHome, const char *szShell, int32_t expire,
                  int32_t disabled, const char *szMail)
{
    if (ppUser == nullptr || szName == nullptr || *szName == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *strs[6] = {szName, szPasswd, szGecos, szHome, szShell, szMail};
    KESTUSER *old = *ppUser;
    // The block may move while it grows: no string may live inside it.
    for (const char *s : strs)
        if (InsideBlock(old, s)) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    // With name "bob", password "x" and the rest null, the size is the head plus 4 + 2 bytes.
    size_t size = sizeof(KESTUSER);
    for (const char *s : strs)
        if (s != nullptr) size += std::strlen(s) + 1;
    // A block that is already large enough is kept with its old capacity, so cbAlloc can exceed
    // what the present strings need.
    size_t cbAlloc = old != nullptr ? old->cbAlloc : 0;
    KESTUSER *p = old;
    if (size > cbAlloc) {
        // realloc keeps the old record when it fails.
        p = static_cast<KESTUSER *>(std::realloc(old, size));
        if (p == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
        cbAlloc = size;
    }
    char *pos = reinterpret_cast<char *>(p) + sizeof(KESTUSER);
    char *placed[6];
    for (int i = 0; i < 6; ++i) {
        if (strs[i] == nullptr) {
            placed[i] = nullptr;
            continue;
        }
        size_t n = std::strlen(strs[i]) + 1;
        std::memcpy(pos, strs[i], n);
        placed[i] = pos;
        pos += n;
    }
    // NULL strings read "": the terminator of the last string stored.
    char *empty = pos - 1;
    // The name is required, so at least one terminator has been stored and pos - 1 lies within the
    // strings.
    for (char *&s : placed)
        if (s == nullptr) s = empty;
    p->szName = placed[0];
    p->szPasswd = placed[1];
    p->szGecos = placed[2];
    p->szHome = placed[3];
    p->szShell = placed[4];
    p->szMail = placed[5];
    p->uid = uid;
    p->gid = gid;
    p->expire = expire;
    p->disabled = disabled;
    p->type = UserTypeByName(p->szName);
    p->privilege = 0;
    p->cbAlloc = uint32_t(cbAlloc);
    *ppUser = p;
    return 0;
}

void KESTUserFree(KESTUSER *pUser)
{
    std::free(pUser);
}

KESTUSERTYPE UserTypeByName(const char *szName)
{
    if (szName == nullptr) return KEST_USER_TYPE_NONE;
    // The backslash is tested first: "DOM\a@b" is a domain name, not an LDAP one.
    if (std::strchr(szName, '\\') != nullptr) return KEST_USER_TYPE_DOMAIN;
    if (std::strchr(szName, '@') != nullptr) return KEST_USER_TYPE_LDAP;
    return KEST_USER_TYPE_LOCAL;
}

int KESTUserNameIsValid(const char *szName)
{
    int n = 0;
    if (!kacct::NameShapeOk(szName, &n)) return 0;
    // "." and ".." would make the home folder another folder.
    if (std::strspn(szName, ".") == std::strlen(szName)) return 0;
    return n > 0 && n <= 64 ? 1 : 0;
}

// -1 means not read yet; 0 and 1 are cached answers.
static int gGuestSupport = -1;

int KESTUserGuestSupportGet(void)
{
    if (gGuestSupport < 0) {
        char value[32] = "";
        // Only the exact value "no" turns guests off. A missing key, a failed read or "No" leaves
        // them on.
        gGuestSupport = KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "guestsupport", value, sizeof value, 0) > 0 &&
                                std::strcmp(value, "no") == 0
                            ? 0
                            : 1;
    }
    return gGuestSupport;
}

void KESTUserGuestSupportCacheReset(void)
{
    gGuestSupport = -1;
}
