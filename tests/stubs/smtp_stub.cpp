// Stand-in for the appliance's SMTP library, loaded by the code under test from
// /lib/libkestsmtp.so (harness::InstallStubLibrary puts it there). It sends
// nothing: each mail is appended to KPLAT_DIR "/smtp.calls" as a block of
// "field=value" lines (texts C-escaped, so a CR or LF shows as \r or \n):
//   mail / server= port= auth= user= password= ssl= to=... (list order)
//   from_name= from= subject= body= header= / end
// KPLAT_DIR "/smtp.ctl" lines steer it:
//   callback=<text>  the send reports that text through the error callback
//   base64=fail      SzBase64Encode answers NULL
//   hold=<path>      the send writes its pid to KPLAT_DIR "/smtp.pid", then
//                    waits up to 10 s for the path to exist
// Built a second time without SzBase64Encode (SMTP_STUB_NO_BASE64).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/plat_smtp.h"
#include "kest/plat_time.h"

namespace {

std::string ReadAll(const char *path)
{
    std::string s;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
}

// The value of "key=" in the control file, or "".
std::string Control(const std::string &key)
{
    std::string ctl = ReadAll(KPLAT_DIR "/smtp.ctl");
    size_t pos = 0;
    while (pos < ctl.size()) {
        size_t nl = ctl.find('\n', pos);
        std::string line = ctl.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return "";
}

std::string Escape(const char *s)
{
    if (s == nullptr) return "(null)";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (*p == '\\') out += "\\\\";
        else if (*p == '\n') out += "\\n";
        else if (*p == '\r') out += "\\r";
        else if (*p == '\t') out += "\\t";
        else if (*p < 0x20 || *p == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else out += char(*p);
    }
    return out;
}

void FreeNodes(KESTSMTPADDR *node)
{
    while (node != nullptr) {
        KESTSMTPADDR *next = node->pNext;
        free(node->szName);
        free(node->szAddr);
        free(node);
        node = next;
    }
}

} // namespace

extern "C" {

int KESTSMTPSendEmail(KESTSMTP *pSmtp, KESTSMTPERRCB pfnError)
{
    std::string hold = Control("hold");
    if (!hold.empty()) {
        std::string pid = std::to_string(getpid());
        int pf = open(KPLAT_DIR "/smtp.pid.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (pf >= 0) {
            ssize_t n = write(pf, pid.data(), pid.size());
            (void)n;
            close(pf);
            rename(KPLAT_DIR "/smtp.pid.tmp", KPLAT_DIR "/smtp.pid");
        }
        struct stat st;
        for (int i = 0; i < 1000 && stat(hold.c_str(), &st) != 0; ++i) {
            timespec ts{0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    std::string rec = "mail\n";
    rec += "server=" + Escape(pSmtp->szServer) + "\n";
    rec += "port=" + std::to_string(pSmtp->port) + "\n";
    rec += "auth=" + std::to_string(pSmtp->auth) + "\n";
    rec += "user=" + Escape(pSmtp->szUser) + "\n";
    rec += "password=" + Escape(pSmtp->szPass) + "\n";
    rec += "ssl=" + std::to_string(pSmtp->ssl) + "\n";
    for (KESTSMTPADDR *to = pSmtp->pTo; to != nullptr; to = to->pNext) rec += "to=" + Escape(to->szAddr) + "\n";
    rec += "from_name=" + Escape(pSmtp->pFrom ? pSmtp->pFrom->szName : nullptr) + "\n";
    rec += "from=" + Escape(pSmtp->pFrom ? pSmtp->pFrom->szAddr : nullptr) + "\n";
    rec += "subject=" + Escape(pSmtp->szSubject) + "\n";
    rec += "body=" + Escape(pSmtp->szBody) + "\n";
    rec += "header=" + Escape(pSmtp->szHeader) + "\n";
    bool zero = pSmtp->reserved1[0] == 0 && pSmtp->reserved1[1] == 0;
    for (uint32_t w : pSmtp->reserved2) zero = zero && w == 0;
    rec += std::string("reserved=") + (zero ? "zero" : "set") + "\nend\n";
    mkdir(KPLAT_DIR, 0755);
    int fd = open(KPLAT_DIR "/smtp.calls", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, rec.data(), rec.size());
        (void)n;
        close(fd);
    }
    std::string cb = Control("callback");
    if (!cb.empty() && pfnError != nullptr) pfnError(cb.c_str());
    return cb.empty() ? 0 : -1;
}

void KESTSMTPFreeKESTSMTP(KESTSMTP *pSmtp)
{
    if (pSmtp == nullptr) return;
    free(pSmtp->szServer);
    free(pSmtp->szUser);
    free(pSmtp->szPass);
    free(pSmtp->szSubject);
    free(pSmtp->szBody);
    free(pSmtp->szHeader);
    FreeNodes(pSmtp->pTo);
    FreeNodes(pSmtp->pFrom);
    memset(pSmtp, 0, sizeof *pSmtp);
}

#ifndef SMTP_STUB_NO_BASE64
// The text stays the library's until the next call.
char *SzBase64Encode(const char *szText, int cbText)
{
    static std::string out;
    if (szText == nullptr || cbText < 0 || Control("base64") == "fail") return nullptr;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(szText);
    for (int i = 0; i < cbText; i += 3) {
        unsigned v = unsigned(p[i]) << 16;
        if (i + 1 < cbText) v |= unsigned(p[i + 1]) << 8;
        if (i + 2 < cbText) v |= p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < cbText ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < cbText ? kAlphabet[v & 63] : '=';
    }
    return out.data();
}
#endif

} // extern "C"
