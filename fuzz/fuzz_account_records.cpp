// Stored account records as the lookups read them: the passwd and shadow
// unpackers, the smbpasswd split and the misc record. A passwd image's strings
// must lie in the buffer and hold no ':'; a misc mail must lie in the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sdk/account/src/user_internal.h"

static bool InBuf(const char *p, const char *buf, size_t cb)
{
    return p >= buf && p + std::strlen(p) < buf + cb;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    std::string text(line.c_str());  // the stores hand out NUL-terminated texts

    char *buf = nullptr;
    size_t cb = 0;
    if (kuser::UserDBPasswdUnpack(text.c_str(), &buf, &cb) == 0) {
        auto *pw = reinterpret_cast<struct passwd *>(buf);
        for (const char *s : {pw->pw_name, pw->pw_passwd, pw->pw_gecos, pw->pw_dir, pw->pw_shell})
            if (!InBuf(s, buf, cb) || std::strchr(s, ':') != nullptr) abort();
        if (*pw->pw_name == '\0') abort();
    }
    free(buf);
    buf = nullptr;
    cb = 0;
    if (kuser::UserDBShadowUnpack(text.c_str(), &buf, &cb) == 0) {
        auto *sp = reinterpret_cast<struct spwd *>(buf);
        if (!InBuf(sp->sp_namp, buf, cb) || !InBuf(sp->sp_pwdp, buf, cb) || *sp->sp_namp == '\0') abort();
    }
    free(buf);

    std::string_view lm, nt;
    if (kuser::SmbLineHashes(line, &lm, &nt) &&
        (lm.find(':') != std::string_view::npos || nt.find(':') != std::string_view::npos))
        abort();

    int priv;
    std::string_view mail;
    bool fMail;
    if (kuser::MiscParse(line, &priv, &mail, &fMail) && fMail &&
        (mail.data() < line.data() || mail.data() + mail.size() > line.data() + line.size()))
        abort();
    return 0;
}
