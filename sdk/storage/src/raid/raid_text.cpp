// Parsers of md texts: mdadm -E reports, /proc/devices, /proc/partitions.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keststorage/raid_text.h"

namespace kstor {

namespace {

// The casts matter: isspace is undefined for a negative char, which a byte above 127 can be.
std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// atoi of a view: optional sign and the leading digits; 0 when none.
int LeadingInt(std::string_view s, bool *pFound = nullptr)
{
    // strtol needs a terminated text, which a view is not, so at most 31 characters are copied
    // out.
    char buf[32];
    size_t n = s.size() < sizeof buf - 1 ? s.size() : sizeof buf - 1;
    memcpy(buf, s.data(), n);
    buf[n] = '\0';
    char *end = nullptr;
    long v = strtol(buf, &end, 10);
    if (pFound)
        *pFound = end != buf;
    // A 64-bit long can pass the int range, so the value is held to it: 3000000000 gives
    // 2147483647.
    if (v > 0x7FFFFFFFL)
        v = 0x7FFFFFFFL;
    if (v < -0x7FFFFFFFL - 1)
        v = -0x7FFFFFFFL - 1;
    return int(v);
}

// Cuts the value to cb - 1 characters and terminates it. cb must be at least 1, as cb - 1 wraps at
// 0.
void CopyField(char *out, size_t cb, std::string_view v)
{
    size_t n = v.size() < cb - 1 ? v.size() : cb - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
}

// Names are compared whole, so "raid10" is not taken for "raid1"; a name outside the table gets
// the raid5 bit.
int LevelBit(std::string_view v)
{
    static const struct {
        const char *name;
        int bit;
    } kLevels[] = {{"raid5", RAID_LEVEL_RAID5}, {"raid1", RAID_LEVEL_RAID1}, {"raid0", RAID_LEVEL_RAID0},
                   {"raid10", RAID_LEVEL_RAID10}, {"raid6", RAID_LEVEL_RAID6}, {"linear", RAID_LEVEL_LINEAR}};
    for (const auto &l : kLevels)
        if (v == l.name)
            return l.bit;
    return RAID_LEVEL_RAID5;
}

// One line (newline cut): false with *pWhy set for a malformed one.
bool ApplyLine(std::string_view line, RAID_SB *pSb, SbReport *pWhy, std::string *pBad)
{
    // A line without a colon matters only if it is the "this" row, whose first number becomes the
    // role; others are passed over.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        std::string_view t = TrimBlanks(line);
        if (t.substr(0, 4) == "this")
            pSb->deviceRole = LeadingInt(TrimBlanks(t.substr(4)));
        return true;
    }
    // Only the first colon splits the line, since a uuid holds colons of its own.
    std::string_view key = TrimBlanks(line.substr(0, colon));
    std::string_view val = TrimBlanks(line.substr(colon + 1));
    if (key == "Version") {
        size_t dot = val.find('.');
        if (dot == std::string_view::npos) {
            *pWhy = SbReport::BadVersion;
            *pBad = std::string(val);
            return false;
        }
        // LeadingInt stops at a second dot: "1.2" gives 1 and 2, "0.90.00" gives 0 and 90.
        pSb->major = LeadingInt(val.substr(0, dot));
        pSb->minor = LeadingInt(val.substr(dot + 1));
    } else if (key == "Array UUID" || key == "UUID") {
        // "uuid (local to host name)": the blank before the remark goes too.
        size_t paren = val.find('(');
        if (paren != std::string_view::npos && paren > 0)
            val = TrimBlanks(val.substr(0, paren - 1));
        CopyField(pSb->uuid, sizeof pSb->uuid, val);
    } else if (key == "Raid Devices") {
        pSb->raidDevices = LeadingInt(val);
    } else if (key == "Raid Level") {
        pSb->level = LevelBit(val);
    } else if (key == "Name" || key == "Preferred Minor") {
        // "nas:3" and a plain "3" both give /dev/md3. A name without a leading number there, such
        // as "nas:data", leaves arrayPath as it was.
        size_t last = val.rfind(':');
        bool found = false;
        int n = LeadingInt(last == std::string_view::npos ? val : val.substr(last + 1), &found);
        if (found)
            snprintf(pSb->arrayPath, sizeof pSb->arrayPath, "/dev/md%d", n);
    } else if (key == "Device Role") {
        // "Active device 2" gives role 2 and a spare gives -1; any other text rejects the whole
        // report.
        if (val.substr(0, 14) == "Active device ") {
            pSb->deviceRole = LeadingInt(val.substr(14));
        } else if (val.substr(0, 5) == "spare") {
            pSb->deviceRole = -1;
        } else {
            *pWhy = SbReport::BadRole;
            *pBad = std::string(val);
            return false;
        }
    } else if (key == "Events") {
        pSb->events = LeadingInt(val);
    }
    return true;
}

}  // namespace

// Applies the report to *pSb line by line and stops at the first malformed line, putting the
// offending value in *pBad. Fields set before that line stay set.
SbReport RaidSbReportParse(std::string_view report, RAID_SB *pSb, std::string *pBad)
{
    bool any = false;
    while (!report.empty()) {
        // As a 1024-byte line buffer reads it: at most 1023 characters.
        size_t nl = report.find('\n');
        size_t take = nl == std::string_view::npos ? report.size() : nl + 1;
        // A longer line is parsed in pieces, each as a line of its own.
        if (take > 1023)
            take = 1023;
        std::string_view line = report.substr(0, take);
        report.remove_prefix(take);
        any = true;
        size_t cut = line.rfind('\n');
        if (cut != std::string_view::npos)
            line = line.substr(0, cut);
        SbReport why;
        if (!ApplyLine(line, pSb, &why, pBad))
            return why;
    }
    // Empty means no bytes at all; a report of one blank line counts as Read.
    return any ? SbReport::Read : SbReport::Empty;
}

// Finds the major number of "mdp" in text laid out like /proc/devices, or -1. Each number is kept
// until the next one, so the name after it belongs to it: "Block devices: 9 md 254 mdp" gives 254.
int MdpMajorScan(std::string_view text)
{
    int current = -1;
    int stage = 0; // 0 before "Block", 1 after it, 2 after "Block" "devices:"
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        // A '#' starts a comment only where a word would begin; inside a word it is an ordinary
        // character.
        if (c == '#') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
            // Quoted text joins the word with its blanks kept; an unclosed quote runs to the end
            // of the text.
            if (text[i] == '"') {
                size_t close = text.find('"', i + 1);
                size_t end = close == std::string_view::npos ? text.size() : close;
                word.append(text.substr(i + 1, end - i - 1));
                i = close == std::string_view::npos ? text.size() : close + 1;
                continue;
            }
            word += text[i++];
        }
        // After an empty pair of quotes word[0] is the terminating null, so the test holds for an
        // empty word too.
        if (isdigit(static_cast<unsigned char>(word[0]))) {
            current = LeadingInt(word);
            continue;
        }
        // An "mdp" listed under the character devices comes before stage 2 and is not taken.
        if (stage == 2) {
            if (word == "mdp")
                return current;
        } else if (word == "Block") {
            stage = 1;
        } else if (stage == 1) {
            // Both words must follow each other; another word after "Block" starts the search
            // over.
            stage = word == "devices:" ? 2 : 0;
        }
    }
    return -1;
}

// Lists the /dev paths of the sd names in /proc/partitions text, disks and partitions alike: "8 1
// 1048576 sda1" gives /dev/sda1.
std::vector<std::string> SdPartitionPaths(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() > 255)
            continue;
        // major minor #blocks name
        std::string_view rest = line, word;
        // The fourth pass leaves the name in word. A line with fewer words leaves it empty, and
        // the heading leaves "name"; both fail the "sd" test.
        for (int k = 0; k < 4; ++k) {
            rest = TrimBlanks(rest);
            size_t sp = rest.find_first_of(" \t");
            word = rest.substr(0, sp);
            rest.remove_prefix(sp == std::string_view::npos ? rest.size() : sp);
        }
        if (word.substr(0, 2) == "sd" && word.find('/') == std::string_view::npos)
            out.push_back("/dev/" + std::string(word));
    }
    return out;
}

}  // namespace kstor
