#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/firewall.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kest/updt_web.h"
#include "kestcore/move_aside.h"
#include "step/step_keys.h"
#include "step/step_log.h"
#include "web/web_sed_edit.h"

namespace {

const char *const kKeys[] = {"customizedbrovix", "cqb_httpport",     "cqb_httpsenable", "cqb_httpsport",
                             "cqw_enable",       "SurveillancePort", "cqw_httpsenable", "secure_SurveillancePort"};

struct Service {
    const char *szSection;
    const char *szTitle;
    const char *szTitleKey;
    const char *szDesc;
    const char *szDescKey;
    const char *szEnableKey;
    const char *szPortKey;
    const char *szDefPort;
    const char *szOldId; // renamed in the firewall rules (Cam Warden: removed when off)
};

const Service kServices[] = {
    {"KEST.KWD.App.Brovix3.Instance_http", "Bro Vix (Extra)", "firewall:firewall_service_opt_file_extra",
     "Extra HTTP port", "firewall:firewall_service_desc_file_extra", "customizedbrovix", "cqb_httpport", "7000",
     nullptr},
    {"KEST.KWD.App.Brovix3.Instance_https", "Bro Vix (Extra)", "firewall:firewall_service_opt_file_extra",
     "Additional HTTPS port", "firewall:firewall_service_desc_file_https_extra", "cqb_httpsenable", "cqb_httpsport",
     "7001", nullptr},
    {"KEST.KWD.Camwarden_http", "Cam Warden", "firewall:firewall_service_opt_surveillance_extra",
     "HTTP (Additional port)", "firewall:firewall_service_desc_surveillance_extra", "cqw_enable", "SurveillancePort",
     "9900", "cam_warden_extra"},
    {"KEST.KWD.Camwarden_https", "Cam Warden", "firewall:firewall_service_opt_surveillance_extra",
     "HTTPS (Additional port)", "firewall:firewall_service_desc_surveillance_https_extra", "cqw_httpsenable",
     "secure_SurveillancePort", "9901", "cam_warden_https_extra"},
};

// Renames a service id in every firewall rule file; 0 or -1.
int RenameServiceId(const char *szOld, const char *szNew)
{
    char szExpr[2048];
    std::snprintf(szExpr, sizeof szExpr, "s/%s/%s/g", szOld, szNew);
    char *const argv[] = {(char *)"/bin/busybox", (char *)"find", (char *)"/etc/firewall", (char *)"-type",
                          (char *)"f",            (char *)"-exec", (char *)"sed",          (char *)"-i",
                          szExpr,                 (char *)"{}",    (char *)";",            nullptr};
    return updtweb::SedEdit(UPDT_WEB_FIREWALL_SED_RECORD, {"/etc/firewall"}, nullptr, argv) == 0 ? 0 : -1;
}

// A decimal port 1..65535, nothing else (the value lands in the script as it is).
bool IsPort(const char *sz)
{
    std::string_view s(sz);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && s[0] != '0' && port >= 1 &&
           port <= 65535;
}

bool AnyKeyLeft()
{
    for (const char *szKey : kKeys)
        if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, nullptr, 0, 0) != 0)
            return true;
    return false;
}

// One section of the script, or the Cam Warden record removed when it is off.
bool WriteService(FILE *fp, const Service &s)
{
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, s.szEnableKey, "yes", 1) != 1) {
        if (s.szOldId != nullptr && KESTFirewallServRemoveRec(s.szOldId) < 0)
            UPDT_STEP_ERR("Remove service record in firewall rule fail!" UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return true;
    }
    char szPort[16];
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, s.szPortKey, szPort, sizeof szPort, 0) <= 0) {
        std::strcpy(szPort, s.szDefPort);
    } else if (!IsPort(szPort)) {
        UPDT_STEP_ERR("Invalid port [%s] of %s, %s used", szPort, s.szPortKey, s.szDefPort);
        std::strcpy(szPort, s.szDefPort);
    }
    bool ok = std::fprintf(fp,
                           "[%s]\ntitle=\"%s\"\ntitle_key=\"%s\"\ndesc=\"%s\"\ndesc_key=\"%s\"\n"
                           "port_forward=\"yes\"\ndst.ports=\"%s/tcp\"\n",
                           s.szSection, s.szTitle, s.szTitleKey, s.szDesc, s.szDescKey, szPort) > 0;
    if (s.szOldId != nullptr && RenameServiceId(s.szOldId, s.szSection) != 0)
        UPDT_STEP_ERR("Fail to replace %s", s.szOldId);
    return ok;
}

// The folders a killed run left in /tmp ("kest_apachesys." and mkdtemp's six
// characters) with the script in them; only root's own, never through a link.
void RemoveKilledRunsFolders()
{
    DIR *tmp = opendir("/tmp");
    if (tmp == nullptr)
        return;
    const std::string_view prefix("kest_apachesys.");
    while (const struct dirent *e = readdir(tmp)) {
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix)
            continue;
        bool tail = true;
        for (char c : name.substr(prefix.size()))
            tail = tail && std::isalnum(static_cast<unsigned char>(c));
        if (tail)
            kfile::RemoveOwnFolder(dirfd(tmp), e->d_name);
    }
    closedir(tmp);
}

// The script in a folder of its own under /tmp (a fixed name there could be
// a planted link), installed under its base name.
int WriteAndInstall()
{
    char szDir[] = "/tmp/kest_apachesys.XXXXXX";
    if (mkdtemp(szDir) == nullptr) {
        UPDT_STEP_ERR("Failed to open %s (%s)", szDir, std::strerror(errno));
        return -1;
    }
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, "%s/%s", szDir, UPDT_WEB_PORT_SCRIPT);
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE *fp = fd < 0 || fchmod(fd, 0644) != 0 ? nullptr : fdopen(fd, "w");
    int ret = -1;
    if (fp == nullptr) {
        UPDT_STEP_ERR("Failed to open %s (%s)", szPath, std::strerror(errno));
        if (fd >= 0)
            close(fd);
    } else {
        bool ok = true;
        for (const Service &s : kServices)
            ok = WriteService(fp, s) && ok;
        ok = std::fclose(fp) == 0 && ok;
        if (!ok || KESTServiceConfInstall(szPath, KEST_SERVICE_CONF_SYSTEM) != 0)
            UPDT_STEP_ERR("install configue file fail! (%s)\n", UPDT_WEB_PORT_SCRIPT);
        else
            ret = 0;
    }
    unlink(szPath);
    rmdir(szDir);
    return ret;
}

// The eight keys in one rewrite, so that a kill leaves all of them or none
// (a line repeated in the file goes one more rewrite each).
int RemoveKeys()
{
    if (updtstep::InfoKeysWrite({}, {kKeys[0], kKeys[1], kKeys[2], kKeys[3], kKeys[4], kKeys[5], kKeys[6], kKeys[7]}) != 0)
        return -1;
    for (const char *szKey : kKeys)
        while (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, nullptr, 0, 0) != 0)
            if (updtstep::InfoKeyRemove(szKey) <= 0)
                return -1;
    return 0;
}

}  // namespace

int UpdateCustomizedPortConf(void)
{
    RemoveKilledRunsFolders();
    updtweb::SedLeftoversRemove(UPDT_WEB_FIREWALL_SED_RECORD);
    // An installed script means an earlier run installed it: the keys left are
    // that run's (killed before it removed them). Building the script again
    // from what is left would take absent switches as on and absent ports as
    // the defaults.
    struct stat st;
    if (lstat(UPDT_WEB_PORT_SCRIPT_INSTALLED, &st) == 0) {
        if (AnyKeyLeft() && RemoveKeys() != 0)
            UPDT_STEP_ERR("Failed to remove the customized port keys from %s." UPDT_KERR_FMT, SZF_KEST_INFO,
                          UPDT_KERR_ARGS);
        return 0;
    }
    if (RenameServiceId("bro_vix_extra", "KEST.KWD.App.Brovix3.Instance_http") != 0)
        UPDT_STEP_ERR("Fail to replace bro_vix_extra");
    if (RenameServiceId("bro_vix_https_extra", "KEST.KWD.App.Brovix3.Instance_https") != 0)
        UPDT_STEP_ERR("Fail to replace bro_vix_https_extra");
    if (WriteAndInstall() != 0)
        return -1;
    // The user's ports go only once they are installed.
    if (RemoveKeys() != 0)
        UPDT_STEP_ERR("Failed to remove the customized port keys from %s." UPDT_KERR_FMT, SZF_KEST_INFO,
                      UPDT_KERR_ARGS);
    return 0;
}
