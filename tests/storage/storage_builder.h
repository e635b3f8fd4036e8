// A whole storage set-up for the map writer, space deletion and the layer
// scenario, built from the earlier fixtures: simulated disks (sparse images
// with sysfs entries and SMART identity) carrying storage super blocks, md
// arrays with their mdadm reports, the fake LVM kit, pool metadata areas, and
// recording fakes of mdadm (whose -S stops the simulated array) and sfdisk.
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "harness.h"
#include "kest/byteorder.h"
#include "kest/space.h"
#include "lvm_fixture.h"
#include "raid_fixture.h"
#include "smart_fixture.h"
#include "storage_fixture.h"

namespace storage_test {

// A super block as a test states it.
struct SuperBlockRow {
    uint32_t type = SPACE_TYPE_VOLUME;
    std::string path;
    std::string desc;
    std::string reuse;
    uint32_t lvm = 0;
    std::string vgPath;
    std::string vgUuid;
    uint32_t pvCount = 0;
};

class StorageBuilder {
public:
    // A RAID model with internal ports for sda..sdf and sdh, the recording
    // fakes installed.
    StorageBuilder()
    {
        WritePorts("0x30000", "0x40", "0xbf", "", "supportraid=\"yes\"\n");
        InstallMdadm();
        InstallSfdisk();
    }

    FakeLvm lvm;

    // A disk of 1 MiB with a model in sysfs and a SMART identity (serial).
    static void Disk(const std::string &name, const std::string &serial)
    {
        smartfix::Disk d;
        d.name = name;
        d.Make(1 << 20);
        d.Put("identify", smartfix::Identify(serial, "FW01"));
    }

    // The super block on each whole disk (written as the library writes it).
    static void Block(const std::vector<std::string> &disks, const SuperBlockRow &row)
    {
        KEST_BLOCK *b = KESTSpaceBlockAlloc();
        KESTSpaceBlockInit(b);
        snprintf(b->magic, sizeof b->magic, "%s", KEST_BLOCK_MAGIC);
        b->type = row.type;
        snprintf(b->path, sizeof b->path, "%s", row.path.c_str());
        snprintf(b->desc, sizeof b->desc, "%s", row.desc.c_str());
        snprintf(b->reuse_space_id, sizeof b->reuse_space_id, "%s", row.reuse.c_str());
        b->lvm = row.lvm;
        snprintf(b->vg_path, sizeof b->vg_path, "%s", row.vgPath.c_str());
        snprintf(b->vg_uuid, sizeof b->vg_uuid, "%s", row.vgUuid.c_str());
        b->pv_count = row.pvCount;
        KLIBSZLIST *list = KLIBCSzListAlloc(0);
        for (const auto &d : disks)
            KLIBCSzListPush(&list, d.c_str());
        int rc = KESTSpaceDiskBlockSet(list, b);
        KLIBCSzListFree(list);
        KESTSpaceBlockFree(b);
        if (rc != 0)
            throw std::runtime_error("cannot write the super blocks");
    }

    // md<n> of `bytes` running over the members, each reporting the array's uuid.
    static void Array(int n, const std::string &level, const std::vector<raidfix::Member> &members,
                      const std::string &uuid, const std::string &extra = "", uint64_t bytes = 1ull << 30)
    {
        raidfix::MakeArray(n, level, members, extra, bytes);
        for (const auto &m : members)
            raidfix::Report("/dev/" + m.name, raidfix::UuidReport(uuid));
    }

    // /proc/partitions listing these partitions ("sda3"), in this order.
    static void ProcPartitions(const std::vector<std::string> &names)
    {
        std::string text = "major minor  #blocks  name\n\n";
        int minor = 0;
        for (const auto &n : names)
            text += "   8     " + std::to_string(++minor) + "       1024 " + n + "\n";
        harness::WriteFile("/run/partitions.fixture", text);
        harness::MountOver("/run/partitions.fixture", "/proc/partitions");
    }

    // A pool metadata area (big-endian header, key and value slots of 1024).
    static void PoolArea(const std::string &vg, const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        std::string path = "/dev/" + vg + "/kest_vg_reserved_area";
        std::vector<uint8_t> b(72 + pairs.size() * 2048, 0);
        memcpy(b.data(), SPACE_POOL_META_MAGIC, strlen(SPACE_POOL_META_MAGIC));
        store_be32(&b[64], 1);
        store_be32(&b[68], uint32_t(pairs.size()));
        for (size_t i = 0; i < pairs.size(); ++i) {
            memcpy(&b[72 + i * 2048], pairs[i].first.data(), pairs[i].first.size());
            memcpy(&b[72 + i * 2048 + 1024], pairs[i].second.data(), pairs[i].second.size());
        }
        unlink(path.c_str());
        harness::WriteFile(path, std::string(b.begin(), b.end()));
    }

    // mdadm: -E prints the member's report, --zero-superblock and -S succeed
    // (-S marks the simulated array stopped). Calls are recorded.
    static void InstallMdadm()
    {
        harness::InstallFake("/sbin/mdadm",
                             {0, "", "",
                              "k=$(printf '%s' \"$2\" | /usr/bin/tr / _)\n"
                              "case \"$1\" in\n"
                              "-E) [ -f \"/tmp/mdadm/E$k\" ] && /bin/cat \"/tmp/mdadm/E$k\"; exit 0;;\n"
                              "--zero-superblock) /bin/rm -f \"/tmp/mdadm/E$k\"; exit 0;;\n"
                              "-S) echo running=0 >> \"$2.mdsim\"; exit 0;;\n"
                              "esac\n"});
    }

    // sfdisk: partitions 1 and 2 of the RAID layout 7 on every disk.
    static void InstallSfdisk()
    {
        harness::InstallFake("/sbin/sfdisk",
                             {0, "", "",
                              "case \"$3\" in\n"
                              "-N1) echo \"${4}1 256 - 4980480 fd Linux raid autodetect\";;\n"
                              "-N2) echo \"${4}2 4980736 - 4194304 fd Linux raid autodetect\";;\n"
                              "esac\n"});
    }

    // The 4 KiB at the super block of a disk.
    static std::string BlockBytes(const std::string &disk)
    {
        std::string b(4096, '\0');
        int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, b.data(), b.size(), KEST_BLOCK_OFFSET) != ssize_t(b.size()))
            b.clear();
        if (fd >= 0)
            close(fd);
        return b;
    }
};

// The calls of a fake, one line each ("-S /dev/md2").
inline std::vector<std::string> CallLines(const std::string &tool)
{
    std::vector<std::string> out;
    for (const auto &argv : harness::FakeCalls(tool)) {
        std::string line;
        for (const auto &a : argv)
            line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
    }
    return out;
}

}  // namespace storage_test
