/*
 * Fills the user database's trees from the account files. Local users go in first, since the
 * next-uid step reads the uid tree and the domain list must not take a name already there. Then
 * come the domain and LDAP names, the files keyed by user name, and the application privileges.
 * The source stamps are written last, so a build that stops early does not reach them. Failures
 * return -1, except that a failed domain or LDAP part is just logged.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/proc.h"
#include "kest/str.h"
#include "kest/szlist.h"
#include "kest/user.h"
#include "kestcore/file_lines.h"
#include "user_internal.h"

// Opens an account file; a missing optional one reads as empty (false with
// *pMissing). False with ERR_OPEN_FAILED otherwise.
static bool BuildOpen(kfile::LineReader *in, const char *szFile, bool fOptional, bool *pMissing)
{
    *pMissing = false;
    if (in->Open(szFile)) return true;
    // errno still belongs to the failed open here, so nothing may be called between the two.
    if (fOptional && errno == ENOENT) {
        *pMissing = true;
        return false;
    }
    KLIB_ERR(ERR_OPEN_FAILED);
    return false;
}

// The views need not end in a NUL, so the value is copied; both stored sizes count the terminator,
// as lookups by key.size() + 1 expect.
static bool BuildPut(KLIBBDB *pTree, const std::string &key, std::string_view value)
{
    std::string v(value);
    return kacct::BuildPut(pTree, key.c_str(), key.size() + 1, v.c_str(), v.size() + 1);
}

static bool BuildUpper(std::string_view name, std::string *key)
{
    // The domain list build and the dump's key check use the same limit of 492; a change here has
    // to be made there too, or names stored by one are refused by another.
    return kacct::BuildUpper(name, key, 492);
}

// Name and uid trees from /etc/passwd.
static int UserDBPasswdBuild(KESTUSERDB *pDb)
{
    kfile::LineReader in;
    bool missing;
    if (!BuildOpen(&in, kuser::kPasswd, false, &missing)) return -1;
    std::string_view line;
    std::string key;
    while (in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kacct::LineCut(line);
        std::string_view name, uidText;
        // A line that cannot be split is skipped, but a split line with an unreadable uid fails
        // the whole build.
        if (!kacct::PasswdLineSplit(line, &name, &uidText)) continue;
        uint32_t uid;
        if (!kacct::IdParse(uidText, &uid)) return -1;
        if (!BuildUpper(name, &key) || !BuildPut(pDb->pPWDName, key, line)) return -1;
        // Sixteen digits and the NUL: uid 1026 becomes "0000000000001026". The zero padding makes
        // byte order equal uid order, which the dump relies on when it walks this tree.
        char uidKey[17];
        std::snprintf(uidKey, sizeof uidKey, "%016u", uid);
        // The uid record holds the upper-cased name, which is the key of the name tree, not the
        // passwd line.
        if (KLIBCBdbSet(pDb->pPWDUID, uidKey, sizeof uidKey, key.c_str(), key.size() + 1) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
    }
    if (in.Failed()) {
        syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

// "#CURRENT_UID": the header of kestuser.conf when in range, else the highest uid.
static int UserDBNextUidBuild(KESTUSERDB *pDb)
{
    // Must run after the passwd build, because the fallback reads the highest uid from the tree
    // filled there. A missing kestuser.conf also leads to that fallback.
    long n = 0;
    bool found = false, missing;
    kfile::LineReader in;
    if (BuildOpen(&in, kuser::kKestUser, true, &missing)) {
        std::string_view line;
        while (!found && in.Next(&line)) found = kacct::UidIndexParse(kacct::LineCut(line), &n);
    } else if (!missing) {
        return -1;
    }
    uint32_t current;
    // Both ends count: 1024 and 5120 are accepted from the header, while 5121 is dropped in favour
    // of the highest uid.
    if (found && n >= 1024 && n <= 5120) {
        current = uint32_t(n);
    } else {
        int r = kacct::LastIdGet(pDb->pPWDUID, &current);
        if (r != 0) return r < 0 ? -1 : 0;  // no user at all: nothing to record
    }
    // The key's 12 bytes leave out the terminator, unlike the uid keys, and the value is a raw
    // four-byte integer. The dump reads it back in the same form.
    if (KLIBCBdbSet(pDb->pPWDUID, "#CURRENT_UID", 12, &current, sizeof current) != 0) {
        KLIB_ERR(ERR_DB_PUT);
        return -1;
    }
    return 0;
}

// One tree from a ':'-separated file keyed by its first field.
static int UserDBGetLineBuild(KLIBBDB *pTree, const char *szFile, bool fOptional)
{
    kfile::LineReader in;
    bool missing;
    if (!BuildOpen(&in, szFile, fOptional, &missing)) return missing ? 0 : -1;
    std::string_view line;
    std::string key;
    while (in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kacct::LineCut(line);
        // Tested again because cutting the line may leave nothing of it.
        if (line.empty()) continue;
        std::string_view name;
        if (!kacct::KeyedLineSplit(line, &name)) {
            syslog(LOG_ERR, "%s:%d %s format error, user name = %s", KLIB_SRC, __LINE__, szFile,
                   std::string(line).c_str());
            // One malformed line costs only its own record; the build goes on.
            continue;
        }
        if (!BuildUpper(name, &key) || !BuildPut(pTree, key, line)) return -1;
    }
    if (in.Failed()) {
        syslog(LOG_ERR, "%s:%d Fail to read the end of the file. errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

// Application ids per user, decoded and sorted.
static int UserDBAppPrivBuild(KESTUSERDB *pDb)
{
    kfile::LineReader in;
    bool missing;
    if (!BuildOpen(&in, kuser::kAppPriv, true, &missing)) return missing ? 0 : -1;
    std::string_view line;
    while (in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kacct::LineCut(line);
        std::string name, decoded;
        bool first = true, bad = false;
        // Each line gets its own list, which has to be freed on the skip path as well as after
        // storing.
        KLIBSZLIST *list = KLIBCSzListAlloc(512);
        if (list == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        kacct::FieldsEach(line, [&](std::string_view f) {
            // The callback cannot end the walk, so after a failure it ignores the remaining
            // fields.
            if (bad) return;
            if (first) {
                name.assign(f);
                first = false;
                return;
            }
            std::string field(f);
            // The buffer has the length of the encoded field plus a terminator.
            decoded.assign(field.size() + 1, '\0');
            int n = KLIBCStrDecodeColon(field.c_str(), decoded.data(), decoded.size());
            // An empty id is not pushed. The list is passed by address, so the pointer may be
            // changed by the push.
            if (n < 0 || (n > 0 && KLIBCSzListPush(&list, decoded.c_str()) < 0)) bad = true;
        });
        // A line without a name, or one whose decoding failed, is skipped without failing the
        // build.
        if (bad || list == nullptr || name.empty()) {
            if (bad) syslog(LOG_ERR, "%s:%d reallocf failed.", KLIB_SRC, __LINE__);
            KLIBCSzListFree(list);
            continue;
        }
        // Sorted before storing, so the record's order does not depend on the order in the file.
        KLIBCSzListSort(list, KLIBSZLIST_SORT_BYTE);
        int r = KLIBCListDBSet1(pDb->pPWDAppPriv, name.c_str(), list, 0);
        KLIBCSzListFree(list);
        if (r != 0) return -1;
    }
    if (in.Failed()) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

// An event-log entry for a failed domain or LDAP part.
static void BuildEventLog()
{
    KLIBCProcExec("/usr/kest/bin/kestlogset1", "sys", "err", "0x1180050A", nullptr);
}

int KESTUserDBBuild(KESTUSERDB *pDb)
{
    if (!kuser::AllOpen(pDb)) return -1;
    kacct::EuidRoot root;
    // An interrupted dump is settled before the account files are read, else the trees could be
    // built from files that are about to be replaced.
    if (!kuser::DumpFinish()) return -1;
    try {
        if (UserDBPasswdBuild(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBPasswdBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        if (UserDBNextUidBuild(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBNextUidBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // Comes after the passwd build because the list reader skips names that already have a
        // record. A failure here or in the LDAP part leaves local accounts usable, so it is
        // reported and the build continues.
        if (kuser::UserDBDomainBuild(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBDomainBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            BuildEventLog();
        }
        if (kuser::UserDBLDAPBuild(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBLDAPBuild() failed! KestErr=[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            BuildEventLog();
        }
        const struct {
            KLIBBDB *tree;
            const char *file;
            bool optional;
        } lineFiles[] = {{pDb->pPWDShadow, kuser::kShadow, false},
                         {pDb->pPWDKestser, kuser::kKestUser, true},
                         {pDb->pPWDSMB, kuser::kSmbPasswd, true}};
        for (const auto &f : lineFiles)
            if (UserDBGetLineBuild(f.tree, f.file, f.optional) != 0) {
                syslog(LOG_ERR, "%s:%d UserDBGetLineBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__,
                       KLIBCErrGet());
                return -1;
            }
        if (UserDBAppPrivBuild(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDBAppPrivBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
        // Stamping earlier would mark trees as matching their sources before they were filled.
        if (UserDbConfSyncTimeSet(pDb) != 0) {
            syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        // Turns an allocation failure in the steps above into an error code, so that it does not
        // leave as an exception.
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
