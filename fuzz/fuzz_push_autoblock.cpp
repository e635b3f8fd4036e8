// Outside text of the push sender: the service's reply (the sending interval)
// and tag names and values in the event content. The content must parse as
// JSON (a small checker below) with the values intact after form decoding;
// the interval is empty or 1 to 7 digits. The same bytes as a deny file go
// through the walk's copy and match operations, whose results are checked
// against an independent reading of the records.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../sdk/network/src/notify_internal.h"
#include "kest/autoblock.h"

namespace {

std::string FormDecode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A JSON string at s[*i] ('"' first); its decoded bytes into out.
bool JsonString(std::string_view s, size_t *i, std::string *out)
{
    if (*i >= s.size() || s[*i] != '"') return false;
    for (++*i; *i < s.size(); ++*i) {
        char c = s[*i];
        if (c == '"') {
            ++*i;
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++*i >= s.size()) return false;
        c = s[*i];
        if (c == '"' || c == '\\' || c == '/') {
            *out += c;
        } else if (c == 'u') {
            if (*i + 4 >= s.size()) return false;
            *out += char(std::stoi(std::string(s.substr(*i + 1, 4)), nullptr, 16));
            *i += 4;
        } else {
            return false;
        }
    }
    return false;
}

// {"a":"b",...} with one nested object allowed at "extra_data"; the pairs in order.
bool JsonObject(std::string_view s, size_t *i, knotify::TagList *pairs, int depth)
{
    if (*i >= s.size() || s[*i] != '{') return false;
    ++*i;
    bool first = true;
    while (*i < s.size() && s[*i] != '}') {
        if (!first && s[(*i)++] != ',') return false;
        first = false;
        std::string k, v;
        if (!JsonString(s, i, &k) || *i >= s.size() || s[(*i)++] != ':') return false;
        if (depth == 0 && k == "extra_data" && *i < s.size() && s[*i] == '{') {
            if (!JsonObject(s, i, pairs, 1)) return false;
            continue;
        }
        if (!JsonString(s, i, &v)) return false;
        pairs->emplace_back(k, v);
    }
    if (*i >= s.size()) return false;
    ++*i;
    return true;
}

// The deny-file walk over the bytes: operation 1 copies exactly the live
// records of other addresses, operation 4 finds a live equal one.
void DenyFile(std::string_view in)
{
    // In the working folder, which the fuzz run removes.
    static char path[] = "fuzz_deny.XXXXXX", outPath[] = "fuzz_deny_out.XXXXXX";
    static int fd = mkstemp(path), out = mkstemp(outPath);
    if (fd < 0 || out < 0 || ftruncate(fd, 0) != 0 || ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) abort();
    if (in.empty() || pwrite(fd, in.data(), in.size(), 0) != ssize_t(in.size())) return;
    const int64_t now = 1000000, expire = 500000;
    // The wanted address: the first record's text, when it fits.
    std::string wanted = "10.0.0.1";
    if (in.size() >= KEST_AUTOBLOCK_REC_SIZE) {
        std::string first(in.data() + 4, strnlen(in.data() + 4, 40));
        if (!first.empty() && first.size() <= KEST_AUTOBLOCK_IP_MAX) wanted = first;
    }
    size_t keep = 0;
    bool live_equal = false;
    std::string expect;
    for (size_t off = 0; off + KEST_AUTOBLOCK_REC_SIZE <= in.size(); off += KEST_AUTOBLOCK_REC_SIZE) {
        uint32_t t;
        std::memcpy(&t, in.data() + off, 4);
        std::string ip(in.data() + off + 4, strnlen(in.data() + off + 4, 40));
        if (t == 0 || ip.empty() || int64_t(t) + expire <= now) continue;
        if (ip == wanted) {
            live_equal = true;
        } else {
            expect.append(in.data() + off, KEST_AUTOBLOCK_REC_SIZE);
            ++keep;
        }
    }
    KESTAUTOBLOCKMMAPARG arg = {};
    arg.prot = PROT_READ;
    arg.flags = MAP_SHARED;
    arg.op = 1;
    arg.lockOp = LOCK_SH | LOCK_NB;
    arg.openFlags = O_RDONLY;
    arg.size = int64_t(in.size());
    arg.now = now;
    arg.expireSec = expire;
    arg.szPath = path;
    const char *want[] = {wanted.c_str(), nullptr};
    if (AutoBlockIMmapProcess(&arg, out, want) != (live_equal ? 0 : 1)) abort();
    std::string got(keep * KEST_AUTOBLOCK_REC_SIZE + 1, '\0');
    if (pread(out, got.data(), got.size(), 0) != ssize_t(expect.size()) || got.compare(0, expect.size(), expect) != 0)
        abort();
    arg.op = 4;
    if (AutoBlockIMmapProcess(&arg, -1, want) != (live_equal ? 1 : 0)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::string interval;
    if (knotify::SendingInterval(in, &interval)) {
        if (interval.size() > 7) abort();
        for (char c : interval)
            if (c < '0' || c > '9') abort();
    }

    // Tags: "key\tvalue" lines.
    knotify::TagList tags;
    for (size_t pos = 0; pos < in.size();) {
        size_t nl = in.find('\n', pos);
        std::string_view line = in.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        size_t tab = line.find('\t');
        if (tab != std::string_view::npos) tags.emplace_back(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    knotify::TagList extra(tags.begin(), tags.begin() + long(tags.size() / 2));
    std::string content = knotify::EventContent("\"key\":\"T\"", tags, extra);
    // As the request body carries it: form-encoded, then decoded by the peer.
    std::string decoded = FormDecode(knotify::FormText(content));
    knotify::TagList parsed;
    size_t i = 0;
    if (!JsonObject(decoded, &i, &parsed, 0) || i != decoded.size()) abort();
    // key, the members, then the extra members, with the exact values.
    if (parsed.size() != 1 + tags.size() + extra.size()) abort();
    for (size_t k = 0; k < tags.size(); ++k)
        if (parsed[1 + k].first != knotify::MemberName(tags[k].first) || parsed[1 + k].second != tags[k].second) abort();
    for (size_t k = 0; k < extra.size(); ++k)
        if (parsed[1 + tags.size() + k] != extra[k]) abort();
    DenyFile(in);
    return 0;
}
