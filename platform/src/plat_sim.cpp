/*
 * Reads and writes the control files under KPLAT_DIR that steer the host simulation and record its
 * calls. The helpers that take a name turn it into a path and open the file afresh on each call,
 * so a changed file takes effect at once. Failed writes are dropped without a report.
 */
#include "plat_sim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/plat_time.h"

namespace kplat {

static std::string PathOf(const char *name)
{
    return std::string(KPLAT_DIR "/") + name;
}

std::optional<std::string> ReadControl(const char *name)
{
    return ReadPath(PathOf(name));
}

std::optional<std::string> ReadPath(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n;
    // A read error ends the loop just as end of file does, and the text gathered so far is
    // returned.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fd);
    return text;
}

bool ControlExists(const char *name)
{
    struct stat st;
    // lstat does not follow links, so even a dangling link counts as existing.
    return lstat(PathOf(name).c_str(), &st) == 0;
}

static void Write(const char *name, const std::string &text, int extra)
{
    WritePath(PathOf(name), text, extra);
}

void WritePath(const std::string &path, const std::string &text, int extra)
{
    constexpr int kFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // The retry below makes KPLAT_DIR but no subfolder, so a name under net/ needs that folder to
    // exist already. sizeof KPLAT_DIR counts the terminator, which makes up for the added slash in
    // the prefix test.
    int fd = open(path.c_str(), kFlags | extra, 0644);
    // The control folder is made on first use.
    if (fd < 0 && errno == ENOENT && path.compare(0, sizeof KPLAT_DIR, KPLAT_DIR "/") == 0 &&
        (mkdir(KPLAT_DIR, 0755) == 0 || errno == EEXIST))
        fd = open(path.c_str(), kFlags | extra, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

void WriteControl(const char *name, const std::string &text)
{
    Write(name, text, O_TRUNC);
}

void AppendControl(const char *name, const std::string &line)
{
    Write(name, line + "\n", O_APPEND);
}

}  // namespace kplat

#include <cerrno>
#include <charconv>

namespace kplat {

int SimulatedSyscall(int number, const std::string &args)
{
    std::string base = "syscall" + std::to_string(number);
    // Logged before the outcome is read, so calls that fail are recorded too.
    AppendControl((base + ".calls").c_str(), args);
    auto text = ReadControl(base.c_str());
    if (!text) {
        errno = ENOSYS;
        return -1;
    }
    int err = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), err);
    if (ec != std::errc()) {
        errno = EINVAL;
        return -1;
    }
    // A file holding "28" fails the call with errno 28, while an empty one has already ended in
    // EINVAL.
    if (err == 0)
        return 0;
    errno = err;
    return -1;
}

}  // namespace kplat
