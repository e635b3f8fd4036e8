#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/autoblock.h"
#include "kest/err.h"
#include "kest/updater_lib.h"
#include "kest/updt_security.h"
#include "kestcore/file_rewrite.h"
#include "security/deny_records.h"
#include "step/step_log.h"

namespace {

// Whether a mark (or the sealed widened list) of ours is there: root's
// regular file, never one another user put beside a list in /tmp.
bool Ours(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

void SyncDir(const char *szPath)
{
    std::string dir(szPath);
    dir.erase(dir.rfind('/') + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// A marked list is read by no one here; what in it no reader can match (an
// address that is no text, a partial record at its end) is only said, and kept.
void LogUnreadable(const char *szPath)
{
    char *pData = nullptr;
    int size = UPDTMapFile(szPath, &pData);
    if (size <= 0)
        return;
    for (size_t at = 0; at + updtdeny::kNewRec <= size_t(size); at += updtdeny::kNewRec)
        if (!updtdeny::IsTextField(pData + at + 4))
            UPDT_STEP_ERR("Record %zu of [%s] holds no address text, kept as it is", at / updtdeny::kNewRec,
                          szPath);
    if (size_t(size) % updtdeny::kNewRec != 0)
        UPDT_STEP_ERR("The last %zu bytes of [%s] are no whole record, kept as they are",
                      size_t(size) % updtdeny::kNewRec, szPath);
    UPDTFree(pData);
}

// The conversion of one list; the caller holds whatever lock guards it.
int Convert(const char *szPath)
{
    // Neither form has a header: which one the list holds is its mark's to say.
    const std::string mark = updtdeny::MarkPath(szPath);
    char szTmp[4096];
    std::snprintf(szTmp, sizeof szTmp, "%s.updater", szPath);
    if (Ours(mark)) {
        if (Ours(szTmp)) {
            // Killed between the mark and the rename: the widened list is whole.
            if (rename(szTmp, szPath) != 0) {
                UPDT_STEP_ERR("Fail to rename file [%s] to [%s], errorno=[%d/%m]", szTmp, szPath, errno);
                return -1;
            }
            SyncDir(szPath);
        }
        LogUnreadable(szPath);
        return 0;
    }
    char *pData = nullptr;
    int size = UPDTMapFile(szPath, &pData);
    if (size < 0)
        return size;
    std::string recs = size > 0 ? updtdeny::Widen(pData, size_t(size)) : std::string();
    UPDTFree(pData);
    kfile::FileRewrite rw;
    if (size > 0) {
        if (rw.BeginFixed(szPath, szTmp, false) != 0) {
            UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
            return -1;
        }
        if (!kfile::Put(rw.Out(), recs) || rw.Seal() != 0) {
            UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szTmp, errno);
            rw.Abort();
            return -1;
        }
    }
    // A missing or empty list is marked too: whatever list comes later is
    // written wide.
    uint32_t e = kfile::CreateNew(mark.c_str(), 0644, "");
    if (e != 0 && !(e == ERR_EXISTS && Ours(mark))) {
        UPDT_STEP_ERR("Fail to create [%s], kesterr=[0x%04X]", mark.c_str(), e);
        rw.Abort();
        return -1;
    }
    if (size == 0)
        return 0;
    if (rw.RenameSealed() != 0) {
        UPDT_STEP_ERR("Fail to rename file [%s] to [%s], errorno=[%d/%m]", szTmp, szPath, errno);
        // The list is still old: its mark goes before the widened copy does.
        unlink(mark.c_str());
        rw.Abort();
        return -1;
    }
    SyncDir(szPath);
    return 0;
}

}  // namespace

int updtdeny::ConvertRecords(const char *szPath)
{
    // Every rewrite of the deny file holds the list lock.
    bool deny = std::strcmp(szPath, SZF_AUTOBLOCK_DENY) == 0;
    int lock = deny ? KESTAutoBlockListLock() : -1;
    if (deny && lock < 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", SZF_AUTOBLOCK_DENY_LOCK, errno);
        return -1;
    }
    int ret = Convert(szPath);
    if (deny)
        KESTAutoBlockListUnlock(lock);
    return ret;
}

void UPDTConvertIPv4Records(const char *szPath)
{
    updtdeny::ConvertRecords(szPath);
}
