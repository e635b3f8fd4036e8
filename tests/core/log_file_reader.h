// A reader of event-log files for the tests, written from the file format alone:
// big-endian header "KEST", reserved, head, tail; records from the head to the end
// marker (or the end of the file), then from 16 up to the tail when wrapped.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <vector>

#include "harness.h"

namespace logfile {

inline uint32_t Be16(const std::string &s, size_t off)
{
    return (uint32_t(uint8_t(s[off])) << 8) | uint8_t(s[off + 1]);
}
inline uint32_t Be32(const std::string &s, size_t off)
{
    return (Be16(s, off) << 16) | Be16(s, off + 2);
}
inline std::string PutBe16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline std::string PutBe32(uint32_t v) { return PutBe16(v >> 16) + PutBe16(v); }

struct Rec {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t level = 0;
    uint32_t time = 0;
    uint32_t event = 0;
    std::string program, user;
    std::string args[4];
};

struct Log {
    bool ok = false;  // header and every record read cleanly
    uint32_t head = 0, tail = 0;
    std::vector<Rec> recs;  // oldest first
};

inline bool ParseOne(const std::string &d, uint32_t pos, Rec *r)
{
    if (pos + 24 > d.size())
        return false;
    r->offset = pos;
    r->length = Be16(d, pos);
    if (r->length < 24 || pos + r->length > d.size())
        return false;
    r->level = Be16(d, pos + 2);
    r->time = Be32(d, pos + 4);
    uint32_t cp = Be16(d, pos + 8), cu = Be16(d, pos + 10);
    r->event = Be32(d, pos + 12);
    uint32_t ca[4];
    uint32_t sum = cp + cu;
    for (int i = 0; i < 4; ++i)
        sum += ca[i] = Be16(d, pos + 16 + 2 * i);
    if (24 + sum != r->length)
        return false;
    size_t t = pos + 24;
    r->program = d.substr(t, cp);
    t += cp;
    r->user = d.substr(t, cu);
    t += cu;
    for (int i = 0; i < 4; ++i) {
        r->args[i] = d.substr(t, ca[i]);
        t += ca[i];
    }
    return true;
}

inline Log Parse(const std::string &d)
{
    Log log;
    if (d.size() < 16 || d.compare(0, 4, "KEST") != 0)
        return log;
    log.head = Be32(d, 8);
    log.tail = Be32(d, 12);
    uint32_t pos = log.head;
    if (log.head > log.tail) {
        while (pos + 2 <= d.size() && Be16(d, pos) != 0) {
            Rec r;
            if (!ParseOne(d, pos, &r))
                return log;
            log.recs.push_back(r);
            pos += r.length;
        }
        pos = 16;
    }
    while (pos < log.tail) {
        Rec r;
        if (!ParseOne(d, pos, &r))
            return log;
        log.recs.push_back(r);
        pos += r.length;
    }
    log.ok = pos == log.tail;
    return log;
}

inline Log Read(const std::string &path) { return Parse(harness::ReadFile(path)); }

// The first argument of every record, oldest first.
inline std::vector<std::string> FirstArgs(const Log &log)
{
    std::vector<std::string> v;
    for (const auto &r : log.recs)
        v.push_back(r.args[0]);
    return v;
}

// Builds a record as the writer lays it out.
inline std::string Record(uint32_t level, uint32_t time, uint32_t event, const std::string &program,
                          const std::string &user, const std::vector<std::string> &args)
{
    std::string texts = program + user;
    std::string lens;
    for (int i = 0; i < 4; ++i) {
        std::string a = i < int(args.size()) ? args[i] : "";
        texts += a;
        lens += PutBe16(uint32_t(a.size()));
    }
    uint32_t total = uint32_t(24 + texts.size());
    return PutBe16(total) + PutBe16(level) + PutBe32(time) + PutBe16(uint32_t(program.size())) +
           PutBe16(uint32_t(user.size())) + PutBe32(event) + lens + texts;
}

inline std::string Header(uint32_t head, uint32_t tail)
{
    return std::string("KEST") + PutBe32(0) + PutBe32(head) + PutBe32(tail);
}

// Holds the writers' exclusive lock on a log from another open file.
class LockHolder {
public:
    explicit LockHolder(const std::string &path) : fd_(open(path.c_str(), O_RDONLY))
    {
        locked_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockHolder()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

}  // namespace logfile
