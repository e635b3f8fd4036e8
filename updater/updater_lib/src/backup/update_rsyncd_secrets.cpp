#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "backup/backup_step.h"
#include "kest/base64.h"
#include "kest/updt_backup.h"
#include "kestcore/file_rewrite.h"
#include "step/step_log.h"

namespace {

constexpr const char kSecretsTmp[] = "/etc/rsyncd.secrets.tmp";
constexpr gid_t kSecretsGid = 25;

// One account line as it is to be kept: the secret as it stands when it is
// base64 already, else its base64 form (its terminating zero byte included).
// false drops the line.
bool RsyncSecretsLineOut(const updtbkp::SecretsLine &line, std::string *pOut)
{
    UPDT_STEP_LOG(LOG_DEBUG, "szPtr=***, len=%zd", ssize_t(line.secret.size()));
    std::string decoded(line.secret.size() + 1, '\0');
    size_t cb = decoded.size();
    std::string secret(line.secret);
    const char *kept = secret.c_str();
    if (KESTEncodingBase64Decode(secret.data(), secret.size(), decoded.data(), &cb) == 1) {
        UPDT_STEP_LOG(LOG_DEBUG, "szDecodePass=***, len=%zd", ssize_t(cb));
    } else {
        kept = SzBase64EncodeOneLineStr(secret.c_str(), uint32_t(secret.size() + 1));
        if (kept == nullptr) {
            UPDT_STEP_ERR("SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [***]");
            return false;
        }
        UPDT_STEP_LOG(LOG_DEBUG, "szEncodePass=***, len=%zd", ssize_t(std::char_traits<char>::length(kept)));
    }
    pOut->assign(line.auth).append("|").append(kept).append("\n");
    return true;
}

int RewriteRsyncSecrets()
{
    // Regular only, never through a link: a FIFO there would hang the walk.
    int fd = kfile::OpenReadNoLink(updtbkp::kRsyncdSecrets);
    FILE *in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (in == nullptr) {
        UPDT_STEP_ERR("fail to open [%s]! errno=%d/%m", updtbkp::kRsyncdSecrets, errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // The temporary file is created exclusively (a planted link is removed,
    // never followed) and is private, then gets the final owner and mode
    // before its first byte.
    kfile::FileRewrite rw;
    if (rw.BeginFixed(updtbkp::kRsyncdSecrets, kSecretsTmp, true) != 0 ||
        fchown(fileno(rw.Out()), 0, kSecretsGid) != 0 || fchmod(fileno(rw.Out()), 0640) != 0) {
        UPDT_STEP_ERR("fail to open [%s]! errno=%d/%m", kSecretsTmp, errno);
        fclose(in);
        return -1;
    }
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    bool ok = true;
    std::string out;
    while (ok && (len = getline(&buf, &cap, in)) >= 0) {
        updtbkp::SecretsLine line;
        if (updtbkp::ParseSecretsLine(std::string_view(buf, size_t(len)), &line) && RsyncSecretsLineOut(line, &out))
            ok = kfile::Put(rw.Out(), out);
    }
    ok = ok && !ferror(in);
    if (buf != nullptr)
        explicit_bzero(buf, cap);
    free(buf);
    fclose(in);
    explicit_bzero(out.data(), out.size());
    if (!ok || rw.Seal() != 0) {
        UPDT_STEP_ERR("fail to write [%s]! errno=%d/%m", kSecretsTmp, errno);
        rw.Abort();
        return -1;
    }
    if (rw.RenameSealed() != 0) {
        UPDT_STEP_LOG(LOG_WARNING, "rename %s file failed! errno=%d/%m", kSecretsTmp, errno);
        rw.Abort();
        return -1;
    }
    if (int dir = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

}  // namespace

int UpdateRsyncdSecrets(void)
{
    int ret = RewriteRsyncSecrets();
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
