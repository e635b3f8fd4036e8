#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "php/php_settings.h"
#include "step/step_log.h"

namespace {

// Makes sure the file exists and ends with a line feed, so that a line
// appended later stands on its own. A missing file is created empty; one
// without its final line feed is rewritten with it. -1 with errno on failure.
int EndWithLineFeed()
{
    kfile::FileRewrite rw;
    if (rw.Open(UPDT_PHP_USER_SETTING, true) != 0) {
        if (!rw.Missing()) {
            UPDT_STEP_ERR("Failed to open %s (%m)", UPDT_PHP_USER_SETTING);
            return -1;
        }
        uint32_t e = kfile::CreateNew(UPDT_PHP_USER_SETTING, 0644, "");
        return e == 0 || e == ERR_EXISTS ? 0 : -1;
    }
    struct stat st;
    char last = '\n';
    if (fstat(rw.Source(), &st) != 0 || (st.st_size > 0 && pread(rw.Source(), &last, 1, st.st_size - 1) != 1))
        return -1;
    if (last == '\n')
        return 0;
    UPDT_STEP_ERR("No end of line, add it\n");
    kfile::LineReader in(rw.Source());
    bool ok = rw.Begin() == 0;
    std::string_view line;
    while (ok && in.Next(&line))
        ok = kfile::Put(rw.Out(), line);
    ok = ok && !in.Failed() && kfile::Put(rw.Out(), "\n");
    if (!ok) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    return rw.Commit() == 0 ? 0 : -1;
}

// 1: the last entry of the list is "display_errors"; 2: the list holds
// "display_errors= Off" (a line swallowed into it); else 0.
int ErrorCase(std::string_view list)
{
    if (list.find("display_errors= Off") != std::string_view::npos)
        return 2;
    size_t colon = list.rfind(':');
    std::string_view last = colon == std::string_view::npos ? list : list.substr(colon + 1);
    return last == "display_errors" ? 1 : 0;
}

}  // namespace

int UpdatePHPUserSettingDisplayErrors(void)
{
    errno = 0;
    if (EndWithLineFeed() != 0) {
        UPDT_STEP_ERR("Error message: %m");
        return -1;
    }

    char list[updtphp::kValueSize];
    int n = KLIBCFileGetKeyValue(UPDT_PHP_USER_SETTING, updtphp::kOpenBasedir, list, sizeof list, 0);
    int errorCase = -1;  // no reset
    if (n > 0) {
        if (int c = ErrorCase(list); c > 0)
            errorCase = c;
    } else {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X]",
                      UPDT_PHP_USER_SETTING, updtphp::kOpenBasedir, KLIBCErrGet());
        // Only an absent key is reset: a list that could not be read stays,
        // since an emptied one lifts the web server's directory limit.
        if (n == 0)
            errorCase = 0;
    }
    if (errorCase >= 0) {
        UPDT_STEP_ERR("Reset [%s], errorCase: %d", updtphp::kOpenBasedir, errorCase);
        if (KLIBCFileSetLine(UPDT_PHP_USER_SETTING, updtphp::kOpenBasedir, "open_basedir = ", 0) < 0)
            UPDT_STEP_ERR("Failed to set php configuration: [%s], kesterr=[0x%04X]", updtphp::kOpenBasedir,
                          KLIBCErrGet());
    }

    int has = updtphp::KeyPresent(UPDT_PHP_USER_SETTING, "display_errors");
    if (has < 0) {
        UPDT_STEP_ERR("Get key [%s] fail, kesterr=[0x%04X]", "display_errors", KLIBCErrGet());
    } else if (has == 0 &&
               KLIBCFileSetKeyValue(UPDT_PHP_USER_SETTING, "display_errors", "Off", updtphp::kUserFormat) < 0) {
        UPDT_STEP_ERR("Failed to set php configuration: [%s], kesterr=[0x%04X]", "display_errors", KLIBCErrGet());
    }
    return 0;
}
