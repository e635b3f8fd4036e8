// Fixtures of the notification tests: a fixed clock and host, kestinfo files,
// template files, the stub SMTP library's record and the system event log.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <sys/wait.h>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "../core/log_file_reader.h"
#include "harness.h"
#include "kest/cipher.h"
#include "kest/plat_time.h"

namespace notifyfix {

inline const std::string kKestInfo = "/etc/kestinfo.conf";
inline const std::string kDefaults = "/etc.defaults/kestinfo.conf";
inline const std::string kDefaultMails = "/usr/kest/kestman/webman/texts/enu/mails";
inline const std::string kCustomMails = "/usr/kest/etc/notification/mails";
inline const std::string kSmtpCalls = KPLAT_DIR "/smtp.calls";
inline const std::string kSmtpCtl = KPLAT_DIR "/smtp.ctl";

// 2023-11-14 22:13:20 UTC.
constexpr time_t kNow = 1700000000;

// Clock, zone and host name as the expected texts assume; kestinfo empty, the
// defaults file with "mailfrom=Acme".
inline void Base()
{
    harness::WriteFile(KPLAT_DIR "/clock", std::to_string(kNow));
    setenv("TZ", "UTC", 1);
    tzset();
    std::string host = "box1.example.com";
    sethostname(host.c_str(), host.size());
    harness::WriteFile(kKestInfo, "");
    harness::WriteFile(kDefaults, "mailfrom=Acme\n");
}

// The system event log's records (class 1).
inline logfile::Log SystemLog() { return logfile::Read("/var/log/kestsys.log"); }

// Lines of the syslog that contain the text.
inline int SyslogCount(const std::string &text)
{
    int n = 0;
    for (const auto &l : harness::SyslogLines()) n += l.find(text) != std::string::npos;
    return n;
}

// Every mail the stub recorded: the "field=value" lines of each block.
inline std::vector<std::vector<std::string>> SmtpMails()
{
    std::vector<std::vector<std::string>> mails;
    std::string all = harness::ReadFile(kSmtpCalls);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl - pos);
        pos = nl == std::string::npos ? all.size() : nl + 1;
        if (line == "mail") mails.emplace_back();
        else if (line != "end" && !mails.empty()) mails.back().push_back(line);
    }
    return mails;
}

// The value of the field in one recorded mail (the first line of it).
inline std::string Field(const std::vector<std::string> &mail, const std::string &name)
{
    for (const auto &l : mail)
        if (l.compare(0, name.size() + 1, name + "=") == 0) return l.substr(name.size() + 1);
    return "<absent>";
}

// An interface with an address ("" for none).
inline void Iface(const std::string &name, const std::string &address)
{
    harness::InterfaceOptions o;
    o.address = address;
    harness::MakeInterface(name, o);
}

// A fake program printing `out`, running `script` first.
inline void Fake(const std::string &path, const std::string &out, const std::string &script = "", int code = 0)
{
    harness::FakeAnswer a;
    a.exit_code = code;
    a.out = out;
    a.script = script;
    harness::InstallFake(path, a);
}

// A stored password as the settings hold it.
inline std::string Encrypt(const std::string &plain)
{
    char out[256] = {};
    return KLIBCryptSzEncrypt(plain.c_str(), out, sizeof out) ? out : "";
}

// A fake /usr/kest/bin/curl: for its URL (the last argument) it takes
// "<url>\t<status line>\t<body>" from KPLAT_DIR/curl.answers into $status and
// $body, runs `onHeader` (which writes the status to the -D file $hdr), and
// prints the body (printf %b escapes).
inline void FakeCurl(const std::string &answers, const std::string &onHeader)
{
    harness::WriteFile(KPLAT_DIR "/curl.answers", answers);
    Fake("/usr/kest/bin/curl", "",
         "hdr=; url=; for a in \"$@\"; do if [ \"$prev\" = -D ]; then hdr=$a; fi; prev=$a; url=$a; done\n"
         "tab=$(printf '\\t')\n"
         "line=$(grep -F \"$url$tab\" " KPLAT_DIR "/curl.answers | head -n 1)\n"
         "status=$(printf '%s' \"$line\" | cut -f2); body=$(printf '%s' \"$line\" | cut -f3)\n" +
             onHeader + "\nprintf '%b' \"$body\"\n");
}

// A child that takes something (a lock) with `take` and holds it until the
// object goes; Held() tells whether the take worked.
class ChildHold {
public:
    explicit ChildHold(const std::function<bool()> &take)
    {
        int go[2];
        if (pipe(go) != 0 || pipe(done_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            char c = take() ? 'y' : 'n';
            (void)!write(go[1], &c, 1);
            (void)!read(done_[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        held_ = pid_ > 0 && read(go[0], &c, 1) == 1 && c == 'y';
        close(go[0]);
        close(go[1]);
    }
    ~ChildHold()
    {
        if (pid_ > 0) {
            (void)!write(done_[1], "x", 1);
            waitpid(pid_, nullptr, 0);
        }
        close(done_[0]);
        close(done_[1]);
    }
    bool Held() const { return held_; }

private:
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

// Whether a temporary template file is left in /tmp.
inline bool TempLeft()
{
    DIR *d = opendir("/tmp");
    bool left = false;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        left = left || n.rfind("tempmail.", 0) == 0 || n.rfind("tempSMS.", 0) == 0;
    }
    if (d) closedir(d);
    return left;
}

} // namespace notifyfix
