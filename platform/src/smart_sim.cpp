// Host simulation of a disk answering SMART and IDENTIFY commands: blocks in a
// folder beside the disk's file, a faults file and a call log. Test equipment.
#include "smart_sim.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_sim.h"

namespace kplat::smart {

namespace {

// A block file of exactly 512 bytes; anything else counts as missing.
bool SimBlock(const std::string &dir, const char *name, uint8_t out[512])
{
    auto text = ReadPath(dir + "/" + name);
    if (!text || text->size() != 512)
        return false;
    memcpy(out, text->data(), 512);
    return true;
}

// Uses lstat, so a symlink counts as present even when its target is missing.
bool SimExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// "b0", "b0:d0", "any" or "probe" against the command (nullptr: probe).
bool FaultMatches(const std::string &word, const AtaCmd *pCmd)
{
    if (word == "any")
        return true;
    if (word == "probe")
        return pCmd == nullptr;
    if (pCmd == nullptr)
        return false;
    // The command is read as hex. For "b0:d0", strtoul stops at the colon with 0xb0, and the rest
    // must then parse completely as the feature, 0xd0. A bare "b0" matches the command with any
    // feature.
    char *end = nullptr;
    unsigned long cmd = strtoul(word.c_str(), &end, 16);
    if (end == word.c_str() || cmd != pCmd->command)
        return false;
    if (*end == '\0')
        return true;
    if (*end != ':')
        return false;
    const char *feat = end + 1;
    unsigned long f = strtoul(feat, &end, 16);
    return end != feat && *end == '\0' && f == pCmd->feature;
}

// An action without '=' is an errno number. Otherwise it is a comma-separated list:
// "status=2,driver=8" sets those two fields and leaves host at 0. Unknown keys are ignored.
void FaultAction(const std::string &action, Fault *pFault)
{
    if (action.find('=') == std::string::npos) {
        pFault->err = atoi(action.c_str());
        // atoi gives 0 for text that is not a number, which would mean no fault, so such an action
        // fails with EIO instead.
        if (pFault->err <= 0)
            pFault->err = EIO;
        return;
    }
    pFault->setsStatus = true;
    std::istringstream in(action);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        // Base 0 accepts decimal, 0x hex and octal with a leading 0.
        int v = int(strtol(item.c_str() + eq + 1, nullptr, 0));
        std::string key = item.substr(0, eq);
        if (key == "status")
            pFault->status = v;
        else if (key == "host")
            pFault->host = v;
        else if (key == "driver")
            pFault->driver = v;
    }
}

}  // namespace

std::string Hex(const uint8_t *p, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

// Only a descriptor of a regular file can be a simulated disk. Its path comes from /proc, so
// /tmp/d.img leads to /tmp/d.img.smart, which must already exist as a directory.
std::string Folder(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no NUL, so the length it returns bounds the string built below.
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string dir = std::string(path, size_t(n)) + ".smart";
    struct stat dst;
    if (stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        return "";
    return dir;
}

Fault Request(const std::string &dir, const char *request, const AtaCmd *pCmd, const std::string &callLine)
{
    // Logged before the faults are consulted, so a request that is made to fail still appears in
    // the log.
    WritePath(dir + "/calls", callLine + "\n", O_APPEND);
    Fault fault;
    auto text = ReadPath(dir + "/faults");
    if (!text)
        return fault;
    std::istringstream in(*text);
    std::string line, kept;
    bool hit = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string req, cmd, action;
        long times = -1;
        // Only the first matching line applies. Later lines, and those with fewer than three
        // words, are kept unchanged.
        if (hit || !(words >> req >> cmd >> action) || req != request || !FaultMatches(cmd, pCmd)) {
            kept += line + "\n";
            continue;
        }
        hit = true;
        FaultAction(action, &fault);
        // A fourth word limits the uses: a count of 2 is written back as 1, and the next match
        // drops the line. Without a readable count the line stays for good.
        if (words >> times) {
            if (times > 1)
                kept += req + " " + cmd + " " + action + " " + std::to_string(times - 1) + "\n";
        } else {
            kept += line + "\n";
        }
    }
    if (hit)
        WritePath(dir + "/faults", kept, O_TRUNC);
    return fault;
}

bool Identity(const std::string &dir, uint16_t words[256])
{
    bool packet = SimExists(dir + "/packet");
    uint8_t block[512] = {};
    SimBlock(dir, packet ? "identify_packet" : "identify", block);
    // The driver keeps the words in the host's order.
    for (int i = 0; i < 256; ++i)
        words[i] = uint16_t(block[2 * i] | (block[2 * i + 1] << 8));
    // Bit 15 of word 0 tells a packet device from an ATA disk, so it is forced to agree with the
    // marker file whatever the block holds.
    if (packet)
        words[0] |= 0x8000;
    else
        words[0] &= 0x7FFF;
    return true;
}

// The has-data flag is cleared first and set only when a block was read. The count is written only
// for 0xE5; for other commands the caller's value stands.
bool Answer(const std::string &dir, const AtaCmd &c, uint8_t data[512], bool *pHasData, uint8_t *pCount)
{
    *pHasData = false;
    bool packet = SimExists(dir + "/packet");
    switch (c.command) {
    case 0xB0:
        // SMART commands need this signature in LBA mid and high; it is checked only if the
        // transport carries those registers.
        if (c.hasLbaMidHigh && (c.lbaMid != 0x4F || c.lbaHigh != 0xC2))
            return false;
        switch (c.feature) {
        case 0xD8:
            return true;
        case 0xD0:
            // The assignment is intended: a missing block both clears the flag and aborts the
            // command.
            return *pHasData = SimBlock(dir, "values", data);
        case 0xD1:
            return *pHasData = SimBlock(dir, "thresholds", data);
        case 0xD5:
            return c.lbaLow == 6 && (*pHasData = SimBlock(dir, "selftest", data));
        default:
            return false;
        }
    case 0xEC:
        // Each kind of device aborts the other's identify command.
        return !packet && (*pHasData = SimBlock(dir, "identify", data));
    case 0xA1:
        return packet && (*pHasData = SimBlock(dir, "identify_packet", data));
    case 0xE5: {
        auto text = ReadPath(dir + "/power");
        *pCount = 0xFF;
        // The file may override the default count, in decimal or 0x hex; an empty file leaves it
        // at 0xFF.
        if (text && !text->empty())
            *pCount = uint8_t(strtoul(text->c_str(), nullptr, 0));
        return true;
    }
    case 0xE0:
    case 0xE3:
        return true;
    default:
        return false;
    }
}

}  // namespace kplat::smart
