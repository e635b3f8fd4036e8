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

#ifdef __cplusplus
}
#endif

#endif /* KEST_PUSHSERVICE_H */
