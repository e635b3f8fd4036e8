// A simulated disk for the SMART tests (the files of kest/plat_smart.h): a
// sparse file standing in for /dev/sdX, its ".smart" folder, and its sysfs.
#pragma once

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace smartfix {

using Block = std::vector<uint8_t>;

struct Attr {
    uint8_t id;
    uint16_t flags;
    uint8_t current, worst;
    uint8_t raw[6];
    uint8_t reserved;
};

// Sets byte 511 so that the 512 bytes sum to 0 modulo 256.
inline void Seal(Block &b)
{
    unsigned sum = 0;
    for (int i = 0; i < 511; ++i)
        sum += b[i];
    b[511] = uint8_t(-sum);
}

// A SMART values block as the disk sends it (little-endian words).
inline Block Values(const std::vector<Attr> &attrs, bool seal = true)
{
    Block b(512, 0);
    b[0] = 0x10; // revision 16
    for (size_t i = 0; i < attrs.size() && i < 30; ++i) {
        uint8_t *e = &b[2 + i * 12];
        e[0] = attrs[i].id;
        e[1] = uint8_t(attrs[i].flags);
        e[2] = uint8_t(attrs[i].flags >> 8);
        e[3] = attrs[i].current;
        e[4] = attrs[i].worst;
        memcpy(e + 5, attrs[i].raw, 6);
        e[11] = attrs[i].reserved;
    }
    b[362] = 0x82;
    b[364] = 0x34; // total time 0x1234
    b[365] = 0x12;
    b[367] = 0x7B;
    b[368] = 0x03; // capability 0x0003
    if (seal)
        Seal(b);
    return b;
}

inline Block Thresholds(bool seal = true)
{
    Block b(512, 0);
    b[0] = 0x10;
    b[2] = 194;
    b[3] = 0;
    b[14] = 5;
    b[15] = 36;
    if (seal)
        Seal(b);
    else
        b[511] = 1;
    return b;
}

// ATA text: each word holds its first character in its high byte.
inline void PutAtaText(Block &b, size_t off, const std::string &text, size_t len)
{
    std::string padded = text;
    padded.resize(len, ' ');
    for (size_t i = 0; i + 1 < len; i += 2) {
        b[off + i] = uint8_t(padded[i + 1]);
        b[off + i + 1] = uint8_t(padded[i]);
    }
}

enum class Mark { None, Good, Bad };

// IDENTIFY data with serial (20 characters) and firmware (8).
inline Block Identify(const std::string &serial, const std::string &firmware, Mark mark = Mark::Good)
{
    Block b(512, 0);
    b[0] = 0x40; // fixed device
    PutAtaText(b, 20, serial, 20);
    PutAtaText(b, 46, firmware, 8);
    PutAtaText(b, 54, "SimDisk 2000", 40);
    if (mark == Mark::None)
        return b;
    b[510] = 0xA5;
    Seal(b);
    if (mark == Mark::Bad)
        b[511] ^= 0x01;
    return b;
}

inline std::string Str(const Block &b)
{
    return std::string(b.begin(), b.end());
}

struct Disk {
    std::string name = "sdq";
    std::string Dev() const { return "/dev/" + name; }
    std::string Dir() const { return Dev() + ".smart"; }

    // The device file (sparse, size bytes), its sysfs entries and an empty
    // simulation folder. hostDriver names the disk's SCSI host driver (the
    // Marvell SoC driver is "mvSata"); empty: no host entry at all.
    void Make(uint64_t size = 1 << 20, const std::string &state = "running\n", const std::string &hostDriver = "")
    {
        int fd = open(Dev().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, off_t(size)) != 0)
            throw std::runtime_error("cannot make " + Dev());
        close(fd);
        mkdir(Dir().c_str(), 0755);
        ClearCalls();
        unlink((Dir() + "/faults").c_str());
        std::string block = "/sys/block/" + name;
        std::string device = block + "/device";
        if (!hostDriver.empty()) {
            // As in sysfs: device is a link into its host, so device/../.. is the host.
            harness::WriteFile(block + "/host0/scsi_host/proc_name", hostDriver + "\n");
            harness::WriteFile(block + "/host0/target0/dev0/state", state);
            if (symlink("host0/target0/dev0", device.c_str()) != 0)
                throw std::runtime_error("cannot link " + device);
        }
        harness::WriteFile(device + "/state", state);
        harness::WriteFile(device + "/model", "SimDisk 2000\n");
    }
    void Put(const std::string &file, const Block &b) const { harness::WriteFile(Dir() + "/" + file, Str(b)); }
    void Put(const std::string &file, const std::string &text) const { harness::WriteFile(Dir() + "/" + file, text); }
    void Faults(const std::string &lines) const { Put("faults", lines); }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> out;
        std::istringstream in(harness::ReadFile(Dir() + "/calls"));
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    void ClearCalls() const { unlink((Dir() + "/calls").c_str()); }
};

// The number of open descriptors of this process (the syslog connection
// opened first, so that a first log line does not count).
inline int OpenFds()
{
    syslog(LOG_DEBUG, "descriptor count");
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

}  // namespace smartfix
