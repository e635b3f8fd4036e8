/*
 * Fills a KESTFTPCONF from the configuration file, one key at a time through FtpKey.
 * KESTFTPConfigGet zeroes the record, then walks two tables that pair a key with its field, one
 * for yes/no values and one for numbers. A failed read there returns -1 and leaves the record
 * partly filled, while the TLS mode and FXP keys treat a failed read as a missing key or "no".
 */
#include <string.h>
#include <strings.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "ftputil_settings.h"

// The record's stored size is the same on every host.
static_assert(sizeof(KESTFTPCONF) == 556, "KESTFTPCONF is 556 bytes");

namespace {

// A key's value; "" when missing. False when the read fails.
bool FtpKey(const char *szKey, char *szValue, int cbValue)
{
    // Gives the caller a terminated string even when the lookup writes nothing.
    szValue[0] = '\0';
    return KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szValue, cbValue, 0) >= 0;
}

// A yes/no key whose read failure counts as "no".
bool FtpYes(const char *szKey, bool exact = false)
{
    char v[256];
    if (!FtpKey(szKey, v, sizeof v)) return false;
    // "YES" counts as yes unless exact is set.
    return exact ? strcmp(v, "yes") == 0 : strcasecmp(v, "yes") == 0;
}

int TlsMode()
{
    char ssl[256];
    // Whatever a failed read left behind is dropped, so the older key decides below.
    if (!FtpKey("ftpenablessl", ssl, sizeof ssl)) ssl[0] = '\0';
    // A server that is not set to run is off, whatever the TLS keys say.
    if (!FtpYes("runftpd")) return KEST_FTP_TLS_OFF;
    // Older settings name only whether TLS is required.
    if (ssl[0] == '\0') return FtpYes("ftponlyssl") ? KEST_FTP_TLS_ONLY : KEST_FTP_TLS_BOTH;
    if (strcasecmp(ssl, "nosecure") == 0) return KEST_FTP_TLS_PLAIN;
    if (strcasecmp(ssl, "onlysecure") == 0) return KEST_FTP_TLS_ONLY;
    if (strcasecmp(ssl, "both") == 0) return KEST_FTP_TLS_BOTH;
    // An unknown word gives off, not plain.
    return KEST_FTP_TLS_OFF;
}

} // namespace

int KESTFTPConfigGet(KESTFTPCONF *pConf)
{
    if (!KLIB_ARG_OK(KLIB_NULL != pConf)) return -1;
    memset(pConf, 0, sizeof *pConf);
    struct Flag {
        const char *key;
        int32_t *field;
    } flags[] = {
        {"ftp_trans_ext_ip", &pConf->fTransExtIP},   {"ftpflowcontrol", &pConf->fFlowControl},
        {"ftpanonymouslogin", &pConf->fAnonymousLogin}, {"ftpanonymouschroot", &pConf->fAnonymousChroot},
        {"ftpsupportutf8", &pConf->fUtf8},            {"ftpxferlog", &pConf->fXferLog},
        {"ftpUserChroot", &pConf->fUserChroot},
    };
    struct Number {
        const char *key;
        int32_t *field;
    } numbers[] = {
        {"ftpmaxuploadrate", &pConf->maxUploadRate}, {"ftpmaxdownloadrate", &pConf->maxDownloadRate},
        {"ftplowport", &pConf->lowPort},             {"ftphighport", &pConf->highPort},
        {"ftpmaxconnperip", &pConf->maxConnPerIP},
    };
    if (!FtpKey("ftpport", pConf->szPort, sizeof pConf->szPort) ||
        !FtpKey("ftpanonymousroot", pConf->szAnonymousRoot, sizeof pConf->szAnonymousRoot))
        return -1;
    // The port is kept as text; a missing or empty key becomes "21".
    if (pConf->szPort[0] == '\0') strcpy(pConf->szPort, "21");
    char v[256];
    for (const Flag &f : flags) {
        // A missing key reads as "", which is not "yes", so the flag becomes 0.
        if (!FtpKey(f.key, v, sizeof v)) return -1;
        *f.field = strcasecmp(v, "yes") == 0;
    }
    for (const Number &n : numbers) {
        // A missing key gives 0, and "12k" gives 12.
        if (!FtpKey(n.key, v, sizeof v)) return -1;
        *n.field = kftp::DecimalValue(v);
    }
    pConf->tlsMode = TlsMode();
    pConf->fFxp = FtpYes("ftp_enable_fxp", true);
    return 0;
}
