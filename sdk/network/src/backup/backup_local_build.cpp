/*
 * Fills a local backup record from a section's hash, with a default for each missing key. Every
 * string is the record's own copy, which KESTLocalBkpConfFree releases.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_internal.h"
#include "kest/err.h"

KESTLOCALBKPCONF *kbkp::LocalBuild(const char *szName, const KLIBSZHASH *pHash, const char *szStem)
{
    // The 16 bytes beyond the stem leave room for the "_0" suffix.
    char taskId[kStemSize + 16];
    auto *p = static_cast<KESTLOCALBKPCONF *>(RecordNew(sizeof(KESTLOCALBKPCONF), szName, pHash, szStem, taskId, sizeof taskId));
    if (p == nullptr) return nullptr;
    // The zeroed record would otherwise read as the first destination type; -1 marks a missing or
    // unknown one.
    p->iDestType = -1;
    if (const char *t = KLIBCSzHashGetValue(pHash, "dest_type"))
        for (int i = 0; i < 5; ++i)
            if (std::strcmp(t, kDestTypes[i]) == 0) p->iDestType = i;
    p->iIncrBkp = IntField(pHash, "incrbkp", 0);
    p->iMetadataBkp = IntField(pHash, "metadatabkp", 1);
    p->iKestEaBkp = IntField(pHash, "kesteabkp", 1);
    p->szName = strdup(szName);
    p->szDestId = StrField(pHash, "dest_id", "");
    p->szDestShare = StrField(pHash, "dest_share", "");
    p->szBkpFolders = StrField(pHash, "bkp_folders", "");
    p->szBkpApps = StrField(pHash, "bkp_apps", "");
    p->szLastBkpTime = StrField(pHash, "last_bkp_time", "");
    p->szLastBkpResult = StrField(pHash, "last_bkp_result", "");
    p->szDestDirectory = StrField(pHash, "dest_directory", "LocalBackup");
    p->szTaskId = StrField(pHash, "task_id", taskId);
    p->iMaxConfVersion = IntField(pHash, "maxConfVersion", 1);
    // All copies are checked at once: those that failed are null, which free accepts, so a
    // half-filled record can be released whole.
    if (!p->szName || !p->szDestId || !p->szDestShare || !p->szBkpFolders || !p->szBkpApps || !p->szLastBkpTime ||
        !p->szLastBkpResult || !p->szDestDirectory || !p->szTaskId) {
        KESTLocalBkpConfFree(p);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return p;
}
