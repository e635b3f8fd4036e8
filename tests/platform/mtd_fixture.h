// Builds a simulated flash of MTD partitions with its FIS directory (the
// files of kest/plat_mtd.h), and takes snapshots of it to compare.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace mtdfix {

inline void PutBe32(std::string &s, size_t off, uint32_t v)
{
    s[off] = char(v >> 24);
    s[off + 1] = char(v >> 16);
    s[off + 2] = char(v >> 8);
    s[off + 3] = char(v);
}

inline uint32_t GetBe32(const std::string &s, size_t off)
{
    return (uint32_t(uint8_t(s[off])) << 24) | (uint32_t(uint8_t(s[off + 1])) << 16) |
           (uint32_t(uint8_t(s[off + 2])) << 8) | uint32_t(uint8_t(s[off + 3]));
}

// One 256-byte FIS directory entry, big-endian.
inline std::string FisEntry(const std::string &name, uint32_t base, uint32_t size, uint32_t datalen)
{
    std::string e(256, '\0');
    memcpy(&e[0], name.data(), std::min<size_t>(name.size(), 16));
    PutBe32(e, 16, base);
    PutBe32(e, 20, 0x00800000);  // mem_base: not used, but not zero either
    PutBe32(e, 24, size);
    PutBe32(e, 28, 0x00801000);
    PutBe32(e, 32, datalen);
    PutBe32(e, 248, 0xDEADBEEF);
    PutBe32(e, 252, 0xCAFEF00D);
    return e;
}

// Deterministic bytes that are never all 0xFF.
inline std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        s[i] = char((x >> 16) & 0x7F);
    }
    return s;
}

struct Part {
    std::string name;
    std::string dev;
    uint32_t blocks;   // size in erase blocks
    uint32_t datalen;  // bytes of data in it (pattern), the rest 0xFF
};

struct Flash {
    uint32_t erase = 4096;
    uint32_t base = 0;  // flash address of the first partition
    std::string dir = "/dev";
    std::vector<Part> parts;  // in flash order, back to back; the FIS directory last
    bool locked = true;

    uint32_t Start(size_t i) const
    {
        uint32_t at = base;
        for (size_t j = 0; j < i; ++j)
            at += parts[j].blocks * erase;
        return at;
    }
    uint32_t Size(size_t i) const { return parts[i].blocks * erase; }
    size_t Index(const std::string &name) const
    {
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].name == name)
                return i;
        return size_t(-1);
    }
    std::string Path(size_t i) const { return dir + "/" + parts[i].dev; }
    // The FIS directory as stored: every partition, then the 0xFF end entry.
    std::string Directory() const
    {
        std::string d;
        for (size_t i = 0; i < parts.size(); ++i)
            d += FisEntry(parts[i].name, Start(i), Size(i), parts[i].datalen);
        return d + std::string(256, '\xFF');
    }
    // The bytes of partition i as built.
    std::string Content(size_t i) const
    {
        std::string c(Size(i), '\xFF');
        std::string data = i + 1 == parts.size() ? Directory() : Pattern(parts[i].datalen, uint32_t(i) + 1);
        c.replace(0, std::min(data.size(), c.size()), data.substr(0, c.size()));
        return c;
    }
    void Build() const
    {
        // A new flash: no cell keeps bytes beside the partitions.
        unlink((dir + "/mtd.cells").c_str());
        for (size_t i = 0; i < parts.size(); ++i) {
            harness::WriteFile(Path(i), Content(i));
            char state[128];
            snprintf(state, sizeof state, "start=0x%08x\nerasesize=0x%x\nlocked=%d\n", Start(i), erase,
                     locked ? 1 : 0);
            harness::WriteFile(Path(i) + ".mtdsim", state);
        }
    }
};

// Six partitions on /dev/mtd0..5, the FIS directory on /dev/mtd5.
inline Flash Quorin(uint32_t erase = 4096)
{
    Flash f;
    f.erase = erase;
    f.parts = {{"RedBoot", "mtd0", 4, 3 * erase - 100},
               {"zImage", "mtd1", 8, 6 * erase + 7},
               {"rd.gz", "mtd2", 16, 9 * erase},
               {"vendor", "mtd3", 2, erase + 1},
               {"RedBoot Config", "mtd4", 1, 4096 < erase ? 4096 : erase},
               {"FIS Directory", "mtd5", 1, 7 * 256}};
    return f;
}

// Eight partitions on /dev/mtd0..7, the FIS directory on /dev/mtd7.
inline Flash NotQuorin(uint32_t erase = 4096)
{
    Flash f;
    f.erase = erase;
    f.parts = {{"RedBoot", "mtd0", 4, 3 * erase - 100},
               {"zImage", "mtd1", 8, 6 * erase + 7},
               {"rd.gz", "mtd2", 16, 9 * erase},
               {"AllLib.tgz", "mtd3", 8, 5 * erase},
               {"vendor", "mtd4", 2, erase + 1},
               {"kestcfg", "mtd5", 2, erase},
               {"RedBoot Config", "mtd6", 1, 4096 < erase ? 4096 : erase},
               {"FIS Directory", "mtd7", 1, 9 * 256}};
    return f;
}

// Every simulated partition of dir: its bytes under its path, its flash
// address under "<path> start" (lock states are left out).
inline std::map<std::string, std::string> Snapshot(const std::string &dir = "/dev")
{
    std::map<std::string, std::string> snap;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return snap;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        const std::string suffix = ".mtdsim";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string dev = dir + "/" + name.substr(0, name.size() - suffix.size());
        snap[dev] = harness::ReadFile(dev);
        std::string state = harness::ReadFile(dev + suffix);
        snap[dev + " start"] = state.substr(0, state.find('\n'));
    }
    closedir(d);
    return snap;
}

// A reboot: the kernel lays every partition of f out again as the FIS
// directory (f's last partition) says, over the flash as it is now (the bytes
// of the devices at their current places; where none lies, what the cells
// kept, as the simulation keeps them in "mtd.cells"). Entries without a
// device of f are left alone.
inline void Relayout(const Flash &f)
{
    std::map<uint64_t, uint8_t> cells;
    std::vector<std::pair<uint64_t, uint64_t>> after(f.parts.size());
    for (size_t i = 0; i < f.parts.size(); ++i) {
        const std::string bytes = harness::ReadFile(f.Path(i));
        const std::string state = harness::ReadFile(f.Path(i) + ".mtdsim");
        const uint64_t start = strtoull(state.c_str() + strlen("start="), nullptr, 0);
        for (size_t b = 0; b < bytes.size(); ++b)
            cells[start + b] = uint8_t(bytes[b]);
        after[i] = {start, start + bytes.size()};
    }
    const std::string cellsPath = f.dir + "/mtd.cells";
    std::string kept = harness::Exists(cellsPath) ? harness::ReadFile(cellsPath) : "";
    const std::string dir = harness::ReadFile(f.Path(f.parts.size() - 1));
    for (size_t off = 0; off + 256 <= dir.size() && uint8_t(dir[off]) != 0xFF; off += 256) {
        const size_t i = f.Index(std::string(dir.c_str() + off, strnlen(dir.c_str() + off, 16)));
        if (i == size_t(-1))
            continue;
        const uint32_t base = GetBe32(dir, off + 16), size = GetBe32(dir, off + 24);
        std::string bytes(size, '\xFF');
        if (base < kept.size())
            bytes.replace(0, std::min<size_t>(size, kept.size() - base), kept, base, size);
        for (auto it = cells.lower_bound(base); it != cells.end() && it->first < uint64_t(base) + size; ++it)
            bytes[it->first - base] = char(it->second);
        std::string state = harness::ReadFile(f.Path(i) + ".mtdsim");
        char start[32];
        snprintf(start, sizeof start, "start=0x%08x", base);
        state.replace(0, state.find('\n'), start);
        harness::WriteFile(f.Path(i), bytes);
        harness::WriteFile(f.Path(i) + ".mtdsim", state);
        after[i] = {base, uint64_t(base) + size};
    }
    // The cells no partition covers any more keep their bytes.
    bool changed = false;
    for (const auto &[addr, byte] : cells) {
        bool covered = false;
        for (const auto &[a, b] : after)
            covered = covered || (addr >= a && addr < b);
        if (covered)
            continue;
        if (kept.size() <= addr)
            kept.resize(addr + 1, '\xFF');
        kept[addr] = char(byte);
        changed = true;
    }
    if (changed)
        harness::WriteFile(cellsPath, kept);
}

}  // namespace mtdfix
