// The sandbox's /dev/log. A thread drains the socket as messages come, so that a
// test logging many lines before it looks never blocks its own senders; the
// helpers drain what is left before they answer.
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

namespace {

struct Capture {
    std::mutex mu;
    int fd = -1;
    std::vector<SyslogRecord> records;
};

// Never destroyed: the drain thread may still run while the process exits.
Capture& State()
{
    static Capture* capture = new Capture;
    return *capture;
}

bool IsTimestamp(std::string_view s)
{
    // "Mmm dd hh:mm:ss " as glibc and logger write it.
    if (s.size() < 16)
        return false;
    static const char pattern[] = "Aaa _9 99:99:99 ";
    for (size_t i = 0; i < 16; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (pattern[i]) {
        case 'A': if (!std::isupper(c)) return false; break;
        case 'a': if (!std::islower(c)) return false; break;
        case '_': if (c != ' ' && !std::isdigit(c)) return false; break;
        case '9': if (!std::isdigit(c)) return false; break;
        default: if (c != static_cast<unsigned char>(pattern[i])) return false;
        }
    }
    return true;
}

SyslogRecord Parse(std::string_view m)
{
    SyslogRecord r;
    if (m.size() > 2 && m[0] == '<') {
        size_t end = m.find('>');
        if (end != std::string_view::npos && end > 1 && end < 5) {
            int pri = 0;
            bool digits = true;
            for (size_t i = 1; i < end; ++i) {
                if (!std::isdigit(static_cast<unsigned char>(m[i])))
                    digits = false;
                else
                    pri = pri * 10 + (m[i] - '0');
            }
            if (digits) {
                r.priority = pri;
                m.remove_prefix(end + 1);
            }
        }
    }
    if (IsTimestamp(m))
        m.remove_prefix(16);
    size_t colon = m.find(": ");
    if (colon != std::string_view::npos && m.substr(0, colon).find(' ') == std::string_view::npos) {
        r.tag = std::string(m.substr(0, colon));
        m.remove_prefix(colon + 2);
    }
    while (!m.empty() && (m.back() == '\n' || m.back() == '\0'))
        m.remove_suffix(1);
    r.text = std::string(m);
    return r;
}

void DrainLocked(Capture& c)
{
    if (c.fd < 0)
        return;
    static char buf[64 * 1024];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        c.records.push_back(Parse(std::string_view(buf, size_t(n))));
    }
}

void DrainLoop(int fd)
{
    Capture& c = State();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        std::lock_guard lock(c.mu);
        DrainLocked(c);
    }
}

}  // namespace

namespace detail {

void StartSyslogCapture(int fd)
{
    Capture& c = State();
    c.fd = fd;
    // fork() in a test must not copy the lock while the drain thread holds it.
    pthread_atfork([] { State().mu.lock(); }, [] { State().mu.unlock(); }, [] { State().mu.unlock(); });
    // Signals stay with the test's own thread (alarm(), kill(getpid()) ...).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (!getenv("HARNESS_NO_THREAD")) std::thread(DrainLoop, fd).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace detail

std::vector<SyslogRecord> SyslogRecords()
{
    Capture& c = State();
    std::lock_guard lock(c.mu);
    DrainLocked(c);
    return c.records;
}

std::vector<std::string> SyslogLines()
{
    std::vector<std::string> lines;
    for (SyslogRecord& r : SyslogRecords())
        lines.push_back(std::move(r.text));
    return lines;
}

bool SyslogContains(std::string_view text)
{
    for (const std::string& line : SyslogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace harness
