#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kestcore/file_rewrite.h"
#include "kest/unicode.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step/step_log.h"

namespace {

constexpr char kUserConf[] = "/etc/kestuser.conf";

// Upper-cased, so that a line matches its user whatever the case.
bool UserConfKey(std::string_view name, std::string *key)
{
    char szUpper[492];
    if (KLIBCUnicodeUTF8StrUpper(std::string(name).c_str(), szUpper, sizeof szUpper) < 0) return false;
    key->assign(szUpper);
    return true;
}

// The lines to add, one per local user above uid 1025 without a line.
int UserConfNewLines(const std::set<std::string> &have, std::string *out)
{
    KESTLOCALUSERINFO *pHead = nullptr;
    if (KESTLocalUserInfoEnum(&pHead) < 0) {
        UPDT_STEP_ERR("KESTLocalUserInfoEnum failed. kesterr=[0x%04X]", KLIBCErrGet());
        return -1;
    }
    for (KESTLOCALUSERINFO *p = pHead; p != nullptr; p = p->pNext) {
        std::string key;
        if (p->uid <= 1025 || !UserConfKey(p->szName, &key) || have.count(key) != 0) continue;
        char szMail[1024] = "";
        if (KLIBCFileGetKeyValue("/etc/mail", p->szName, szMail, sizeof szMail, 0) < 0) {
            // Unreadable: the line still goes in, with an empty address.
            if (KLIBCErrGet() != ERR_OPEN_FAILED || errno != ENOENT)
                UPDT_STEP_ERR("KLIBCFileGetKeyValue failed. kesterr=[0x%04X]", KLIBCErrGet());
            szMail[0] = '\0';
        }
        out->append(p->szName).append(":11:").append(szMail).append("\n");
    }
    KESTLocalUserInfoFree(&pHead);
    return 0;
}

} // namespace

int UPDTKestUserConfInit(void)
{
    // Every line already there stays: the uid index header (without it the
    // next uid may be a deleted user's), and each user's line with its mask.
    kfile::FileRewrite rw;
    std::set<std::string> have;
    std::string added;
    const bool fMissing = rw.Open(kUserConf, true) != 0;
    if (fMissing && !rw.Missing()) {
        UPDT_STEP_ERR("get user uid failed. errno=%d", errno);
        return -1;
    }
    int ret = 0;
    try {
        kfile::LineReader in(rw.Source());
        std::string_view line;
        struct stat st{};
        const bool fModeOk = !fMissing && fstat(rw.Source(), &st) == 0 && (st.st_mode & 07777) == 0644;
        while (!fMissing && in.Next(&line)) {
            std::string key;
            if (!line.empty() && line[0] != '#' && UserConfKey(line.substr(0, line.find_first_of(":\n")), &key))
                have.insert(key);
        }
        if (in.Failed() || UserConfNewLines(have, &added) != 0) {
            ret = -1;
        } else if (!added.empty() || !fModeOk) {
            // Lines added after a copy of the old ones, through a temporary file.
            uint32_t e = fMissing ? rw.BeginNew(kUserConf, 0644) : (rw.SetMode(0644), rw.Begin());
            bool ok = e == 0;
            if (ok && !fMissing) ok = in.Rewind();
            if (ok && !fMissing)
                while (ok && in.Next(&line)) {
                    ok = kfile::Put(rw.Out(), line);
                    if (ok && !in.LastEndedWithNewline()) ok = kfile::Put(rw.Out(), "\n");
                }
            ok = ok && !in.Failed() && kfile::Put(rw.Out(), added);
            if (!ok || rw.Commit() != 0) {
                UPDT_STEP_ERR("fprintf failed. errno:%d, message:%m", errno);
                ret = -1;
            } else if (updtacct::UserDbRebuild(__LINE__) != 0) {
                ret = -1;
            }
        }
    } catch (...) {
        ret = -1;
    }
    UPDT_STEP_ERR("%s, ret: %d", __func__, ret);
    return ret;
}
