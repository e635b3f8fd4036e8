// Simulated md arrays for the storage tests (the files of kest/plat_md.h and
// the md part of the sandbox /sys), and a fake /sbin/mdadm.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/raid.h"

namespace raidfix {

// A member as sysfs shows it: "sda3", "in_sync", slot "0" (or "none").
struct Member {
    std::string name;
    std::string state = "in_sync";
    std::string slot = "0";
};

// /dev/md<n> (a sparse file of bytes), its state file with level= and
// raid_disks= (the number of members) and then the extra lines (later lines
// win), and /sys/block/md<n>/md/ with one dev-<name> folder per member, in
// the order given. componentKib > 0 writes md/component_size.
inline void MakeArray(int n, const std::string &level, const std::vector<Member> &members,
                      const std::string &extra = "", uint64_t bytes = 1ull << 30, uint64_t componentKib = 0)
{
    std::string dev = "/dev/md" + std::to_string(n);
    int fd = open(dev.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0)
        throw std::runtime_error("cannot make " + dev);
    close(fd);
    harness::WriteFile(dev + ".mdsim", "level=" + level + "\nraid_disks=" + std::to_string(members.size()) +
                                           "\n" + extra);
    std::string md = "/sys/block/md" + std::to_string(n) + "/md";
    for (const auto &m : members) {
        harness::WriteFile(md + "/dev-" + m.name + "/state", m.state + "\n");
        harness::WriteFile(md + "/dev-" + m.name + "/slot", m.slot + "\n");
    }
    if (componentKib > 0)
        harness::WriteFile(md + "/component_size", std::to_string(componentKib) + "\n");
    else
        harness::WriteFile(md + "/.keep", "");
}

// A fake /sbin/mdadm: "-E <dev>" prints /tmp/mdadm/E<dev with '/' as '_'>
// (nothing when absent); "--zero-superblock <dev>" fails when
// /tmp/mdadm/zero_fail<dev ...> exists; "-S" fails when /tmp/mdadm/stop_fail exists.
inline void FakeMdadm()
{
    harness::InstallFake("/sbin/mdadm",
                         {0, "", "",
                          "k=$(printf '%s' \"$2\" | /usr/bin/tr / _)\n"
                          "case \"$1\" in\n"
                          "-E) [ -f \"/tmp/mdadm/E$k\" ] && /bin/cat \"/tmp/mdadm/E$k\"; exit 0;;\n"
                          "--zero-superblock) [ -e \"/tmp/mdadm/zero_fail$k\" ] && exit 1; exit 0;;\n"
                          "-S) [ -e /tmp/mdadm/stop_fail ] && exit 1; exit 0;;\n"
                          "esac\n"});
}

// The report mdadm -E prints for dev.
inline void Report(const std::string &dev, const std::string &text)
{
    std::string k = dev;
    for (char &c : k)
        if (c == '/')
            c = '_';
    harness::WriteFile("/tmp/mdadm/E" + k, text);
}

inline std::string DataFile(const std::string &name)
{
    return harness::ReadFile(harness::SourceDir() + "/tests/data/storage/" + name);
}

// A 1.x report of a member of the array with that uuid.
inline std::string UuidReport(const std::string &uuid)
{
    return "        Version : 1.2\n     Array UUID : " + uuid + "\n     Raid Level : raid1\n";
}

}  // namespace raidfix
