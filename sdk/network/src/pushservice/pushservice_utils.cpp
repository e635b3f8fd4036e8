/*
 * Sends a request to a script on one of two configured push servers by running curl.
 * KESTSendKnsRequest reads both endpoints, turns the hash into a form body, creates a private
 * header file and then calls PushAttempt for the first server and, if that fails, for the second.
 * Both endpoints must be readable before anything is sent, so a missing second one stops the
 * request too.
 */
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/pushservice.h"
#include "kestcore/tmp_dir.h"
#include "notify_internal.h"

// An endpoint: an http or https address, else absent.
static bool PushEndpoint(const char *szKey, std::string *value)
{
    char buf[4096] = {};
    if (KLIBCFileGetKeyValue(knotify::kKestInfoDefaults, szKey, buf, sizeof buf, 0) <= 0) return false;
    *value = buf;
    return value->starts_with("http://") || value->starts_with("https://");
}

static int PushAttempt(const std::string &endpoint, const char *szScript, const std::string *body,
                       const char *szHeader, char *szReply, int cbReply)
{
    std::string url = endpoint + szScript;
    std::vector<const char *> argv = {"curl"};
    // With a body, curl makes a POST and reads the data from standard input ("@-"), which keeps
    // the form fields out of the process's argument list. Without one it is a plain GET.
    if (body != nullptr) {
        argv.push_back("--data-binary");
        argv.push_back("@-");
    }
    // argv only borrows these pointers, so url has to stay alive and unchanged until curl has run;
    // the nullptr ends the list.
    argv.insert(argv.end(), {"-D", szHeader, url.c_str(), nullptr});
    return PushserviceRunCurl(argv.data(), body != nullptr ? body->c_str() : nullptr, szHeader, szReply, cbReply);
}

int KESTSendKnsRequest(const char *szScript, const KLIBSZHASH *pHash, char *szReply, int cbReply)
{
    if (szScript == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string server1, server2;
    if (!PushEndpoint(KEST_PUSH_SERVER_1, &server1)) {
        syslog(LOG_ERR, "Cant get pushservice_server_1 in %s", knotify::kKestInfoDefaults);
        return -1;
    }
    if (!PushEndpoint(KEST_PUSH_SERVER_2, &server2)) {
        syslog(LOG_ERR, "Cant get pushservice_server_2 in %s", knotify::kKestInfoDefaults);
        return -1;
    }
    std::string body;
    if (pHash != nullptr) {
        knotify::TagList fields;
        if (!knotify::HashTags(pHash, &fields)) return -1;
        // A hash that yields no pairs is an error, while a null hash asks for a request without a
        // body.
        if (fields.empty()) {
            KLIB_ERR(ERR_CHILD_FAILED);
            return -1;
        }
        // One form field per pair, whatever bytes a key or value holds.
        for (const auto &[key, value] : fields)
            body += (body.empty() ? "" : "&") + knotify::FormText(key) + "=" + knotify::FormText(value);
    }
    // One header file per request, so two senders never read each other's
    // status, in a folder of this process's: the headers may carry a cookie,
    // and what a kill leaves there the next request removes.
    kfile::PrivateTmpDir dir;
    if (dir.Make("/tmp/pushservice_header") != 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    const std::string headerPath = dir.Path() + "/header";
    const char *header = headerPath.c_str();
    // O_EXCL and O_NOFOLLOW make this fail when the name already exists or is a symlink, and 0600
    // keeps the headers to the owner. Only the file itself is needed, so the descriptor is closed
    // at once and the path is passed on.
    int fd = open(header, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    close(fd);

    const std::string *data = pHash != nullptr ? &body : nullptr;
    // Any nonzero result, not just a failed connection, leads to the second server, with the same
    // body and header file.
    if (PushAttempt(server1, szScript, data, header, szReply, cbReply) == 0) return 0;
    syslog(LOG_ERR, "Send KNS request to %s failed, try %s", server1.c_str(), server2.c_str());
    int rc = PushAttempt(server2, szScript, data, header, szReply, cbReply);
    if (rc != 0) syslog(LOG_ERR, "Send KNS request to %s failed", server2.c_str());
    return rc;
}
