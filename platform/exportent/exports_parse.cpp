/*
 * Turns the text of an exports file into a flat list of entries, one for each pair of path and
 * client. The text is first cut into logical lines, with continuations joined and comments
 * dropped; each line then gives one path followed by its clients, each with an optional option
 * list in parentheses. Each entry starts from the default flags, and its options change them from
 * left to right. No state is kept between lines, and a malformed part ends only its own line.
 */
#include "exports_parse.h"

#include <charconv>

#include "kest/plat_exportent.h"

namespace kexports {
namespace {

// The value is 0x405, the flags of a client that gives no options.
constexpr int32_t kDefaultFlags = KPLAT_EXP_READONLY | KPLAT_EXP_ROOTSQUASH | KPLAT_EXP_NOSUBTREECHECK;
// One less than the record's e_path, which leaves room for the NUL.
constexpr size_t kPathMax = 1027;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "\ooo" escapes undone; false for a path the record cannot hold.
bool Unescape(std::string_view in, std::string *pOut)
{
    pOut->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        auto oct = [](char d) { return d >= '0' && d <= '7'; };
        // An escape needs three octal digits, so "\040" gives 4 * 8 = 32, a space. Any other
        // backslash stays as an ordinary character.
        if (c == '\\' && i + 3 < in.size() && oct(in[i + 1]) && oct(in[i + 2]) && oct(in[i + 3])) {
            int v = (in[i + 1] - '0') * 64 + (in[i + 2] - '0') * 8 + (in[i + 3] - '0');
            // "\400" would be 256 and not fit a byte, and a zero byte would cut the path short in
            // the C record.
            if (v > 0xFF || v == 0) return false;
            pOut->push_back(char(v));
            i += 3;
            continue;
        }
        pOut->push_back(c);
    }
    // The length is checked after unescaping, so an escape counts as one byte, not four.
    return !pOut->empty() && pOut->size() <= kPathMax && (*pOut)[0] == '/';
}

bool Number(std::string_view v, int32_t *pOut)
{
    auto r = std::from_chars(v.data(), v.data() + v.size(), *pOut);
    // The number must fill the whole value: an empty text, trailing characters or a number beyond
    // 32 bits are refused.
    return r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// One option; false when it is malformed.
bool Option(std::string_view opt, Entry *e)
{
    static const struct {
        std::string_view name;
        int32_t set, clear;
    } kFlags[] = {{"rw", 0, KPLAT_EXP_READONLY},
                  {"ro", KPLAT_EXP_READONLY, 0},
                  {"sync", 0, KPLAT_EXP_ASYNC},
                  {"async", KPLAT_EXP_ASYNC, 0},
                  {"root_squash", KPLAT_EXP_ROOTSQUASH, 0},
                  {"no_root_squash", 0, KPLAT_EXP_ROOTSQUASH},
                  {"all_squash", KPLAT_EXP_ALLSQUASH, 0},
                  {"no_all_squash", 0, KPLAT_EXP_ALLSQUASH},
                  {"subtree_check", 0, KPLAT_EXP_NOSUBTREECHECK},
                  {"no_subtree_check", KPLAT_EXP_NOSUBTREECHECK, 0},
                  {"insecure", KPLAT_EXP_INSECURE_PORT, 0},
                  {"secure", 0, KPLAT_EXP_INSECURE_PORT},
                  {"insecure_locks", KPLAT_EXP_NOAUTHNLM, 0},
                  {"no_auth_nlm", KPLAT_EXP_NOAUTHNLM, 0},
                  {"secure_locks", 0, KPLAT_EXP_NOAUTHNLM},
                  {"auth_nlm", 0, KPLAT_EXP_NOAUTHNLM},
                  {"nohide", KPLAT_EXP_NOHIDE, 0},
                  {"hide", 0, KPLAT_EXP_NOHIDE},
                  {"crossmnt", KPLAT_EXP_CROSSMOUNT, 0},
                  {"no_acl", KPLAT_EXP_NOACL, 0},
                  {"noacl", KPLAT_EXP_NOACL, 0},
                  {"acl", 0, KPLAT_EXP_NOACL}};
    for (const auto &f : kFlags) {
        if (opt != f.name) continue;
        // The last of two opposing options wins. From the default 0x405, "rw" gives 0x404, and a
        // later "ro" brings back 0x405.
        e->flags = (e->flags | f.set) & ~f.clear;
        return true;
    }
    size_t eq = opt.find('=');
    // Without '=' eq is npos, and substr then takes the whole option as the key.
    std::string_view key = opt.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : opt.substr(eq + 1);
    if (key == "anonuid") return eq != std::string_view::npos && Number(value, &e->anonuid);
    if (key == "anongid") return eq != std::string_view::npos && Number(value, &e->anongid);
    if (key == "fsid") {
        if (eq == std::string_view::npos || value.empty()) return false;
        // A value that is not entirely a number is kept as text, and the flag that marks a numeric
        // fsid is left alone.
        if (Number(value, &e->fsid)) {
            e->flags |= KPLAT_EXP_FSID;
        } else {
            e->hasUuid = true;
            e->uuid = value;
        }
        return true;
    }
    if (key == "mountpoint" || key == "mp") {
        // The flag tells a bare "mp", with its empty value, from no mount point option at all.
        e->hasMountpoint = true;
        e->mountpoint = value;
        return true;
    }
    if (key == "refer" || key == "replicas") {
        if (value.empty()) return false;
        e->fslocMethod = key == "refer" ? KPLAT_FSLOC_REFER : KPLAT_FSLOC_REPLICAS;
        e->fslocData = value;
        return true;
    }
    return true; // options the callers do not name (sec=, wdelay ...) are ignored
}

// The path token at the start of the line; its length in the line, 0 when malformed.
size_t PathToken(std::string_view line, std::string *pPath)
{
    if (line.empty()) return 0;
    std::string_view raw;
    size_t used;
    if (line[0] == '"') {
        size_t close = line.find('"', 1);
        if (close == std::string_view::npos) return 0;
        raw = line.substr(1, close - 1);
        // Counts both quotes: for "/a b" in quotes the path has 4 characters and the token 6.
        used = close + 1;
    } else {
        used = 0;
        while (used < line.size() && !IsBlank(line[used])) ++used;
        raw = line.substr(0, used);
    }
    // 0 can stand for a malformed path because a valid one has at least its leading slash.
    return Unescape(raw, pPath) ? used : 0;
}

} // namespace

std::vector<std::string> LogicalLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string cur;
    bool inQuote = false, inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Tested before comments and quotes, so a continuation also carries either of them on to
        // the next physical line. Both characters vanish and no blank takes their place.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') { // continuation
            ++i;
            continue;
        }
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // An unclosed quote or a comment ends with its line and cannot swallow the next one.
            inQuote = inComment = false;
            continue;
        }
        if (inComment) continue;
        // The quote itself is still copied below, because PathToken needs it to find the end of a
        // path with blanks.
        if (c == '"') inQuote = !inQuote;
        if (c == '#' && !inQuote) {
            inComment = true;
            continue;
        }
        cur.push_back(c);
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

void ParseLine(std::string_view line, std::vector<Entry> *pOut)
{
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return;
    std::string path;
    size_t used = PathToken(line.substr(i), &path);
    if (used == 0) return;
    i += used;
    bool any = false;
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i]) && line[i] != '(') ++i;
        Entry e;
        e.path = path;
        e.flags = kDefaultFlags;
        e.client = line.substr(start, i - start);
        // Options without a client, as in "/a (ro)", apply to every host.
        if (e.client.empty()) e.client = "*";
        if (i < line.size() && line[i] == '(') {
            size_t close = line.find(')', i);
            // Returning, not breaking, also skips the path-alone case below, so a line with a
            // malformed first client exports nothing instead of exporting to every host.
            if (close == std::string_view::npos) return;
            std::string_view opts = line.substr(i + 1, close - i - 1);
            // For "rw,sync" b goes 0, 3, 8 and the loop ends past the size of 7. Empty pieces, as
            // in "()" or "rw,,sync", are skipped.
            for (size_t b = 0; b <= opts.size();) {
                size_t c = opts.find(',', b);
                if (c == std::string_view::npos) c = opts.size();
                std::string_view opt = opts.substr(b, c - b);
                if (!opt.empty() && !Option(opt, &e)) return;
                b = c + 1;
            }
            i = close + 1;
            if (i < line.size() && !IsBlank(line[i])) return; // "a(rw)b"
        }
        pOut->push_back(std::move(e));
        any = true;
    }
    if (!any) { // a path alone is exported to every host with the defaults
        Entry e;
        e.path = path;
        e.flags = kDefaultFlags;
        e.client = "*";
        pOut->push_back(std::move(e));
    }
}

std::vector<Entry> Parse(std::string_view text)
{
    std::vector<Entry> out;
    // Entries are appended in file order, and a path listed twice is not merged.
    for (const std::string &l : LogicalLines(text)) ParseLine(l, &out);
    return out;
}

} // namespace kexports
