// The sandbox's /dev/log. A thread drains the socket as messages come, so that a
// test logging many lines before it looks never blocks its own senders; the
// helpers drain what is left before they answer.
//
// The thread never touches the heap once started: it copies datagrams into a
// reserved mapping, and the test's own thread parses them. A fork() in the test
// while the thread held an allocator lock would leave the child's allocator
// locked for good (the sanitizers' allocator does not guard fork).
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <vector>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

namespace {

// Raw datagrams, each as a 4-byte length and the bytes; room for far more log
// lines than any test writes (pages are committed only as they fill).
constexpr size_t kRawSize = size_t(256) << 20;
constexpr size_t kMaxDatagram = 64 * 1024;

struct Capture {
    std::mutex mu;
    int fd = -1;
    unsigned char* raw = nullptr;
    size_t used = 0;    // bytes of raw filled
    size_t parsed = 0;  // bytes of raw turned into records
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

// Moves waiting datagrams into raw. No allocation here (see above).
void DrainLocked(Capture& c)
{
    if (c.fd < 0 || !c.raw)
        return;
    while (c.used + sizeof(uint32_t) + kMaxDatagram <= kRawSize) {
        ssize_t n = recv(c.fd, c.raw + c.used + sizeof(uint32_t), kMaxDatagram, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        uint32_t len = uint32_t(n);
        std::memcpy(c.raw + c.used, &len, sizeof len);
        c.used += sizeof len + size_t(n);
    }
}

void ParseLocked(Capture& c)
{
    while (c.parsed < c.used) {
        uint32_t len;
        std::memcpy(&len, c.raw + c.parsed, sizeof len);
        const char* text = reinterpret_cast<const char*>(c.raw + c.parsed + sizeof len);
        c.records.push_back(Parse(std::string_view(text, len)));
        c.parsed += sizeof len + len;
    }
}

void* DrainLoop(void* started)
{
    // The thread's start-up (in the C library and sanitizers) uses the heap:
    // over before the test can fork.
    sem_post(static_cast<sem_t*>(started));
    Capture& c = State();
    for (;;) {
        pollfd p{c.fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        std::lock_guard lock(c.mu);
        DrainLocked(c);
    }
}

}  // namespace

namespace detail {

bool StartSyslogCapture(int fd, bool drainThread)
{
    Capture& c = State();
    if (!c.raw) {
        c.fd = fd;
        void* raw = mmap(nullptr, kRawSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED)
            return false;
        c.raw = static_cast<unsigned char*>(raw);
        // fork() in a test must not copy the lock while the drain thread holds it.
        if (pthread_atfork([] { State().mu.lock(); }, [] { State().mu.unlock(); }, [] { State().mu.unlock(); }) != 0)
            return false;
    }
    // Without the thread the helpers still drain what waits, each time they are asked.
    if (!drainThread)
        return true;
    // Signals stay with the test's own thread (alarm(), kill(getpid()) ...).
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    static sem_t started;
    sem_init(&started, 0, 0);
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, DrainLoop, &started);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (err != 0) {
        errno = err;
        return false;
    }
    pthread_detach(thread);
    while (sem_wait(&started) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

}  // namespace detail

std::vector<SyslogRecord> SyslogRecords()
{
    Capture& c = State();
    std::lock_guard lock(c.mu);
    DrainLocked(c);
    ParseLocked(c);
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
