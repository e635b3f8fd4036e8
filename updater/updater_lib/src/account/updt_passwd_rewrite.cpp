#include <syslog.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/account_step.h"
#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "kest/updt_account.h"
#include "step/step_log.h"

// The line with the local user's home set, or the line as it is: comments,
// lines that are no seven-field entry, and domain or LDAP names are copied.
static bool PasswdHomeLine(std::string_view line, std::string *out)
{
    std::string_view text = kfile::StripNewline(line);
    if (text.empty() || text[0] == '#') return false;
    std::string_view f[7];
    size_t n = 0, at = 0;
    for (;;) {
        size_t c = text.find(':', at);
        if (n == 7) return false;
        f[n++] = text.substr(at, c == std::string_view::npos ? c : c - at);
        if (c == std::string_view::npos) break;
        at = c + 1;
    }
    if (n != 7 || f[0].empty() || f[0].find_first_of("\\@") != std::string_view::npos) return false;
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), uid);
    if (f[2].empty() || ec != std::errc() || end != f[2].data() + f[2].size()) return false;
    if (uid != 1024 && uid <= 1025) return false;
    out->clear();
    for (int i = 0; i < 5; ++i) out->append(f[i]).append(":");
    out->append("/var/services/homes/").append(f[0]).append(":").append(f[6]);
    if (text.size() != line.size()) out->append("\n");
    return true;
}

int UPDTpasswdRewrite(void)
{
    static const char kPasswd[] = "/etc/passwd";
    if (updtacct::DumpsSettled() != 0) return -1;
    // Read from the file itself: the name service would bring in domain and
    // directory entries and lose comments, and a failed walk truncated it.
    kfile::FileRewrite rw;
    if (rw.Start(kPasswd, true) != 0) {
        UPDT_STEP_ERR("open passwd tmpfile failed. errno:%d, message:%m", errno);
        return -1;
    }
    rw.SetMode(0644);
    kfile::LineReader in(rw.Source());
    std::string_view line;
    std::string changed;
    bool ok = true;
    try {
        while (ok && in.Next(&line))
            ok = kfile::Put(rw.Out(), PasswdHomeLine(line, &changed) ? std::string_view(changed) : line);
    } catch (...) {
        rw.Abort();
        UPDT_STEP_ERR("out of memory.");
        return -1;
    }
    uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, true);
    const int ret = e == 0 ? 0 : -1;
    UPDT_STEP_ERR("%s, ret: %d", __func__, ret);
    if (e == ERR_RENAME_FAILED)
        UPDT_STEP_ERR("rename passwd failed. errno:%d, message:%m", errno);
    else if (e != 0)
        UPDT_STEP_ERR("fsync failed. errno:%d, message:%m", errno);
    if (ret != 0) return -1;
    return updtacct::UserDbRebuild(__LINE__);
}
