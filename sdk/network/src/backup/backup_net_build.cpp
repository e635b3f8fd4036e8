/*
 * Fills a network backup record from a section's hash, much as the local builder does, and adds a
 * deciphered copy of the second password. The strings are copied first and checked together at the
 * end, so one failed allocation discards the whole record.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backup_internal.h"
#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/err.h"

// The plain form of server_pass2: the stored text base64-decoded when the
// whole text decodes, else as it stands, deciphered into a zeroed buffer one
// byte longer than the stored text. NULL only when memory ran out; "" (logged)
// when the decipher fails.
static char *PlainPass2(const char *szStored, const char *szTask)
{
    size_t n = std::strlen(szStored);
    if (n == 0) return strdup("");
    unsigned char *decoded = static_cast<unsigned char *>(std::malloc(n + 1));
    char *plain = static_cast<char *>(std::calloc(n + 1, 1));
    if (decoded == nullptr || plain == nullptr) {
        std::free(decoded);
        std::free(plain);
        return nullptr;
    }
    // Goes in as the buffer's room and comes back as the decoded length. Base64 only shrinks: 24
    // characters decode to at most 18 bytes, so n + 1 is enough.
    size_t cb = n + 1;
    const void *in = szStored;
    if (KESTEncodingBase64Decode(szStored, n, decoded, &cb) == 1)
        in = decoded;
    else
        cb = n;
    int cbOut = static_cast<int>(n + 1);
    if (KESTBufDecrypt(in, static_cast<int>(cb), plain, &cbOut) != 0) {
        BkpSyslog(0, 2, "%s:%d Failed to decrypt server_pass2 of [%s]", KLIB_SRC, __LINE__, szTask);
        // Wipes whatever a failed decipher left behind, so the result is an empty string and not
        // half a password.
        std::memset(plain, 0, n + 1);
    }
    // Ends the text even if the decipher filled the whole buffer; n is its last byte.
    plain[n] = '\0';
    std::free(decoded);
    return plain;
}

KESTNETBKPCONF *kbkp::NetBuild(const char *szName, const KLIBSZHASH *pHash, const char *szStem)
{
    char taskId[kStemSize + 16];
    auto *p = static_cast<KESTNETBKPCONF *>(RecordNew(sizeof(KESTNETBKPCONF), szName, pHash, szStem, taskId, sizeof taskId));
    if (p == nullptr) return nullptr;
    // -1 keeps a missing status apart from a stored 0.
    p->iLastBkpStatus = IntField(pHash, "last_bkp_status", -1);
    p->iSsh = IntField(pHash, "ssh", 0);
    p->iCompression = IntField(pHash, "compression", 0);
    p->iBlockBkp = IntField(pHash, "blockbkp", 0);
    p->iIncrBkp = IntField(pHash, "incrbkp", 0);
    p->iMetadataBkp = IntField(pHash, "metadatabkp", 1);
    p->iKestEaBkp = IntField(pHash, "kesteabkp", 1);
    p->iServerType = IntField(pHash, "server_type", 1);
    p->szName = strdup(szName);
    p->szBkpServer = StrField(pHash, "bkp_server", "");
    p->szBkpIp = StrField(pHash, "bkp_ip", "");
    p->szAuthUser = StrField(pHash, "bkp_auth_user", "");
    p->szServerPass = StrField(pHash, "server_pass", "");
    p->szLastBkpTime = StrField(pHash, "last_bkp_time", "");
    p->szBkpModule = StrField(pHash, "bkp_module", "");
    p->szServerPass2 = StrField(pHash, "server_pass2", "");
    p->szBkpFolders = StrField(pHash, "bkp_folders", "");
    p->szBkpApps = StrField(pHash, "bkp_apps", "");
    const char *version = KLIBCSzHashGetValue(pHash, "data_version");
    // Only this exact text gives version 2; a missing key or any other text gives 1.
    p->iDataVersion = version != nullptr && std::strcmp(version, "zem_3_1") == 0 ? 2 : 1;
    // If the copy of server_pass2 failed, this stays null too and the check at the end catches
    // both.
    p->szServerPass2Plain = p->szServerPass2 != nullptr ? PlainPass2(p->szServerPass2, szName) : nullptr;
    p->szLastBkpUser = StrField(pHash, "last_bkp_user", "");
    // Defaults to the stem itself, while the task id below defaults to the stem with "_0".
    p->szDestDirectory = StrField(pHash, "dest_directory", szStem);
    p->szTaskId = StrField(pHash, "task_id", taskId);
    p->iMaxConfVersion = IntField(pHash, "maxConfVersion", 1);
    const char *bw = KLIBCSzHashGetValue(pHash, "bandwidthlimit");
    // Missing, empty and "0" all mean no limit and leave both fields at zero; "512" stores 512 and
    // sets the flag.
    if (bw != nullptr && *bw != '\0' && std::strcmp(bw, "0") != 0) {
        p->iBandwidthLimit = static_cast<int32_t>(std::strtol(bw, nullptr, 10));
        p->fBandwidthLimit = 1;
    }
    if (!p->szName || !p->szBkpServer || !p->szBkpIp || !p->szAuthUser || !p->szServerPass || !p->szLastBkpTime ||
        !p->szBkpModule || !p->szServerPass2 || !p->szBkpFolders || !p->szBkpApps || !p->szServerPass2Plain ||
        !p->szLastBkpUser || !p->szDestDirectory || !p->szTaskId) {
        KESTNetBkpConfFree(p);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return p;
}
