#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_internal.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/szlist.h"
#include "kestcore/file_rewrite.h"
#include "net_internal.h"

int kbkp::SectionLoad(const char *szFile, const char *szOldName, const char *szName, SectionWrite *w)
{
    w->pHash = KLIBCSzHashAlloc(1024);
    if (w->pHash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct stat st{};
    if (stat(szFile, &st) != 0) {
        if (errno != ENOENT) {
            BkpSyslog(0, 0, "%s:%d Failed to stat file [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, szFile, errno);
            KLIB_ERR(ERR_STAT_FAILED);
            return -1;
        }
        // No file: the task is added to a new one, whatever the old name.
        w->fMissing = true;
        return 0;
    }
    KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
    if (pNames == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int rc = KLIBCFileEnumSection(szFile, &pNames);
    if (rc >= 0) {
        // The header decides, not the key count: an emptied task is still replaced.
        w->fReplace = szOldName != nullptr && *szOldName != '\0' && KLIBCSzListFind(pNames, szOldName) >= 0;
        w->fTaken = KLIBCSzListFind(pNames, szName) >= 0;
    }
    KLIBCSzListFree(pNames);
    if (rc < 0) return -1;
    if (w->fReplace && KLIBCFileGetSection(szFile, szOldName, &w->pHash) < 0) return -1;
    return 0;
}

void kbkp::SectionSet(SectionWrite *w, const char *szKey, const char *szValue)
{
    if (KLIBCSzHashSetValue(&w->pHash, szKey, szValue != nullptr ? szValue : "") < 0) w->fOom = true;
}

void kbkp::SectionSetInt(SectionWrite *w, const char *szKey, int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    SectionSet(w, szKey, text);
}

// A new task file with its first section: 0600 whatever the umask, never
// through a link, and whole or not at all (as the section adder makes a new
// file), so that a kill never leaves an empty task file behind.
static int FileCreate(const char *szFile, const char *szName, const KLIBSZHASH *pHash)
{
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginNew(szFile, 0600);
    if (e != 0) {
        BkpSyslog(0, 0, "%s:%d Failed to open file [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, szFile, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (!kfile::Put(rw.Out(), "\n") || KLIBCSzHash2File(rw.Out(), szName, pHash, kbkp::kLineFormat) != 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if ((e = rw.Commit()) != 0) {
        KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
        return -1;
    }
    return 0;
}

int kbkp::SectionCommit(const char *szFile, const char *szOldName, const char *szName, SectionWrite *w,
                        int category)
{
    bool oom = false;
    if (w->fOom || kfile::HashHasBadPair(w->pHash, &oom, true)) {
        KLIB_ERR(w->fOom || oom ? ERR_OUT_OF_MEMORY : ERR_BAD_PARAMETERS);
        return -1;
    }
    // A file older builds (or the umask) left readable by others is made
    // root's 0600 before a secret goes in: the rewrite keeps its mode.
    if (w->fSecret && !w->fMissing && !knet::FileNarrow(szFile, 0, 0600, false)) {
        BkpSyslog(0, category, "%s:%d Failed to narrow file [%s], errno=[%d/%m]", KLIB_SRC, __LINE__, szFile, errno);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (w->fReplace) {
        // Two sections of one name would leave the second unreachable.
        bool renameOntoTaken = w->fTaken && std::strcmp(szOldName, szName) != 0;
        if (renameOntoTaken || KLIBCFileSetSection(szFile, szOldName, szName, w->pHash, kLineFormat) != 1) {
            if (renameOntoTaken) KLIB_ERR(ERR_EXISTS);
            BkpSyslog(0, category,
                      "%s:%d KLIBCFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                      "errno=[0x%04X]",
                      KLIB_SRC, __LINE__, szFile, szOldName, szName, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (w->fMissing) {
        if (FileCreate(szFile, szName, w->pHash) != 0) {
            BkpSyslog(0, category, "%s:%d KLIBCFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
                      KLIB_SRC, __LINE__, szFile, szName, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    int rc = KLIBCFileAddSection(szFile, szName, w->pHash, kLineFormat);
    if (rc < 1) {
        if (rc == 0) KLIB_ERR(ERR_EXISTS);
        BkpSyslog(0, category, "%s:%d KLIBCFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]",
                  KLIB_SRC, __LINE__, szFile, szName, KLIBCErrGet());
        return -1;
    }
    return 0;
}
