/*
 * Builds a target structure from the pairs of one section. The required keys are checked before
 * the allocation, so no later step can fail and leave a structure to free. The three
 * authentication modes are derived from two yes/no keys, and credentials are copied only for the
 * mode that uses them. On success the caller owns the structure.
 */
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"

int ISCSITargetStructCreate(const KLIBSZHASH *pHash, ISCSI_TARGET **ppTarget)
{
    if (pHash == nullptr || ppTarget == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // max_sessions and bkp_obj are left out, so a section without them is not refused here.
    static const char *const kRequired[] = {"tid",    "name",     "iqn",          "enabled",         "authen",
                                            "username", "password", "mutual",     "mutual_username", "mutual_password",
                                            "hdr_chksum", "data_chksum", "send_seg_bytes", "recv_seg_bytes"};
    for (const char *key : kRequired) {
        if (KLIBCSzHashGetValue(pHash, key) == nullptr) {
            KLIB_ERR(ERR_NOT_FOUND);
            syslog(LOG_ERR, "%s:%d Failed to get %s in %s, errno=0X%X", KLIB_SRC, __LINE__, key, ISCSI_TARGET_CONF,
                   KLIBCErrGet());
            return -1;
        }
    }
    auto *t = static_cast<ISCSI_TARGET *>(calloc(1, sizeof(ISCSI_TARGET)));
    if (t == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    auto value = [&](const char *key) { return KLIBCSzHashGetValue(pHash, key); };
    t->tid = iscsi::ToInt32(value("tid"));
    // Both fields start with the same value from the file.
    t->enabled = t->enabled_copy = iscsi::IsYes(value("enabled"));
    t->hdr_chksum = iscsi::IsYes(value("hdr_chksum"));
    t->data_chksum = iscsi::IsYes(value("data_chksum"));
    t->bkp_obj = iscsi::ToInt32(value("bkp_obj"));
    // Texts longer than their fields are cut to fit and stay terminated.
    snprintf(t->name, sizeof t->name, "%s", value("name"));
    snprintf(t->iqn, sizeof t->iqn, "%s", value("iqn"));
    t->recv_seg_bytes = iscsi::ToUint32(value("recv_seg_bytes"));
    t->send_seg_bytes = iscsi::ToUint32(value("send_seg_bytes"));
    // A section without this key gets one session.
    t->max_sessions = value("max_sessions") != nullptr ? iscsi::ToUint32(value("max_sessions")) : 1;
    // Only "no", in any case, turns authentication off; other values turn it on. With authen "yes"
    // and mutual "no" the result is CHAP, while authen "no" gives none even if mutual is "yes".
    if (strcasecmp(value("authen"), "no") == 0)
        t->auth_type = ISCSI_AUTH_NONE;
    else
        t->auth_type = strcasecmp(value("mutual"), "no") != 0 ? ISCSI_AUTH_MUTUAL_CHAP : ISCSI_AUTH_CHAP;
    // For an unused mode the fields stay empty from calloc, even when the section has text for
    // them.
    if (t->auth_type != ISCSI_AUTH_NONE) {
        snprintf(t->username, sizeof t->username, "%s", value("username"));
        snprintf(t->password, sizeof t->password, "%s", value("password"));
    }
    if (t->auth_type == ISCSI_AUTH_MUTUAL_CHAP) {
        snprintf(t->mutual_username, sizeof t->mutual_username, "%s", value("mutual_username"));
        snprintf(t->mutual_password, sizeof t->mutual_password, "%s", value("mutual_password"));
    }
    iscsi::ListInit(&t->link);
    *ppTarget = t;
    return 0;
}
