#include <algorithm>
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
    // A literal's length is known: no strlen for each of the fixed texts.
    template <size_t N> Text &operator<<(const char (&lit)[N])
    {
        s.append(lit, N - 1);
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

void WriteShareLines(Text &t, const KESTSHARE *p, const char *szValid, const char *szGuestOk,
                     const char *szWriteable)
{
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
}

// What the walk reuses from record to record: the unpacked record, the
// "valid users" text and the section's text. Allocating each of them per
// share cost more than writing the file.
struct Scratch {
    KESTSHARE *pShare = nullptr;
    std::string valid;
    Text text;
    ~Scratch() { KESTShareFree(pShare); }
};

int GeneralSectionDump(FILE *out, Scratch &w, const char *pValue, size_t cbValue)
{
    if (pValue == nullptr || cbValue == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KESTShareDBUnPack(pValue, cbValue, &w.pShare) != 0) {
        syslog(LOG_ERR, "%s:%d KESTShareDBUnPack() failed!! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    const KESTSHARE *pShare = w.pShare;
    if (RecordUnwritable(pShare)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    // "valid users": the read list, then the write list.
    const char *szRead = pShare->szROList, *szWrite = pShare->szRWList;
    w.valid.assign(szRead);
    if (*szRead != '\0' && *szWrite != '\0') w.valid.push_back(',');
    w.valid.append(szWrite);
    char szGuestOk[32], szWriteable[32];
    // A single name (no ',') is what RemoveSameUsers would give back as it is.
    if (w.valid.find(',') != std::string::npos && RemoveSameUsers(w.valid.data()) < 0) {
        syslog(LOG_ERR, "%s:%d RemoveSameUsers() failed! kesterr=0x%04X, szUserList=[%s]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), w.valid.c_str());
        return -1;
    }
    if (ShareFTypeSetToConf(pShare->fType, szGuestOk, szWriteable, sizeof szGuestOk, sizeof szWriteable) != 0) {
        syslog(LOG_ERR, "%s:%d ShareFTypeSetToConf() failed! kesterror=0x%04X, session[%s], fType=%d", KLIB_SRC,
               __LINE__, KLIBCErrGet(), pShare->szName, pShare->fType);
        return -1;
    }
    w.text.s.clear();
    WriteShareLines(w.text, pShare, w.valid.c_str(), szGuestOk, szWriteable);
    kfile::Put(out, w.text.s);
    return 0;
}

// One record of the walk: 0, or -1 with the failure logged.
int DumpRecord(FILE *out, Scratch &w, const char *pKey, size_t cbKey, const char *pValue, size_t cbValue)
{
    if (pKey == nullptr || cbKey == 0) {
        syslog(LOG_WARNING, "%s:%d KLIBCBdbCursorGet() get a NULL key!", KLIB_SRC, __LINE__);
        return 0;
    }
    // The cursor's copy of the key always ends in a NUL.
    if (pKey[0] == '#') {
        const char *szName = pKey + 1;
        if (KESTShareSectionTypeGet(szName) != 1) return 0; // metadata records
        if (ReservedSectionDump(out, pValue, cbValue) != 0) {
            syslog(LOG_ERR, "%s:%d ReservedSectionDump() failed! key=%s, kesterr=0x%04X", KLIB_SRC, __LINE__,
                   szName, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (GeneralSectionDump(out, w, pValue, cbValue) != 0) {
        syslog(LOG_ERR, "%s:%d GeneralSectionDump() failed!! key=%s, kesterr=0x%04X", KLIB_SRC, __LINE__, pKey,
               KLIBCErrGet());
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
    // The key and value buffers grow to the longest record and serve them all.
    struct Buffers {
        char *pKey = nullptr, *pValue = nullptr;
        size_t cbKeyAlloc = 0, cbValueAlloc = 0;
        ~Buffers()
        {
            KLIBCBdbFree(pKey);
            KLIBCBdbFree(pValue);
        }
    } b;
    Scratch w;
    for (bool first = true;; first = false) {
        // In: the room the buffer has at least; out: the record's length.
        size_t cbKey = b.cbKeyAlloc, cbValue = b.cbValueAlloc;
        int r = KLIBCBdbCursorGet(pBdb, 0, &b.pKey, &cbKey, &b.pValue, &cbValue);
        if (r == 0) {
            b.cbKeyAlloc = std::max(b.cbKeyAlloc, cbKey + 1);
            b.cbValueAlloc = std::max(b.cbValueAlloc, cbValue + 1);
            r = DumpRecord(out, w, b.pKey, cbKey, b.pValue, cbValue);
        } else if (KLIBCErrGet() == ERR_DB_END) {
            r = 1;
        }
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
