#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "kestcore/file_rewrite.h"
#include "kestcore/log_user.h"
#include "kest/file.h"
#include "kest/log.h"
#include "log_internal.h"

namespace {

// Writes the configuration template (key, tab, '=', tab, quoted value, per
// line) whole before it appears under its name: a kill never leaves a file
// that later calls take for a written one. fReplace: an empty file is there
// (left by a build that created it before filling it).
int CreateTemplate(bool fReplace)
{
    static const char *const lines[][2] = {
        {"syslogfile", "/var/log/kestsys.log"},     {"syslogfilesize_MAX", "65536"},
        {"manlogfile", "/var/log/kestman1.log"},    {"manlogfilesize_MAX", "65536"},
        {"connlogfile", "/var/log/kestconn.log"},   {"connlogfilesize_MAX", "65536"},
        {"bkplogfile", "/var/log/kestbackup.log"},  {"bkplogfilesize_MAX", "65536"},
        {"copylogfile", "/var/log/kestcopy.log"},   {"copylogfilesize_MAX", "65536"},
        {"netbkplogfile", "/var/log/kestnetbkp.log"}, {"netbkplogfilesize_MAX", "65536"},
        {"surlogfile", "/var/log/kestsur.log"},     {"surlogfilesize_MAX", "65536"},
    };
    std::string text;
    for (const auto &l : lines)
        text.append(l[0]).append("\t=\t\"").append(l[1]).append("\"\n");
    for (int count = 0;; ++count) {
        uint32_t e;
        if (fReplace) {
            // The same bytes whoever writes them: replacing is safe.
            kfile::FileRewrite rw;
            e = rw.BeginReplace(KEST_LOG_CONF_FILE, 0600);
            if (e == 0) e = kfile::Put(rw.Out(), text) ? rw.Commit() : ERR_WRITE_FAILED;
        } else {
            e = kfile::CreateNew(KEST_LOG_CONF_FILE, 0600, text);
        }
        if (e == 0 || e == ERR_EXISTS)  // another process wrote it meanwhile
            return 0;
        if (e != ERR_OPEN_FAILED)
            return -1;
        if (count + 1 >= 10) {
            syslog(LOG_ERR, "open file lock failed");
            return -1;
        }
        KPlatSleep(1);
    }
}

// The configured maximum: a whole decimal number, else the default stays (a
// mistyped value must not trim the log away).
bool ParseSize(const char *text, int64_t *size)
{
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 0)
        return false;
    *size = v > INT_MAX ? INT_MAX : v;
    return true;
}

// USERNAME when set, else the effective user's name; root is shown as SYSTEM.
const char *UserName()
{
    static char user[256];
    const char *env = getenv("USERNAME");
    if (env) {
        snprintf(user, sizeof user, "%s", env);
    } else {
        klog::EventUserName(geteuid(), user, sizeof user);
    }
    if (strcmp(user, "root") == 0)
        snprintf(user, sizeof user, "SYSTEM");
    return user;
}

}  // namespace

int KESTLogSet1(int logClass, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
                const char *szArg3, const char *szArg4)
{
    if (logClass == 4)
        return -1;
    if (logClass < 1 || logClass > 8) {
        syslog(LOG_ERR, "logclass error!");
        return -1;
    }
    // Class 2 events go to the system log.
    const int fileClass = logClass == 2 ? 1 : logClass;
    const kestlog::ClassInfo &ci = kestlog::kClasses[fileClass];
    char path[32] = "";
    if (KESTLogFileGet1(fileClass, path, sizeof path) != 0)
        return -1;
    int64_t maxSize = ci.defaultMax;
    bool trim = true;
    struct stat st;
    const bool exists = stat(KEST_LOG_CONF_FILE, &st) == 0;
    if (!exists || st.st_size == 0) {
        if (CreateTemplate(exists) != 0)
            return -1;
    } else {
        if (logClass == 3 || logClass >= 5)
            syslog(LOG_INFO, "KEST : log file %s opened", KEST_LOG_CONF_FILE);
        char value[11] = "";
        trim = KLIBCFileGetKeyValue(KEST_LOG_CONF_FILE, ci.sizeKey, value, sizeof value, 0) > 1;
        if (trim && !ParseSize(value, &maxSize)) {
            syslog(LOG_ERR, "%s:%d bad %s [%s] in %s", KLIB_SRC, __LINE__, ci.sizeKey, value,
                   KEST_LOG_CONF_FILE);
            // The log keeps what it holds: no record goes for a typo.
            if (stat(path, &st) == 0 && st.st_size > maxSize)
                maxSize = st.st_size > INT_MAX ? INT_MAX : st.st_size;
            trim = false;
        }
    }
    // A log the trim leaves longer than the maximum is shortened by the
    // writer from its oldest records instead.
    if (trim && KESTLogChangeSize(int(maxSize), fileClass) != 0)
        syslog(LOG_ERR, "%s:%d event log %s not trimmed to %lld bytes, kesterr=[0x%04X]", KLIB_SRC, __LINE__,
               path, static_cast<long long>(maxSize), KLIBCErrGet());

    const char *const given[4] = {szArg1, szArg2, szArg3, szArg4};
    const char *args[4];
    for (int i = 0; i < 4; ++i)
        args[i] = !given[i] ? "" : !*given[i] ? " " : given[i];
    const char *const texts[6] = {kestlog::ProgramName(), UserName(), args[0], args[1], args[2], args[3]};
    if (kestlog::RecordWrite(path, maxSize, level, eventId, KPlatTime(), texts) != 0)
        return -1;

    char enable[16] = "";
    if (KLIBCFileGetKeyValue(KEST_SYSLOG_CONF_FILE, "server_enable", enable, sizeof enable, 0) <= 0 ||
        strcmp(enable, "yes") != 0)
        return 0;
    const std::string shown[4] = {kestlog::Escaped(args[0]), kestlog::Escaped(args[1]), kestlog::Escaped(args[2]),
                                  kestlog::Escaped(args[3])};
    const char *const safe[4] = {shown[0].c_str(), shown[1].c_str(), shown[2].c_str(), shown[3].c_str()};
    char *text = kestlog::EventText(eventId, "enu", safe, KEST_LOG_TEXTS_DIR);
    if (!text) {
        syslog(LOG_ERR, "%s:%d Fail to convert event key.", KLIB_SRC, __LINE__);
        return -1;
    }
    int result = 0;
    if (KESTLogSyslogSend(logClass, level, text) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to send syslog to remote server.", KLIB_SRC, __LINE__);
        result = -1;
    }
    free(text);
    return result;
}
