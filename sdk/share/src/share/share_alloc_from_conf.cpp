/*
 * Turns one smb.conf share section, already split into a hash, into a KESTSHARE record. The user
 * lists are checked against the account databases, the access type comes from those lists or else
 * from the guest settings, and the remaining keys become visibility, status and FTP bits.
 * KESTShareAlloc finally copies everything into the record. ShareAllocFromConf opens and closes
 * the databases around a single share, while AllocFromConf works with a set its caller already
 * holds open.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kestshare/valid_lists.h"
#include "share/share_internal.h"

namespace {

// The names of a list that exist, as stored. A list that cannot be checked
// keeps its raw text: stored empty, the next smb.conf dump would open a deny
// list's share or drop a grant list for good. A missing list is empty.
struct ShareCheckedList {
    char *sz = nullptr;
    size_t cb = 0;
    std::string plain; // the entries without smb.conf's quotes
    ~ShareCheckedList() { std::free(sz); }
    // The returned text belongs to this object, except the literal for a missing list, so it must
    // not be freed or used after the object is gone. A second call would replace what the first
    // one returned.
    const char *Check(int idx, const char *szRaw, kacct::ValidLists *pAccounts)
    {
        if (szRaw == nullptr) return "";
        plain = kshare::ListFromConf(szRaw);
        if (kshare::ValidListsCheck(pAccounts, plain.c_str(), &sz, &cb) == 0) return sz;
        syslog(LOG_NOTICE, "%s:%d KESTUserGetValidUserList2 error. sz[%d]=[%s]", KLIB_SRC, __LINE__, idx, szRaw);
        return plain.c_str();
    }
};

// Whether one of the comma-separated items, blanks trimmed, is exactly
// "@users": a group "@users2" must not open the share to everybody.
bool NamesAllUsers(std::string_view list)
{
    // For "bob, @users" the first item is "bob", then begin moves to 4 and " @users" matches once
    // trimmed. After the last item begin becomes size + 1, which ends the loop.
    for (size_t begin = 0; begin <= list.size();) {
        size_t end = list.find(',', begin);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(begin, end - begin);
        size_t b = item.find_first_not_of(" \t");
        // An item of blanks alone has no first character, and substr would throw on npos, so that
        // test comes first.
        if (b != std::string_view::npos && item.substr(b, item.find_last_not_of(" \t") - b + 1) == "@users")
            return true;
        begin = end + 1;
    }
    return false;
}

// The comparison is exact: a missing key, "Yes" or "true" all count as no.
bool IsYes(const KLIBSZHASH *pSection, const char *szKey)
{
    const char *sz = KLIBCSzHashGetValue(pSection, szKey);
    return sz != nullptr && std::strcmp(sz, "yes") == 0;
}

} // namespace

KESTSHARE *ShareAllocFromConf(const char *szName, const KLIBSZHASH *pSection)
{
    if (szName == nullptr || pSection == nullptr || pSection->nItems <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    kacct::ValidLists *pAccounts = kshare::ValidListsOpen();
    if (pAccounts == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    KESTSHARE *pShare = kshare::AllocFromConf(szName, pSection, pAccounts);
    // The record already holds its own copies of the strings, so the databases can be closed
    // whether or not it was built.
    kshare::ValidListsClose(pAccounts);
    return pShare;
}

KESTSHARE *kshare::AllocFromConf(const char *szName, const KLIBSZHASH *pSection, kacct::ValidLists *pAccounts)
{
    if (szName == nullptr || pSection == nullptr || pSection->nItems <= 0 || pAccounts == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const char *szDeny = KLIBCSzHashGetValue(pSection, "invalid users");
    // When both keys are present, "forbidden" replaces "invalid users"; the two lists are not
    // merged.
    if (const char *szForbidden = KLIBCSzHashGetValue(pSection, "forbidden")) szDeny = szForbidden;

    // These own the text that the list fields of t point to, so they have to live until
    // KESTShareAlloc has copied it.
    ShareCheckedList lists[3];
    KESTSHARE t{};
    t.szName = const_cast<char *>(szName);
    t.szComment = KLIBCSzHashGetValue(pSection, "comment");
    t.szPath = KLIBCSzHashGetValue(pSection, "path");
    t.szDenyList = const_cast<char *>(lists[0].Check(0, szDeny, pAccounts));
    t.szRWList = const_cast<char *>(lists[1].Check(1, KLIBCSzHashGetValue(pSection, "write list"), pAccounts));
    t.szROList = const_cast<char *>(lists[2].Check(2, KLIBCSzHashGetValue(pSection, "read list"), pAccounts));

    // The order decides conflicts: "@users" in both the deny and the write list gives no access,
    // and in both the write and the read list gives read/write.
    if (NamesAllUsers(t.szDenyList)) {
        t.fType = KEST_SHARE_FTYPE_NONE;
    } else if (NamesAllUsers(t.szRWList)) {
        t.fType = KEST_SHARE_FTYPE_RW;
    } else if (NamesAllUsers(t.szROList)) {
        t.fType = KEST_SHARE_FTYPE_RO;
    } else {
        const char *szGuest = KLIBCSzHashGetValue(pSection, "guest ok");
        const char *szWrite = KLIBCSzHashGetValue(pSection, "writeable");
        t.fType = ShareFTypeGetFromConf(szGuest, szWrite);
        if (t.fType < 0) {
            syslog(LOG_ERR, "%s:%d errno=%d unknown error!! guest ok = %s, writeable = %s", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), szGuest ? szGuest : "NULL", szWrite ? szWrite : "NULL");
            // KESTShareAlloc refuses a negative fType, so without this fallback the whole share
            // would be lost over these two settings.
            t.fType = KEST_SHARE_FTYPE_RO;
        }
    }

    const char *szBrowseable = KLIBCSzHashGetValue(pSection, "browseable");
    // Only an exact "no" hides the share; a missing key or another value leaves it visible.
    t.fBrowseable = szBrowseable != nullptr && std::strcmp(szBrowseable, "no") == 0 ? 0 : 1;

    t.status = ShareDefaultStatusGet(szName);
    t.lenEncKey = 32;
    const char *szEnc = KLIBCSzHashGetValue(pSection, "encryption");
    // Service shares are never encrypted.
    if (!(t.status & KEST_SHARE_ST_SERVICE) && szEnc != nullptr) {
        // A matching value also overrides "browseable": "hide" sets 0x2 and hides the share even
        // if that key says yes. A value not in the table changes neither the bits nor the
        // visibility.
        static const struct {
            const char *szValue;
            unsigned bits;
            int browseable;
        } kEncryption[] = {{"yes", 0x2, 1}, {"hide", 0x2, 0}, {"show", 0x3, 1}, {"no", 0x3, 0}};
        for (const auto &e : kEncryption) {
            if (std::strcmp(szEnc, e.szValue) != 0) continue;
            t.status |= e.bits;
            t.fBrowseable = e.browseable;
        }
        // This key and the key length count only when "encryption" is present; a length other than
        // "16" keeps the default of 32.
        if (IsYes(pSection, "autodecrypt")) t.status |= KEST_SHARE_ST_AUTODECRYPT;
        const char *szLen = KLIBCSzHashGetValue(pSection, "lenEncKey");
        if (szLen != nullptr && std::strcmp(szLen, "16") == 0) t.lenEncKey = 16;
    }

    static const struct {
        const char *szKey;
        unsigned bit;
    } kFlags[] = {{"fileindex", KEST_SHARE_ST_FILEINDEX},      {"mediaindex", KEST_SHARE_ST_MEDIAINDEX},
                  {"edit kestacl", KEST_SHARE_ST_ACL_EDIT},     {"enable recycle bin", KEST_SHARE_ST_RECYCLE},
                  {"recycle bin admin only", KEST_SHARE_ST_RECYCLE_ADMIN}, {"hide unreadable", KEST_SHARE_ST_HIDE_UNREAD}};
    // Bits are only added here, so one already set by ShareDefaultStatusGet stays even if the
    // section says "no". Service shares get these flags too.
    for (const auto &f : kFlags)
        if (IsYes(pSection, f.szKey)) t.status |= f.bit;
    if (IsYes(pSection, "ftp disable list")) t.ftpDisable |= KEST_SHARE_FTP_NO_LIST;
    if (IsYes(pSection, "ftp disable modify")) t.ftpDisable |= KEST_SHARE_FTP_NO_MODIFY;
    if (IsYes(pSection, "ftp disable download")) t.ftpDisable |= KEST_SHARE_FTP_NO_DOWNLOAD;

    // The copy is finished before the lists are destroyed on return. A section without a path
    // fails here with null.
    return KESTShareAlloc(&t);
}
