#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/proc_run.h"
#include "share/share_enc_internal.h"

using namespace kshareenc;

// Puts a backup in the key file's place when the key file is missing or has
// the wrong size. 0 restored or nothing to do, -1 missing and not restored.
static int RestoreFromBackup(const char *szName, const std::string &keyFile, unsigned kind)
{
    std::string backup = BackupOf(szName);
    long long cbBackup = backup.empty() ? -1 : RegularSize(backup);
    long long cbKey = RegularSize(keyFile);
    long long cbGood = kind == KEST_SHARE_KEY_PLAIN ? 32 : 64;
    if (cbKey < 0) {
        if ((kind != KEST_SHARE_KEY_PLAIN && kind != KEST_SHARE_KEY_CRYPT) || cbBackup != cbGood) {
            // Nothing to check the pass phrase against: storing the typed one
            // would let any pass phrase pass.
            syslog(LOG_ERR, "%s:%d %s not found", KLIB_SRC, __LINE__, keyFile.c_str());
            KLIB_ERR(ERR_ENCRYPTION_NOT_FOUND);
            return -1;
        }
        if (KeyCopy(backup, keyFile) != 0) {
            syslog(LOG_ERR, "%s:%d failed to dump [%s] back", KLIB_SRC, __LINE__, backup.c_str());
            KLIB_ERR(ERR_ENCRYPTION_NOT_FOUND);
            return -1;
        }
        syslog(LOG_ERR, "%s:%d [%s] not found, dump [%s] back", KLIB_SRC, __LINE__, keyFile.c_str(), backup.c_str());
        return 0;
    }
    if (cbBackup >= 0 && (kind == KEST_SHARE_KEY_PLAIN || kind == KEST_SHARE_KEY_CRYPT) && cbKey != cbGood) {
        if (KeyCopy(backup, keyFile) != 0)
            syslog(LOG_ERR, "%s:%d [%s:%lld] size error! failed to dump [%s] back", KLIB_SRC, __LINE__,
                   keyFile.c_str(), cbKey, backup.c_str());
        else
            syslog(LOG_ERR, "%s:%d [%s:%lld] size error! dump [%s] back", KLIB_SRC, __LINE__, keyFile.c_str(), cbKey,
                   backup.c_str());
    }
    return 0;
}

// The text the unwrap tool takes out of the key file: 0, -1.
static int Unwrap(const std::string &keyFile, const char *szWrap, std::string *pText)
{
    kproc::RunSpec job;
    job.szProg = kUnwrapTool;
    job.argv = {kUnwrapTool, keyFile};
    job.stdinText = std::string(szWrap);
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status < 0) {
        syslog(LOG_ERR, "%s:%d popen failed.", KLIB_SRC, __LINE__);
        KLIB_ERR(r.code != 0 ? r.code : ERR_EXEC_FAILED);
        return -1;
    }
    // A banner line, then the text.
    size_t nl = r.out.find('\n');
    std::string first = r.out.substr(0, nl);
    std::string second = nl == std::string::npos ? "" : r.out.substr(nl + 1);
    second = second.substr(0, second.find('\n'));
    if (r.status != 0 || nl == std::string::npos || nl + 1 >= r.out.size()) {
        errno = 0;
        syslog(LOG_ERR, "%s:%d output error [%s]. error=[%d/%m]", KLIB_SRC, __LINE__,
               nl == std::string::npos ? first.c_str() : second.c_str(), errno);
        KLIB_ERR(ERR_ENCRYPTION_TOOL);
        return -1;
    }
    *pText = second;
    return 0;
}

int KeyVerify(KESTSHAREENCCTX *pCtx)
{
    if (pCtx == nullptr || !NameUsable(pCtx->szName) || !CtxPhraseUsable(pCtx) || pCtx->keyKind < 1 ||
        pCtx->keyKind > 5 || (pCtx->keyKind == KEST_SHARE_KEY_EXPORTED && pCtx->szKeyFile[0] == '\0')) {
        // An exported key names its own file: the share's key is never the one deleted.
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string keyFile = KeyFileOf(pCtx);
    char szWrap[64];
    if (pCtx->keyKind == KEST_SHARE_KEY_EXPORTED) {
        std::strcpy(szWrap, kSalt);
    } else if (EncPassphraseCrypt(pCtx->szName, szWrap, sizeof szWrap) == nullptr) {
        return -1;
    }
    unsigned kind = pCtx->keyKind;
    if (kind == KEST_SHARE_KEY_AUTO) {
        KESTSHARE *pOwn = nullptr;
        const KESTSHARE *pShare = pCtx->pShare;
        if (pShare == nullptr) {
            if (KESTShareGet(pCtx->szName, &pOwn) != 0) {
                syslog(LOG_ERR, "%s:%d ShareGet(%s) failed, kesterr=0x%04X", KLIB_SRC, __LINE__, pCtx->szName,
                       KLIBCErrGet());
                KESTShareFree(pOwn);
                return -1;
            }
            pShare = pOwn;
        }
        kind = (pShare->status & KEST_SHARE_ST_AUTODECRYPT) ? KEST_SHARE_KEY_PLAIN : KEST_SHARE_KEY_CRYPT;
        KESTShareFree(pOwn);
    }
    if (RestoreFromBackup(pCtx->szName, keyFile, kind) != 0) return -1;

    std::string text;
    if (Unwrap(keyFile, szWrap, &text) != 0) return -1;
    switch (kind) {
    case KEST_SHARE_KEY_PLAIN:
    case KEST_SHARE_KEY_CRYPT: {
        char szCrypt[64];
        const char *want = pCtx->szPassphrase;
        // A key still in its first form (an encryption killed before its key
        // was stored again) holds the phrase itself.
        if (kind == KEST_SHARE_KEY_CRYPT && RegularSize(keyFile) != 32) {
            if (EncPassphraseCrypt(pCtx->szPassphrase, szCrypt, sizeof szCrypt) == nullptr) return -1;
            want = szCrypt;
        }
        if (text != want) {
            KLIB_ERR(ERR_ENCRYPTION_TOOL);
            return -1;
        }
        KLIBCErrSetCode(ERR_NONE);
        return 0;
    }
    default:
        // The text becomes the pass phrase the tools read next.
        if (text.size() >= sizeof pCtx->szPassphrase || !PhraseUsable(text)) {
            KLIB_ERR(ERR_ENCRYPTION_TOOL);
            return -1;
        }
        std::memcpy(pCtx->szPassphrase, text.c_str(), text.size() + 1);
        if (kind == KEST_SHARE_KEY_FROM_FILE) return 0;
        // An imported key: its pass phrase is now checked against the share's key.
        unlink(keyFile.c_str());
        pCtx->szKeyFile[0] = '\0';
        pCtx->keyKind = KEST_SHARE_KEY_AUTO;
        return KeyVerify(pCtx);
    }
}
