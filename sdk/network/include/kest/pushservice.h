/* Requests to the push-notification service: form fields posted to one of its
 * scripts at the primary endpoint, then at the secondary one. */
#ifndef KEST_PUSHSERVICE_H
#define KEST_PUSHSERVICE_H

#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Endpoints: keys of /etc.defaults/kestinfo.conf, "http://" or "https://"
 * addresses to which the script name is appended. */
#define KEST_PUSH_SERVER_1 "pushservice_server_1"
#define KEST_PUSH_SERVER_2 "pushservice_server_2"

/* Posts the fields of the hash ("key=value" joined by '&', as given; NULL:
 * none, a GET) to <endpoint><script>. 0 when an endpoint answered with
 * status 200; the reply holds the first non-empty line of its answer. -1
 * otherwise. */
int KESTSendKnsRequest(const char *szScript, const KLIBSZHASH *pHash, char *szReply, int cbReply);
/* Runs curl with argv (NULL-terminated; its stdin gets szBody, or nothing)
 * writing the response headers to szHeaderFile: 0 when the reply line was
 * read and the status is 200, else -1. */
int PushserviceRunCurl(const char *const *argv, const char *szBody, const char *szHeaderFile, char *szReply,
                       int cbReply);
/* The HTTP status saved in the header file, or -1. */
int get_curl_status(const char *szHeaderFile);

/* ---- Push notifications ----
 * kestinfo keys: "pushservice_tvb_info_updated", "pushservice_msn_account_updated",
 * "pushservice_skype_account_updated" ("yes" once registered), "pushservice_msn_account",
 * "pushservice_skype_account", "pushservice_sending_interval" (seconds, 1 to 7 digits),
 * "pushservice_last_sending_time"; written under the kestinfo lock. */

/* Sends one event (category "system" for system notifications) to the
 * channels of szChannels ("mobile", ",msn", ",skype"), registering the
 * appliance and the accounts first when needed; szTemplate (or NULL) is a
 * customised template file whose subject goes as raw_data. fWait 0 does it
 * in a detached child. */
void KESTPushserviceSendNotificationForToken(const char *szCategory, const char *szTag, const char *szTemplate,
                                             const char *szChannels, KLIBSZHASH **ppHash, KLIBSZHASH **ppExtra,
                                             int fWait);
/* The same, with the customised template when the tag has a section there. */
void PushserviceSendByTag(const char *szCategory, const char *szChannels, const char *szTag, KLIBSZHASH **ppHash,
                          KLIBSZHASH **ppExtra, int fWait);
void PushserviceSendByTagWithoutBlock(const char *szCategory, const char *szChannels, const char *szTag,
                                      KLIBSZHASH **ppHash, KLIBSZHASH **ppExtra);
/* Registrations; 0 or -1. A NULL account cancels. */
int KESTPushserviceUpdateTvbInfo(char *szReply, int cbReply);
int KESTPushserviceUpdateMsnAccount(const char *szAccount, const char *szCategory, char *szReply, int cbReply);
int KESTPushserviceUpdateSkypeAccount(const char *szAccount, const char *szCategory, char *szReply, int cbReply);
/* Sleeps until the service's interval has passed since the last event (at
 * most the interval). */
void PushserviceWaitSendingInterval(void);
/* The interval text of a reply (1 to 7 digits, else ""); the buffer is left
 * alone when the reply has no such piece. */
void GetSendingInterval(const char *szReply, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PUSHSERVICE_H */
