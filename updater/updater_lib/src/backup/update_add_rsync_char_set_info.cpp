#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <strings.h>
#include <string_view>

#include "kest/file.h"
#include "kest/updt_backup.h"
#include "kestcore/file_lines.h"
#include "step/step_log.h"

namespace {

constexpr const char kRsyncdConf[] = "/etc/rsyncd.conf";
constexpr const char kCharsetLine[] = "charset = utf-8";

std::string_view TrimBlanks(std::string_view s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Whether any "charset = ..." line (global or in a module) says utf-8: 1, 0
// (also for a missing file), or -1 with a log line when something other than a
// regular file is at the name (a link, a FIFO) or it cannot be read.
int RsyncCharsetIsUtf8()
{
    int fd = kfile::OpenReadNoLink(kRsyncdConf);
    FILE *in = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        else if (errno == ENOENT)
            return 0;
        UPDT_STEP_ERR("Failed to open %s (%m)", kRsyncdConf);
        return -1;
    }
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t len;
    bool found = false;
    while (!found && (len = getline(&buf, &cap, in)) >= 0) {
        std::string_view line(buf, size_t(len));
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = TrimBlanks(line.substr(0, eq)), value = TrimBlanks(line.substr(eq + 1));
        found = key.size() == 7 && strncasecmp(key.data(), "charset", 7) == 0 && value.size() == 5 &&
                strncasecmp(value.data(), "utf-8", 5) == 0;
    }
    bool failed = ferror(in) != 0;
    free(buf);
    fclose(in);
    if (failed) {
        UPDT_STEP_ERR("Failed to read %s", kRsyncdConf);
        return -1;
    }
    return found ? 1 : 0;
}

int AddRsyncCharset()
{
    if (int utf8 = RsyncCharsetIsUtf8(); utf8 != 0)
        return utf8 > 0 ? 0 : -1;
    // At the top, in the global part: at the end it would sit in the last
    // module and set that module's charset only.
    if (KLIBCFileAddLine(kRsyncdConf, nullptr, kCharsetLine, 0) < 0) {
        UPDT_STEP_ERR("KLIBCFileAddLine(szFile=[%s], szKey=[%s]) failed", kRsyncdConf, "charset");
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateAddRsyncCharSetInfo(void)
{
    int ret = AddRsyncCharset();
    if (ret == 0)
        UPDT_STEP_ERR("%s", __func__);
    return ret;
}
