/*
 * Checks words meant for an argv and cuts tool output and small text files into fields. The
 * parsers keep no state, and several start from FirstLine. Those that hand back a string_view
 * point into the caller's text, so that text must outlive the result and be wiped only after its
 * last use. Only ReadSmallFile touches the file system.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kest/err.h"
#include "win_internal.h"

bool kwin::ArgWordOk(std::string_view v)
{
    if (v.empty() || v[0] == '-') return false;
    // Unsigned, so that bytes from 0x80 up (UTF-8 names) pass; as a signed char they would be
    // negative and fail the test below 0x20.
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool kwin::SidOk(std::string_view sid)
{
    if (sid.size() < 3 || sid.substr(0, 2) != "S-") return false;
    bool digit = false;
    for (char c : sid.substr(2)) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '-')
            return false;
    }
    // "S--" gets this far without a digit and is refused here.
    return digit;
}

std::string kwin::JoinArgv(const std::vector<std::string> &argv)
{
    std::string s;
    for (const std::string &a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

std::vector<std::string> kwin::ServerListSplit(std::string_view list)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < list.size()) {
        size_t end = list.find_first_of(", \t", i);
        if (end == std::string_view::npos) end = list.size();
        std::string_view e = list.substr(i, end - i);
        // "dc1:445, dc2" gives "dc1", an empty piece between comma and blank that is dropped, and
        // "dc2".
        e = e.substr(0, e.find(':'));
        if (!e.empty()) out.emplace_back(e);
        i = end + 1;
    }
    return out;
}

bool kwin::FirstLine(std::string_view out, std::string_view *line)
{
    if (out.empty()) return false;
    // Output that starts with a line break still has a first line, an empty one, and returns true.
    std::string_view l = out.substr(0, out.find('\n'));
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    *line = l;
    return true;
}

bool kwin::AuthLineParse(std::string_view out, AuthParts *parts)
{
    std::string_view line;
    if (!FirstLine(out, &line)) return false;
    // net prints an account as "<domain>\<user>%<password>"; a line with
    // neither is its message that none is configured (exit 0 all the same).
    if (line.find_first_of("\\%") == std::string_view::npos) return false;
    *parts = {};
    // The first '\' ends the domain and the first '%' after it ends the user, so "DOM\bob%a%b"
    // gives DOM, bob and "a%b".
    size_t bs = line.find('\\');
    if (bs != std::string_view::npos) {
        parts->domain = line.substr(0, bs);
        line.remove_prefix(bs + 1);
    }
    size_t pc = line.find('%');
    parts->user = line.substr(0, pc);
    if (pc != std::string_view::npos) parts->pass = line.substr(pc + 1);
    return true;
}

bool kwin::SidNameParse(std::string_view out, std::string_view *name)
{
    std::string_view line;
    if (!FirstLine(out, &line)) return false;
    // Cut at the last blank because names may hold blanks: "DOM\Domain Users 2" gives "DOM\Domain
    // Users".
    size_t sp = line.rfind(' ');
    *name = sp == std::string_view::npos ? line : line.substr(0, sp);
    return true;
}

bool kwin::DomainSidParse(std::string_view out, std::string_view *sid)
{
    while (!out.empty()) {
        size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (line.substr(0, 3) != "SID" || colon == std::string_view::npos || colon + 1 >= line.size())
            continue;
        *sid = line.substr(std::min(colon + 2, line.size()));
        return true;
    }
    return false;
}

size_t kwin::KdcListJoin(std::string_view text, size_t cb, std::string *out)
{
    out->clear();
    size_t n = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        size_t need = out->size() + (n > 0 ? 1 : 0) + line.size() + 1;
        if (need > cb) break;
        if (n > 0) *out += ',';
        *out += line;
        ++n;
    }
    return n;
}

uint32_t kwin::PdcAddrParse(std::string_view text, std::string_view *addr)
{
    std::string_view line;
    if (!FirstLine(text, &line)) return ERR_READ_FAILED;
    line = line.substr(0, line.find(':'));
    if (line.empty() || line.size() >= 16) return ERR_BAD_PDC_ADDRESS;
    *addr = line;
    return 0;
}

void kwin::Wipe(std::string *s)
{
    // Must come before clear(), which sets the size to 0; unlike memset, explicit_bzero is not
    // optimised away.
    if (!s->empty()) explicit_bzero(s->data(), s->size());
    s->clear();
}

bool kwin::ReadSmallFile(const char *szPath, std::string *text)
{
    text->clear();
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // Past the cap the loop reads on to the end and drops the bytes, so a longer file still
        // returns true.
        if (text->size() < 64 * 1024) text->append(buf, size_t(n));
    }
    // close() may change errno, which the caller reads after a failure.
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}
