/*
 * Creates, edits or renames a local user across the six user trees, deriving the crypt and SMB
 * hashes on the way. An edit saves the old rows, deletes the user and writes it anew, so a failed
 * put must be undone: the new rows are removed and the saved ones put back. Where even that fails,
 * the sync time is set to 0. The password field holds either new plain text or the stored hash
 * unchanged, and this decides whether hashes are computed or carried over.
 */
#include <cerrno>
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/plat_time.h"
#include "kest/str.h"
#include "kestcore/bdb_pair.h"
#include "kestcore/random.h"
#include "user_internal.h"

#include "kest/err.h"
#include "kest/smbhash.h"
#include "kest/user.h"

// The crypt salt alphabet. A '$' or the NUL is outside it, which is what ends the salt scan.
static bool SaltCharOk(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// Takes any int: the magnitude modulo 64 picks the character, so 10 gives 'A', 200 gives '8' and
// -1 gives '1'. Negating as unsigned keeps INT_MIN from overflowing. As 256 is a multiple of 64, a
// random byte hits each character equally often.
char UserSaltCharGet(int n)
{
    unsigned k = (n < 0 ? 0u - unsigned(n) : unsigned(n)) % 64;
    if (k < 10) return char('0' + k);
    if (k < 36) return char('A' + k - 10);
    if (k < 62) return char('a' + k - 36);
    return k == 62 ? '.' : '/';
}

// The result points into a static buffer: copy it before the next call and do not free it.
char *SzSDKIWrapMD5Encrypt(const char *szPasswd, const char *szSaltSource)
{
    if (szPasswd == nullptr || szSaltSource == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The salt of a stored hash (after its "$1$"), or of a plain salt text.
    const char *from = szSaltSource;
    // For "$1$abcdefgh$..." from lands on 'a' and the scan below stops at the next '$', so the
    // same password gives the same hash again.
    if (*szSaltSource != '\0' && KESTUserIsPasswdMD5Encrypt(szSaltSource)) from = std::strstr(szSaltSource, "$1$") + 3;
    char setting[3 + 8 + 1] = "$1$";
    size_t n = 0;
    while (n < 8 && SaltCharOk(from[n])) {
        setting[3 + n] = from[n];
        ++n;
    }
    if (n == 0) {
        // No usable salt: eight random salt characters.
        unsigned char rnd[8];
        if (!kfile::RandomBytes(rnd, sizeof rnd)) {
            KLIB_ERR(ERR_UNKNOWN);
            return nullptr;
        }
        for (n = 0; n < 8; ++n) setting[3 + n] = UserSaltCharGet(rnd[n]);
        explicit_bzero(rnd, sizeof rnd);
    }
    setting[3 + n] = '\0';
    static struct crypt_data data;
    // crypt_r needs its data zeroed before first use; this also clears the previous result.
    std::memset(&data, 0, sizeof data);
    char *r = crypt_r(szPasswd, setting, &data);
    // Depending on the crypt library, failure is a null pointer or a text starting with '*'.
    if (r == nullptr || r[0] == '*') {
        KLIB_ERR(ERR_UNKNOWN);
        return nullptr;
    }
    return r;
}

// 32 hex digits of the hash, or 32 'X' (smbpasswd's "no hash") when it fails.
static int SmbHashHex(int (*hash)(const char *, unsigned char *, int), const char *szPasswd, char *szOut)
{
    if (szPasswd == nullptr || szOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    unsigned char h[64];
    if (hash(szPasswd, h, sizeof h) != 0) {
        std::memset(szOut, 'X', 32);
    } else {
        // Each call writes two digits and a NUL that the next pair overwrites. The last NUL lands
        // at index 32, so szOut needs 33 bytes.
        for (int i = 0; i < 16; ++i) std::snprintf(szOut + 2 * i, 3, "%02X", h[i]);
    }
    szOut[32] = '\0';
    explicit_bzero(h, sizeof h);
    return 0;
}

int UserSmbLMHashHex(const char *szPasswd, char *szOut)
{
    return SmbHashHex(KESTEncodingSmbLmHash, szPasswd, szOut);
}

int UserSmbNTHashHex(const char *szPasswd, char *szOut)
{
    return SmbHashHex(KESTEncodingSmbMd4Hash, szPasswd, szOut);
}

namespace {

// Accepts an absolute path with no part equal to "." or "..": "/a/../b" fails, while "/a/..b" and
// "/a//b" pass.
bool HomeOk(const char *szHome)
{
    if (szHome == nullptr || *szHome == '\0') return true;  // the default home
    if (*szHome != '/') return false;
    std::string_view rest(szHome);
    while (!rest.empty()) {
        // Each round starts on a '/', since the previous one removed everything up to it; the part
        // may be empty.
        rest.remove_prefix(1);
        std::string_view part = rest.substr(0, rest.find('/'));
        if (part == "." || part == "..") return false;
        rest.remove_prefix(part.size());
    }
    return true;
}

// The stored values of one user, for putting them back after a failed set.
struct SetSaved {
    std::string key;
    bool has[6] = {};  // name, misc, shadow, smb, appPriv, uid pair
    // Index 5 stays empty, because the uid pair is rebuilt from uidKey and key.
    std::string val[6];
    char uidKey[17] = {};

    // The values include the shadow and SMB hashes, so they are wiped before the strings release
    // them.
    ~SetSaved()
    {
        for (std::string &v : val)
            if (!v.empty()) explicit_bzero(v.data(), v.size());
    }
};

// The order must match the indexes of has and val; KESTUserDBSet reads index 3 as the SMB line.
// The uid tree is left out because it is keyed by uid, not by name.
KLIBBDB *SetTree(KESTUSERDB *pDb, int i)
{
    KLIBBDB *t[5] = {pDb->pPWDName, pDb->pPWDKestser, pDb->pPWDShadow, pDb->pPWDSMB, pDb->pPWDAppPriv};
    return t[i];
}

// Copies the five rows under the key in full, NUL included. A row that is absent stays false in
// has, so a restore does not invent it.
void SetSave(KESTUSERDB *pDb, const std::string &key, uint32_t uid, SetSaved *s)
{
    s->key = key;
    for (int i = 0; i < 5; ++i) {
        char *v = nullptr;
        size_t cb = 0;
        if (KLIBCBdbGet(SetTree(pDb, i), key.c_str(), key.size() + 1, &v, &cb) == 0) {
            s->has[i] = true;
            s->val[i].assign(v, cb);
            explicit_bzero(v, cb);
        }
        KLIBCBdbFree(v);
    }
    // Sixteen digits padded with zeros plus the NUL: uid 1026 becomes "0000000000001026".
    std::snprintf(s->uidKey, sizeof s->uidKey, "%016u", uid);
    // Set without reading the uid tree; the pair follows from the uid and key of the record.
    s->has[5] = true;
}

// Removes what the set wrote under the new key, and puts back the saved user.
bool SetRestore(KESTUSERDB *pDb, const std::string &newKey, const char *newUidKey, const SetSaved *old)
{
    bool ok = true;
    // A row that was not there counts as removed, since the set may have failed before writing it.
    auto gone = [&](int r) {
        if (r != 0 && KLIBCErrGet() != ERR_NOT_FOUND) ok = false;
    };
    // Removal has to come before the puts: when the key did not change, the other order would
    // delete the rows just put back.
    for (int i = 0; i < 5; ++i) gone(KLIBCBdbDelete(SetTree(pDb, i), newKey.c_str(), newKey.size() + 1));
    if (newUidKey != nullptr) gone(kbdb::DeletePair(pDb->pPWDUID, newUidKey, 17, newKey.c_str(), newKey.size() + 1));
    // A failed create has no earlier user to put back.
    if (old == nullptr) return ok;
    // Every put is tried, also after one failed.
    for (int i = 0; i < 5; ++i)
        if (old->has[i] && KLIBCBdbSet(SetTree(pDb, i), old->key.c_str(), old->key.size() + 1, old->val[i].data(),
                                       old->val[i].size()) != 0)
            ok = false;
    if (old->has[5]) {
        // Dropping the pair first gives the put the same start whether or not the earlier delete
        // had reached it.
        gone(kbdb::DeletePair(pDb->pPWDUID, old->uidKey, 17, old->key.c_str(), old->key.size() + 1));
        if (KLIBCBdbSet(pDb->pPWDUID, old->uidKey, 17, old->key.c_str(), old->key.size() + 1) != 0) ok = false;
    }
    return ok;
}

} // namespace

// A null szOldKey creates a user; otherwise that user is edited, or renamed when the new name
// gives another key. Returns 0, or -1 on failure. Defaults for a null password, mail or shell are
// written into the caller's record.
int KESTUserDBSet(KESTUSERDB *pDb, const char *szOldKey, int cbOldKey, KESTUSER *pUser)
{
    if (!kuser::AllOpen(pDb) || pUser == nullptr || (szOldKey != nullptr && cbOldKey <= 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A minimum above the 99999 maximum written below marks the user as disabled, which
    // KESTUserDBGet reads back by comparing the two.
    const int minAge = pUser->disabled == 1 ? 100000 : 0;
    if (!KESTUserNameIsValid(pUser->szName)) {
        KLIB_ERR(ERR_BAD_USER_NAME);
        return -1;
    }
    if (UserTypeByName(pUser->szName) != KEST_USER_TYPE_LOCAL) return -1;
    // Hostile fields are refused before anything changes; a home is an
    // absolute path without '.' or '..' parts.
    if (!kuser::FieldOk(pUser->szHome, false) || !HomeOk(pUser->szHome) || !kuser::FieldOk(pUser->szShell, false) ||
        !kuser::FieldOk(pUser->szGecos, true) || !kuser::FieldOk(pUser->szMail, true)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string key;
        // Rows are keyed by the uppercase name, so names that differ only in case share a key, and
        // a change of case is an edit in place, not a rename.
        if (!kacct::UpperKey(pUser->szName, &key)) {
            syslog(LOG_ERR, "%s:%d KLIBCUnicodeUTF8StrUpper failed [%s]", KLIB_SRC, __LINE__, pUser->szName);
            return -1;
        }
        // cbOldKey is only an upper bound: the key ends at a NUL if one comes earlier.
        const std::string oldKey = szOldKey != nullptr ? std::string(szOldKey, strnlen(szOldKey, size_t(cbOldKey)))
                                                       : std::string();
        KESTUSER *old = nullptr;
        SetSaved saved;
        std::string oldLM, oldNT;
        bool oldSmb = false, systemInPlace = false;
        KLIBSZLIST *apps = nullptr;
        // Holds addresses because both pointers are filled in later. It runs on each return and
        // when an exception unwinds, and wipes the old hash before the record is freed.
        struct Cleanup {
            KESTUSER **old;
            KLIBSZLIST **apps;
            ~Cleanup()
            {
                if (*old != nullptr && (*old)->szPasswd != nullptr)
                    explicit_bzero((*old)->szPasswd, std::strlen((*old)->szPasswd));
                KESTUserFree(*old);
                KLIBCSzListFree(*apps);
            }
        } cleanup{&old, &apps};

        if (szOldKey != nullptr) {
            if (KESTUserDBGet(pDb, oldKey.c_str(), &old) != 0) {
                KLIB_ERR(ERR_USER_NOT_FOUND);
                return -1;
            }
            // A rename onto another user would overwrite that user.
            if (key != oldKey && KESTUserDBCheckExists(pDb, key.c_str(), int(key.size()), nullptr, 0) == 1) {
                KLIB_ERR(ERR_USER_EXISTS);
                return -1;
            }
            // Everything needed later must be read before the delete below: the rows for a
            // restore, the SMB hashes and the application list.
            SetSave(pDb, oldKey, old->uid, &saved);
            if (saved.has[3]) {
                std::string_view lm, nt;
                std::string_view line(saved.val[3].c_str());
                // The SMB hashes cannot be derived from a crypt hash, so an edit that keeps the
                // password has to carry them over.
                if (!kuser::SmbLineHashes(line, &lm, &nt)) {
                    KLIB_ERR(ERR_BAD_FORMAT);
                    return -1;
                }
                oldLM.assign(lm.substr(0, 32));
                oldNT.assign(nt.substr(0, 32));
                oldSmb = true;
            }
            apps = KLIBCListDBGet1(pDb->pPWDAppPriv, oldKey.c_str(), 0);
            if (KESTUserDBDelete(pDb, oldKey.c_str()) != 0) {
                // A reserved user cannot be deleted, but with an unchanged key its rows can be
                // overwritten where they stand. A rename, or any other delete error, ends here.
                if (KLIBCErrGet() != ERR_USER_RESERVED || key != oldKey) {
                    kacct::ErrKeep keep;
                    // The delete may have stopped halfway, so what is left under the old key is
                    // cleared and the saved rows are put back.
                    if (!SetRestore(pDb, oldKey, nullptr, &saved)) KLIBCBdbConfSyncTimeSet(pDb->pPWDName, 0);
                    return -1;
                }
                systemInPlace = true;
            }
        } else if (KESTUserDBCheckExists(pDb, key.c_str(), int(key.size()), nullptr, 0) == 1) {
            KLIB_ERR(ERR_USER_EXISTS);
            return -1;
        }

        char uidKey[17];
        std::snprintf(uidKey, sizeof uidKey, "%016u", pUser->uid);
        // From here on a failure puts the old user back.
        auto fail = [&](const char *what) {
            if (what != nullptr) syslog(LOG_ERR, what, KLIB_SRC, __LINE__, KLIBCErrGet());
            kacct::ErrKeep keep;
            if (!SetRestore(pDb, key, systemInPlace ? nullptr : uidKey, szOldKey != nullptr ? &saved : nullptr))
                KLIBCBdbConfSyncTimeSet(pDb->pPWDName, 0);  // stale: the next open rebuilds from the files
            return -1;
        };

        // These defaults point at literals, so the fields must not be freed or written through
        // afterwards.
        if (pUser->szPasswd == nullptr) pUser->szPasswd = const_cast<char *>("");
        if (pUser->szMail == nullptr) pUser->szMail = const_cast<char *>("");
        if (pUser->szShell == nullptr) pUser->szShell = const_cast<char *>("/bin/csh");
        // A shallow copy, so that the encoded gecos and the default home do not replace the
        // caller's pointers.
        KESTUSER rec = *pUser;
        // The allocator turns a NULL home into "": both get the default.
        std::string home = pUser->szHome != nullptr && *pUser->szHome != '\0' ? std::string(pUser->szHome)
                                                                           : std::string("/var/services/homes/") + pUser->szName;
        std::string gecos;
        if (pUser->szGecos != nullptr) {
            // Leaves room for each character to become two, plus the NUL. The encoding keeps a ':'
            // from splitting the passwd line; KESTUserDBGet decodes it.
            gecos.assign(2 * std::strlen(pUser->szGecos) + 1, '\0');
            if (KLIBCStrEncodeColon(pUser->szGecos, gecos.data(), gecos.size()) < 0) return fail(nullptr);
            rec.szGecos = gecos.data();
        }
        rec.szHome = home.data();

        // A kill from here on leaves trees that the files do not match.
        if (!kacct::MarkWriting(pDb->pPWDName)) return fail(nullptr);
        char *line = nullptr;
        size_t cbLine = 0;
        int n = KESTUserDBPack(&rec, &line, &cbLine);
        // The size from KESTUserDBPack includes the NUL, so the row is stored with it.
        int put = n > 0 ? KLIBCBdbSet(pDb->pPWDName, key.c_str(), key.size() + 1, line, size_t(n)) : -1;
        std::free(line);
        if (put != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbSet pPWDName %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__, key.c_str(),
                   KLIBCErrGet());
            return fail(nullptr);
        }
        // A reserved user edited in place keeps the uid pair it has.
        if (!systemInPlace && KLIBCBdbSet(pDb->pPWDUID, uidKey, sizeof uidKey, key.c_str(), key.size() + 1) != 0)
            return fail("%s:%d KLIBCBdbSet pPWDUID failed. kesterr=0x%04X");
        std::string misc = std::string(pUser->szName) + ":0:" + pUser->szMail;
        if (KLIBCBdbSet(pDb->pPWDKestser, key.c_str(), key.size() + 1, misc.c_str(), misc.size() + 1) != 0)
            return fail("%s:%d KLIBCBdbSet pPWDKestser failed. kesterr=0x%04X");
        if (apps != nullptr && KLIBCListDBSet1(pDb->pPWDAppPriv, pUser->szName, apps, 0) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCListDBSet1 failed. kesterr=[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
            return fail(nullptr);
        }

        // A caller that read the user and passes the record back hands in the stored hash; an
        // exact match means the password did not change. Any other text is taken as a new plain
        // password and hashed.
        const bool kept = old != nullptr && std::strcmp(pUser->szPasswd, old->szPasswd) == 0;
        std::string hash;
        if (kept) {
            hash = pUser->szPasswd;
        } else {
            // An old MD5 hash lends its salt to the new one; for a new user the empty text leads
            // to a random salt.
            const char *h = SzSDKIWrapMD5Encrypt(pUser->szPasswd, old != nullptr ? old->szPasswd : "");
            if (h == nullptr) return fail("%s:%d SzSDKIWrapMD5Encrypt failed. kesterr=0x%04X");
            hash = h;
        }
        const long now = long(KPlatTime());
        char *shadow = nullptr;
        // The date field counts days: a time of 1700000000 gives 19675. A negative expire leaves
        // the expiry field empty, which means that the account does not expire.
        int cs = pUser->expire < 0
                     ? asprintf(&shadow, "%s:%s:%ld:%ld:%d:7:::", pUser->szName, hash.c_str(), now / 86400,
                                long(minAge), 99999)
                     : asprintf(&shadow, "%s:%s:%ld:%ld:%d:7::%ld:", pUser->szName, hash.c_str(), now / 86400,
                                long(minAge), 99999, long(pUser->expire));
        // asprintf leaves the pointer undefined on failure, and free must not see that value.
        if (cs < 0) shadow = nullptr;
        explicit_bzero(hash.data(), hash.size());
        put = cs > 0 ? KLIBCBdbSet(pDb->pPWDShadow, key.c_str(), key.size() + 1, shadow, size_t(cs) + 1) : -1;
        // Wiped because the line contains the password hash.
        if (shadow != nullptr && cs > 0) explicit_bzero(shadow, size_t(cs));
        std::free(shadow);
        if (put != 0) return fail("%s:%d KLIBCBdbSet pPWDShadow failed. kesterr=0x%04X");

        char lm[33], nt[33];
        // The saved texts were cut to 32 characters, so they fit with the NUL.
        if (kept && oldSmb) {
            std::snprintf(lm, sizeof lm, "%s", oldLM.c_str());
            std::snprintf(nt, sizeof nt, "%s", oldNT.c_str());
        } else if (kept) {
            // A kept crypt text is no password: no SMB password until one is set.
            std::memset(lm, 'X', 32);
            std::memset(nt, 'X', 32);
            lm[32] = nt[32] = '\0';
        } else {
            // The plain password is at hand only in this branch, so both hashes are computed from
            // it here.
            UserSmbLMHashHex(pUser->szPasswd, lm);
            UserSmbNTHashHex(pUser->szPasswd, nt);
        }
        char *smbLine = nullptr;
        // An smbpasswd line: U flags a normal user account, and LCT is the change time in hex
        // seconds, so 1700000000 is written as 6553F100.
        int cm = asprintf(&smbLine, "%s:%d:%s:%s:[U          ]:LCT-%08X:", pUser->szName, int(pUser->uid), lm, nt,
                          unsigned(now));
        if (cm < 0) smbLine = nullptr;
        explicit_bzero(lm, sizeof lm);
        explicit_bzero(nt, sizeof nt);
        put = cm > 0 ? KLIBCBdbSet(pDb->pPWDSMB, key.c_str(), key.size() + 1, smbLine, size_t(cm) + 1) : -1;
        if (smbLine != nullptr && cm > 0) explicit_bzero(smbLine, size_t(cm));
        std::free(smbLine);
        if (put != 0) return fail("%s:%d KLIBCBdbSet pPWDSMB failed. kesterr=0x%04X");
        // Reached only once the puts above have succeeded; it closes what MarkWriting began.
        kacct::WriteDone(pDb->pPWDName);
        return 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
