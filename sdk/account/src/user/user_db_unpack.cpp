/*
 * Turns colon-separated account records into usable values. The passwd and shadow unpackers share
 * one buffer layout: the struct sits at the front and the split text behind it, so the struct's
 * strings point into the caller's own buffer and last only until it is grown, reused or freed. The
 * SMB and misc parsers hand out string views instead, so the record must outlive them.
 */
#include <syslog.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "kestcore/text_control.h"
#include "account_internal.h"
#include "kest/err.h"
#include "kest/str.h"
#include "user_internal.h"

// Splits a copy of the line (placed behind an image of cbHead bytes in the
// caller's buffer) at ':' into exactly n fields.
static bool UnpackSplit(const char *szLine, size_t cbHead, size_t n, char **ppBuf, size_t *pcbBuf,
                        std::vector<char *> *fields)
{
    size_t len = std::strlen(szLine);
    // Growing may move the buffer, so the text position is worked out from *ppBuf only after this
    // call.
    if (KLIBCCheckAndRealloc(ppBuf, pcbBuf, cbHead + len + 1) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCCheckAndRealloc() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return false;
    }
    char *text = *ppBuf + cbHead;
    std::memcpy(text, szLine, len + 1);
    fields->clear();
    // Empty fields count: "a::b:" gives "a", "", "b" and "". Even an empty line yields one field,
    // so index 0 exists for the name test below.
    for (char *p = text;;) {
        fields->push_back(p);
        char *c = std::strchr(p, ':');
        if (c == nullptr) break;
        *c = '\0';
        p = c + 1;
    }
    if (fields->size() != n) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    if (*(*fields)[0] == '\0') {
        KLIB_ERR(ERR_BAD_USER_NAME);
        return false;
    }
    return true;
}

// A decimal shadow field; an empty one reads as def.
static bool UnpackLong(const char *s, long def, long *out)
{
    if (*s == '\0') {
        *out = def;
        return true;
    }
    // from_chars takes a minus sign but no leading blank or plus, and reports overflow through ec.
    // The test of *end refuses trailing text such as "12x".
    auto [end, ec] = std::from_chars(s, s + std::strlen(s), *out);
    if (ec != std::errc() || *end != '\0') {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    return true;
}

int kuser::UserDBPasswdUnpack(const char *szLine, char **ppBuf, size_t *pcbBuf)
{
    if (szLine == nullptr || ppBuf == nullptr || pcbBuf == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::vector<char *> f;
    if (!UnpackSplit(szLine, sizeof(struct passwd), 7, ppBuf, pcbBuf, &f)) return -1;
    uint32_t uid, gid;
    if (!kacct::IdParse(f[2], &uid) || !kacct::IdParse(f[3], &gid)) return -1;
    // The head is filled only after both ids have parsed. On failure the caller still owns the
    // buffer, which may have grown already.
    auto *pw = reinterpret_cast<struct passwd *>(*ppBuf);
    *pw = {};
    pw->pw_name = f[0];
    pw->pw_passwd = f[1];
    pw->pw_uid = uid;
    pw->pw_gid = gid;
    pw->pw_gecos = f[4];
    pw->pw_dir = f[5];
    pw->pw_shell = f[6];
    return 0;
}

int kuser::UserDBShadowUnpack(const char *szLine, char **ppBuf, size_t *pcbBuf)
{
    if (szLine == nullptr || ppBuf == nullptr || pcbBuf == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::vector<char *> f;
    if (!UnpackSplit(szLine, sizeof(struct spwd), 9, ppBuf, pcbBuf, &f)) return -1;
    long v[7];
    // "bob:x:19000:0:99999:7:::" splits into nine fields: the empty sp_inact and sp_expire become
    // -1, while the empty last field becomes flag 0.
    for (int i = 0; i < 6; ++i)
        if (!UnpackLong(f[2 + i], -1, &v[i])) return -1;
    if (!UnpackLong(f[8], 0, &v[6])) return -1;
    auto *sp = reinterpret_cast<struct spwd *>(*ppBuf);
    *sp = {};
    sp->sp_namp = f[0];
    sp->sp_pwdp = f[1];
    sp->sp_lstchg = v[0];
    sp->sp_min = v[1];
    sp->sp_max = v[2];
    sp->sp_warn = v[3];
    sp->sp_inact = v[4];
    sp->sp_expire = v[5];
    sp->sp_flag = (unsigned long)v[6];
    return 0;
}

bool kuser::FieldOk(const char *sz, bool fColonOk)
{
    // A null string passes as nothing to check. A ':' inside a field would shift all the fields
    // after it when the line is split again.
    return sz == nullptr || (!ktext::HasControl(sz) && (fColonOk || std::strchr(sz, ':') == nullptr));
}

bool kuser::SmbLineHashes(std::string_view line, std::string_view *lm, std::string_view *nt)
{
    std::string_view f[8];
    size_t n = 0;
    // n goes on counting past the array, so a line with too many fields is refused without writing
    // out of bounds.
    kacct::FieldsEach(line, [&](std::string_view x) {
        if (n < 8) f[n] = x;
        ++n;
    });
    if (n != 7) return false;
    *lm = f[2];
    *nt = f[3];
    return true;
}

bool kuser::MiscParse(std::string_view rec, int *pPrivilege, std::string_view *mail, bool *pfMail)
{
    size_t c1 = rec.find(':');
    if (c1 == std::string_view::npos) return false;
    std::string_view rest = rec.substr(c1 + 1);
    size_t c2 = rest.find(':');
    int priv = 0;
    // Text that is no number, or one that overflows, leaves priv at 0. "x:2:m:n" gives 2 and the
    // mail "m:n"; with "x:2" *pfMail is false, which tells a missing mail from an empty one.
    std::from_chars(rest.data(), rest.data() + (c2 == std::string_view::npos ? rest.size() : c2), priv);
    *pPrivilege = priv;
    *pfMail = c2 != std::string_view::npos;
    *mail = *pfMail ? rest.substr(c2 + 1) : std::string_view();
    return true;
}
