// A whole simulated appliance for the installer's end-to-end tests and the
// demo: a unit of one of the three layouts, an update directory for it, and a
// snapshot of everything a run may change.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cksum_list.h"
#include "flash_helpers.h"
#include "harness.h"
#include "kest/updt_boot.h"
#include "kest/updt_check.h"
#include "kest/updt_cksum.h"
#include "kest/updt_copy.h"
#include "kest/updt_main.h"
#include "update_fixture.h"

namespace appliance {

enum class Layout { kOther, kQuorin, kDiskBoot };

inline const char *LayoutName(Layout l)
{
    return l == Layout::kOther ? "other" : l == Layout::kQuorin ? "quorin" : "disk-boot";
}

inline const std::string kUpd = "/volume1/upd@te";
inline const uint32_t kErase = 4096;

struct UnitOptions {
    Layout layout = Layout::kOther;
    bool netInstall = false;     // no /initrd
    std::string eth0Mtu = "";    // stored eth0_mtu ("" none)
    bool eth0 = false;           // a live eth0 (veth)
    int reserveErrno = 0;        // system call 405: 0 succeeds, -1 absent (ENOSYS)
    bool emptyRamDisk = false;   // the ram disk's partition holds no data (length 0)
};

struct UpdateOptions {
    bool kernelTooBig = false;   // zImage one erase block bigger than its partition
    bool noRdNoLib = false;      // no rd.bin and AllLib.tgz: their partitions are moved
    bool corruptArchive = false; // hda1.tgz cut in half
    std::map<std::string, std::string> version;  // VERSION fields over the defaults
};

// The unit's flash as built (flash layouts).
inline mtdfix::Flash UnitFlash(Layout l, bool emptyRamDisk = false)
{
    mtdfix::Flash f = l == Layout::kQuorin ? mtdfix::Quorin(kErase) : mtdfix::NotQuorin(kErase);
    if (emptyRamDisk)
        f.parts[f.Index("rd.gz")].datalen = 0;
    return f;
}

inline const std::map<std::string, std::string> &BootFiles()
{
    static const std::map<std::string, std::string> files = {
        {"zImage", mtdfix::Pattern(300000, 7)}, {"rd.bin", mtdfix::Pattern(200000, 8)},
        {"vendor", "old vendor\n"}, {CKSUM_LIST_NAME, "old list\n"}};
    return files;
}

// The installed unit: kernel entries, installed version, system partition,
// /volume1 (real ext4), flash or boot partition, fakes of vendor tools.
inline void MakeUnit(const UnitOptions &o)
{
    harness::WriteFile(KPLAT_DIR "/kernel/kest_dyn_module", o.layout == Layout::kDiskBoot ? "1\n" : "0\n");
    harness::WriteFile(KPLAT_DIR "/kernel/kest_hw_version", o.layout == Layout::kQuorin ? "DS410-j\n" : "DS410-k\n");
    updtest::WriteSystemVersion("/");
    // A unit's defaults name its port count: the configuration steps read it.
    harness::WriteFile(UPDT_SYS_INFO_FILE,
                       "unique=\"kest_x86_ds410\"\nsupportraid=\"yes\"\nsupportMTU=\"yes\"\nmaxlanport=\"1\"\n");
    harness::WriteFile("/etc/kestinfo.conf", o.eth0Mtu.empty() ? "hostname=\"nas\"\n"
                                                               : "hostname=\"nas\"\neth0_mtu=\"" + o.eth0Mtu + "\"\n");
    harness::WriteFile("/dev/md0", "");
    if (truncate("/dev/md0", 1024LL * 1024 * 1024) != 0)
        throw std::runtime_error("md0");
    if (o.netInstall)
        unlink("/initrd");
    else
        harness::WriteFile("/initrd", "");
    if (o.reserveErrno >= 0)
        harness::WriteFile(KPLAT_DIR "/syscall405", std::to_string(o.reserveErrno) + "\n");
    else
        unlink(KPLAT_DIR "/syscall405");
    // Room for an update that carries the built program (about 50 MB under
    // the sanitizers) besides its archive and packages.
    harness::MakeVolume("/volume1", "ext4", 160);
    flashtest::InstallCksum();
    if (o.eth0) {
        harness::InterfaceOptions io;
        if (!o.eth0Mtu.empty())
            io.mtu = std::stoi(o.eth0Mtu);
        harness::MakeInterface("eth0", io);
    }
    if (o.layout == Layout::kDiskBoot) {
        updtest::Run("rm -rf /tmp/seed && mkdir -p /tmp/seed");
        for (const auto &[name, bytes] : BootFiles())
            harness::WriteFile("/tmp/seed/" + name, bytes);
        harness::MakeBlockDevice(UPDT_BOOT_DEVICE, "ext2", 8, "/tmp/seed");
    } else {
        UnitFlash(o.layout, o.emptyRamDisk).Build();
        harness::WriteFile(KPLAT_DIR "/mtd_faults", "");
    }
}

// The update directory: images, checksum list, VERSION sized from the real
// archive, packages, and (when given) the built program.
inline void MakeUpdate(Layout l, const UpdateOptions &o, const std::string &program = "")
{
    updtest::Run("rm -rf '" + kUpd + "' && mkdir -p '" + kUpd + "/packages'");
    harness::WriteFile(kUpd + "/packages/app.spk", "package bytes\n");
    long long extractKB = updtest::BuildArchive(kUpd, o.corruptArchive ? updtest::Archive::kHalf
                                                                       : updtest::Archive::kFull);
    std::map<std::string, std::string> version = {{"extractsize", std::to_string(extractKB)},
                                                  {"packageextractsize", "64"}};
    for (const auto &[k, v] : o.version)
        version[k] = v;
    updtest::WritePatchVersion(kUpd, version);
    std::map<std::string, std::string> images;
    if (l == Layout::kDiskBoot) {
        images = {{"zImage", mtdfix::Pattern(310000, 17)}, {"rd.bin", mtdfix::Pattern(190000, 18)}};
    } else {
        images["zImage"] = mtdfix::Pattern((o.kernelTooBig ? 8 * kErase + 1 : 7 * kErase), 101);
        if (!o.noRdNoLib) {
            images["rd.bin"] = mtdfix::Pattern(12 * kErase - 3, 102);
            if (l == Layout::kOther)
                images["AllLib.tgz"] = mtdfix::Pattern(6 * kErase, 104);
        }
        images["vendor"] = mtdfix::Pattern(2 * kErase, 103);
    }
    std::string list;
    for (const auto &[name, bytes] : images) {
        harness::WriteFile(kUpd + "/" + name, bytes);
        list += cksumtest::ListLine(kUpd, name);
    }
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, list);
    if (!program.empty())
        updtest::Run("cp '" + program + "' '" + kUpd + "/updater'");
}

// Changes the update's checksum list with a sed script once the analysis has
// checked it: the boot-loader script runs between the analysis and the writing.
inline void EditListAfterAnalysis(const std::string &sedScript)
{
    harness::WriteFile(kUpd + "/uboot_do_upd.sh", "sed -i '" + sedScript + "' " CKSUM_LIST_NAME "\n");
}

// The update's checksum list made again for the images it lists that are
// still there, as they are now.
inline void Relist()
{
    const std::string old = harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME);
    std::string list;
    for (size_t pos = 0; pos < old.size();) {
        size_t end = old.find('\n', pos);
        std::istringstream words(old.substr(pos, end - pos));
        pos = end == std::string::npos ? old.size() : end + 1;
        std::string crc, size, name;
        if (words >> crc >> size >> name && harness::Exists(kUpd + "/" + name))
            list += cksumtest::ListLine(kUpd, name);
    }
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, list);
}

// The update's checksum list without the lines of one image.
inline void DropListLine(const std::string &name)
{
    std::string list = harness::ReadFile(kUpd + "/" CKSUM_LIST_NAME), kept;
    for (size_t pos = 0; pos < list.size();) {
        size_t end = list.find('\n', pos);
        std::string line = list.substr(pos, end - pos + 1);
        if (line.find(" " + name) == std::string::npos)
            kept += line;
        pos = end == std::string::npos ? list.size() : end + 1;
    }
    harness::WriteFile(kUpd + "/" CKSUM_LIST_NAME, kept);
}

// UPDTMain as the program started from argv0 with args runs it, in this process.
inline int RunMainHere(std::vector<std::string> args, const std::string &argv0 = kUpd + "/updater")
{
    args.insert(args.begin(), argv0);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return UPDTMain(int(args.size()), argv.data());
}

// True when KEST_INSTALLER_OLD_KERNEL is 1: each run of the installer in a
// child on the appliance's kernel (the filter set there alone, since the
// fixtures' host tools need the newer calls).
inline bool InstallerOnOldKernel()
{
    const char *old = getenv("KEST_INSTALLER_OLD_KERNEL");
    return old != nullptr && strcmp(old, "1") == 0;
}

// UPDTMain as the program started from argv0 with args runs it: in this
// process, or in a filtered child under KEST_INSTALLER_OLD_KERNEL=1.
inline int RunMain(std::vector<std::string> args, const std::string &argv0 = kUpd + "/updater")
{
    if (!InstallerOnOldKernel())
        return RunMainHere(std::move(args), argv0);
    pid_t pid = fork();
    if (pid == 0)
        _exit(harness::FailNewSystemCalls() ? RunMainHere(std::move(args), argv0) & 0xff : 99);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using Snap = std::map<std::string, std::string>;

inline std::string Short(const std::string &bytes)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%zu:%016zx", bytes.size(), std::hash<std::string>()(bytes));
    return buf;
}

// Every file under dir (recursively), as "size:hash".
inline void AddTree(Snap &snap, const std::string &dir, const std::string &label)
{
    std::string out;
    FILE *p = popen(("cd '" + dir + "' 2>/dev/null && find . -type f | sort").c_str(), "r");
    char line[4096];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
        std::string name(line);
        name.erase(name.find_last_not_of('\n') + 1);
        snap[label + "/" + name.substr(2)] = Short(harness::ReadFile(dir + "/" + name));
    }
    if (p != nullptr)
        pclose(p);
}

// What a run may change: flash and FIS, boot-partition files, staged files,
// the migration images, kestinfo.conf.
inline Snap Snapshot(Layout l)
{
    Snap snap;
    if (l == Layout::kDiskBoot) {
        mkdir("/tmp/snapmnt", 0755);
        // A partition detached a moment ago stays busy until its last reader
        // lets go.
        int rc = 0;
        for (int tries = 0;
             (rc = mount(UPDT_BOOT_DEVICE, "/tmp/snapmnt", "ext2", MS_RDONLY, nullptr)) != 0 && errno == EBUSY &&
             tries < 500;
             ++tries)
            usleep(10000);
        if (rc == 0) {
            AddTree(snap, "/tmp/snapmnt", "boot");
            umount("/tmp/snapmnt");
        } else {
            snap["boot"] = std::string("not mountable: ") + std::strerror(errno);
        }
    } else {
        for (const auto &[dev, bytes] : mtdfix::Snapshot())
            snap[dev] = dev.find(" start") != std::string::npos ? bytes : Short(bytes);
    }
    for (const char *name : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ})
        if (harness::Exists("/volume1/" + std::string(name)))
            snap[std::string("/volume1/") + name] = Short(harness::ReadFile("/volume1/" + std::string(name)));
    AddTree(snap, "/volume1/" UPDT_STAGED_PACKAGES, "/volume1/" UPDT_STAGED_PACKAGES);
    AddTree(snap, UPDT_MIGRATION_DIR, UPDT_MIGRATION_DIR);
    snap["/etc/kestinfo.conf"] = harness::ReadFile("/etc/kestinfo.conf");
    return snap;
}

}  // namespace appliance
