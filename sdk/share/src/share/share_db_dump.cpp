#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>

#include "kestcore/file_rewrite.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/szlist.h"
#include "kestcore/bdb_stamp.h"
#include "share/share_internal.h"

namespace {

const char *YesNo(bool f) { return f ? "yes" : "no"; }

// Sections are built in a string and written at once: formatted output of
// the 19 lines cost most of the dump's time.
struct Text {
    std::string s;
    Text &operator<<(std::string_view v)
    {
        s.append(v);
        return *this;
    }
};

// "nobody,<list>,nobody", or nobody,nobody for an empty list.
void ListLine(Text &t, const char *szKey, const char *szList)
{
    t << "\t" << szKey << "=nobody,";
    kshare::ListToConf(szList, &t.s);
    t << (*szList != '\0' ? "," : "") << "nobody\n";
}

int ReservedSectionDump(FILE *out, const char *pValue, size_t cbValue)
{
    if (pValue == nullptr || cbValue == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *pList = KLIBCListDBUnpack(pValue, cbValue);
    if (pList == nullptr) {
        syslog(LOG_ERR, "%s:%d errno=%d KLIBCListDBUnpack() failed!!", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *sz = pList->items[i];
        // Refused as every section writer refuses them: a line break would add
        // sections or options of its own to the file, a '\' at the end of an
        // option would join the next line to it.
        if (i == 0 ? kfile::HasLineBreak(sz) : kfile::BadSectionValue(sz)) {
            KLIB_ERR(ERR_BAD_FORMAT);
            ret = -1;
            break;
        }
        std::fprintf(out, i == 0 ? "[%s]\n" : "\t%s\n", sz);
    }
    KLIBCSzListFree(pList);
    return ret;
}

// Only a damaged or forged store holds a line break, a path ending in '\'
// or a '"' in a list (the share writer refuses them): the text would add
// options of its own, join the next line to the path, or end a quoted entry
// and void the rest of a deny list. (The comment line ends with its quote.)
bool RecordUnwritable(const KESTSHARE *p)
{
    for (const char *sz : {p->szName, p->szComment, p->szPath, p->szDenyList, p->szRWList, p->szROList})
        if (kfile::HasLineBreak(sz)) return true;
    if (kfile::BadSectionValue(p->szPath)) return true;
    for (const char *sz : {p->szDenyList, p->szRWList, p->szROList})
        if (std::strchr(sz, '"') != nullptr) return true;
    return false;
}

void WriteShareLines(FILE *out, const KESTSHARE *p, const char *szValid, const char *szGuestOk,
                     const char *szWriteable)
{
    Text t;
    t.s.reserve(1024);
    t << "[" << p->szName << "]\n";
    if (p->status & KEST_SHARE_ST_FORBIDDEN) {
        ListLine(t, "forbidden", p->szDenyList);
        t << "\tinvalid users=nobody,@users,nobody\n";
    } else {
        ListLine(t, "invalid users", p->szDenyList);
    }
    ListLine(t, "valid users", szValid);
    t << "\tcomment=\"" << p->szComment << "\"\n";
    t << "\tpath=" << p->szPath << "\n";
    t << "\tguest ok=" << szGuestOk << "\n";
    bool visible = p->fBrowseable != 0;
    if (p->status & KEST_SHARE_ST_ENCRYPTED) {
        if (p->status & KEST_SHARE_ST_LOCKED)
            t << "\tbrowseable=no\n\tencryption=" << (visible ? "show" : "no") << "\n";
        else
            t << "\tbrowseable=" << YesNo(visible) << "\n\tencryption=" << (visible ? "yes" : "hide") << "\n";
        if (p->status & KEST_SHARE_ST_AUTODECRYPT) t << "\tautodecrypt=yes\n";
        t << (p->lenEncKey == 16 ? "\tlenEncKey=16\n" : "\tlenEncKey=32\n");
    } else {
        t << "\tbrowseable=" << YesNo(visible) << "\n";
    }
    static const struct {
        const char *szKey;
        unsigned bit;
    } kStatusRows[] = {{"fileindex", KEST_SHARE_ST_FILEINDEX},
                       {"mediaindex", KEST_SHARE_ST_MEDIAINDEX},
                       {"edit kestacl", KEST_SHARE_ST_ACL_EDIT},
                       {"enable recycle bin", KEST_SHARE_ST_RECYCLE},
                       {"recycle bin admin only", KEST_SHARE_ST_RECYCLE_ADMIN},
                       {"hide unreadable", KEST_SHARE_ST_HIDE_UNREAD}};
    for (const auto &row : kStatusRows) t << "\t" << row.szKey << "=" << YesNo(p->status & row.bit) << "\n";
    t << "\tftp disable list=" << YesNo(p->ftpDisable & KEST_SHARE_FTP_NO_LIST) << "\n";
    t << "\tftp disable modify=" << YesNo(p->ftpDisable & KEST_SHARE_FTP_NO_MODIFY) << "\n";
    t << "\tftp disable download=" << YesNo(p->ftpDisable & KEST_SHARE_FTP_NO_DOWNLOAD) << "\n";
    ListLine(t, "read list", p->szROList);
    ListLine(t, "write list", p->szRWList);
    t << "\twriteable=" << szWriteable << "\n";
    kfile::Put(out, t.s);
}

int GeneralSectionDump(FILE *out, const char *pValue, size_t cbValue)
{
    if (pValue == nullptr || cbValue == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTSHARE *pShare = nullptr;
    if (KESTShareDBUnPack(pValue, cbValue, &pShare) != 0) {
        syslog(LOG_ERR, "%s:%d KESTShareDBUnPack() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        KESTShareFree(pShare);
        return -1;
    }
    if (RecordUnwritable(pShare)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        KESTShareFree(pShare);
        return -1;
    }
    // "valid users": the read list, then the write list.
    const char *szRead = pShare->szROList, *szWrite = pShare->szRWList;
    size_t cchRead = std::strlen(szRead), cchWrite = std::strlen(szWrite);
    char *szValid = static_cast<char *>(std::malloc(cchRead + 1 + cchWrite + 1 + 1));
    if (szValid == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        KESTShareFree(pShare);
        return -1;
    }
    std::sprintf(szValid, "%s%s%s", szRead, cchRead && cchWrite ? "," : "", szWrite);
    int ret = -1;
    char szGuestOk[32], szWriteable[32];
    if (RemoveSameUsers(szValid) < 0) {
        syslog(LOG_ERR, "%s:%d RemoveSameUsers() failed! kesterr=0x%04X, szUserList=[%s]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), szValid);
    } else if (ShareFTypeSetToConf(pShare->fType, szGuestOk, szWriteable, sizeof szGuestOk, sizeof szWriteable) !=
               0) {
        syslog(LOG_ERR, "%s:%d ShareFTypeSetToConf() failed! kesterror=0x%04X, session[%s], fType=%d", KLIB_SRC,
               __LINE__, KLIBCErrGet(), pShare->szName, pShare->fType);
    } else {
        WriteShareLines(out, pShare, szValid, szGuestOk, szWriteable);
        ret = 0;
    }
    std::free(szValid);
    KESTShareFree(pShare);
    return ret;
}

// The key without the terminating NUL the store keeps with it.
std::string KeyText(const char *pKey, size_t cbKey)
{
    std::string_view k(pKey, cbKey);
    return std::string(k.substr(0, k.find('\0')));
}

// One record of the walk: 0, or -1 with the failure logged.
int DumpRecord(FILE *out, const char *pKey, size_t cbKey, const char *pValue, size_t cbValue)
{
    if (pKey == nullptr || cbKey == 0) {
        syslog(LOG_WARNING, "%s:%d KLIBCBdbCursorGet() get a NULL key!", KLIB_SRC, __LINE__);
        return 0;
    }
    std::string key = KeyText(pKey, cbKey);
    if (key[0] == '#') {
        const char *szName = key.c_str() + 1;
        if (KESTShareSectionTypeGet(szName) != 1) return 0; // metadata records
        if (ReservedSectionDump(out, pValue, cbValue) != 0) {
            syslog(LOG_ERR, "%s:%d ReservedSectionDump() failed! key=%s, kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szName, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (GeneralSectionDump(out, pValue, cbValue) != 0) {
        syslog(LOG_ERR, "%s:%d GeneralSectionDump() failed!! key=%s, kesterr=0x%04X", KLIB_SRC, __LINE__,
               key.c_str(), KLIBCErrGet());
        return -1;
    }
    return 0;
}

// Every record in key order: 0 at the end of the store, -1.
int DumpAll(KLIBBDB *pBdb, FILE *out)
{
    if (KLIBCBdbCursorSetType(pBdb, KLIBBDB_CURSOR_FIRST) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    for (bool first = true;; first = false) {
        char *pKey = nullptr, *pValue = nullptr;
        size_t cbKey = 0, cbValue = 0;
        int r = KLIBCBdbCursorGet(pBdb, 0, &pKey, &cbKey, &pValue, &cbValue);
        if (r == 0) r = DumpRecord(out, pKey, cbKey, pValue, cbValue);
        else if (KLIBCErrGet() == ERR_DB_END) r = 1;
        KLIBCBdbFree(pKey);
        KLIBCBdbFree(pValue);
        if (r != 0) return r > 0 ? 0 : -1;
        if (first && KLIBCBdbCursorSetType(pBdb, KLIBBDB_CURSOR_NEXT) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed, kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            return -1;
        }
    }
}

// The database counts as current once it holds the file's modification time.
int ShareDbConfSyncTimeSet(KLIBBDB *pBdb)
{
    struct stat st{};
    if (stat(SZF_SMB_CONF, &st) != 0) {
        syslog(LOG_ERR, "%s:%d stat() [%s] failed, errno=%d/%m", KLIB_SRC, __LINE__, SZF_SMB_CONF, errno);
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    if (kbdb::SyncStampSet(pBdb, &st) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbConfSyncTimeSet() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return -1;
    }
    return 0;
}

} // namespace

int KESTShareDBDump(KESTSHAREDB *pDb)
{
    if (pDb == nullptr || pDb->pBdb == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Written whole beside the target and renamed over it: a failure at any
    // point leaves the old file, and a power cut never leaves an empty one.
    kfile::FileRewrite rw;
    uint32_t e = rw.Start(SZF_SMB_CONF);
    if (e != 0 && rw.Missing()) e = rw.BeginNew(SZF_SMB_CONF, 0644);
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    if (DumpAll(pDb->pBdb, rw.Out()) != 0) return -1;
    if (std::ferror(rw.Out())) {
        syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    e = rw.Commit();
    if (e != 0) {
        if (e == ERR_WRITE_FAILED) syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(e == ERR_EXISTS ? ERR_RENAME_FAILED : e);
        return -1;
    }
    if (ShareDbConfSyncTimeSet(pDb->pBdb) != 0) {
        syslog(LOG_ERR, "%s:%d ShareDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}
