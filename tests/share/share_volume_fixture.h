// Volumes, trees and digests of the share move and share writer tests:
// /volume1 (RAID 1) and /volume2 (RAID 5), ext4 on loop devices named in a
// storage map, /volume3 a read-only tmpfs, a tmpfs disk at
// /volumeUSB1/usbshare1; a recording ACL tool and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "../storage/raid_fixture.h"
#include "../storage/storage_fixture.h"
#include "harness.h"
#include "kest/plat_time.h"
#include "share_helpers.h"

namespace sharetest {

// Lays out the disk state that share tests run on, and turns a folder tree into text that can be
// compared. Volumes() writes the storage map, the arrays and the mounts, BuildTree() fills a
// folder there, and a Digest() taken before and after an operation shows whether names, modes,
// contents and link targets survived. SetImmutable() and FillVolume() bring a file or volume into
// a state where later writes fail. An ASSERT in these void helpers ends the helper only, so the
// calling test goes on.
constexpr const char *kAclTool = "/usr/kest/bin/kestacltool";
constexpr time_t kNow = 1700000000;

// `md` must begin with "/dev/": substr(5) cuts that off, so "/dev/md2" gives the uuid "uuid-md2".
// Nothing is escaped, so the arguments must not hold quotes or "&".
inline std::string MapSpace(const std::string &md, const std::string &vol, const std::string &level)
{
    return "\t<space path=\"" + md + "\" reference=\"" + vol + "\" >\n\t\t<device>\n\t\t\t<raid path=\"" + md +
           "\" uuid=\"uuid-" + md.substr(5) + "\" level=\"" + level +
           "\" version=\"1.2\">\n\t\t\t</raid>\n\t\t</device>\n"
           "\t\t<reference>\n\t\t\t<volume path=\"" + vol + "\" dev_path=\"" + md + "\">\n\t\t\t</volume>\n"
           "\t\t</reference>\n\t</space>\n";
}

inline void Volumes(unsigned megabytes = 24)
{
    storage_test::WritePorts("0x30000", "0x40", "0xbf", "");
    std::string map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n";
    // Each device belongs to the array number given to MakeArray() below: md2 is array 2 and
    // /volume1, md3 is 3 and /volume2, md4 is 4 and /volume3. Change them together.
    map += MapSpace("/dev/md2", "/volume1", "raid1") + MapSpace("/dev/md3", "/volume2", "raid5") +
           MapSpace("/dev/md4", "/volume3", "raid1");
    map += "</spaces>\n";
    harness::WriteFile("/tmp/space/space_mapping.xml", map, 0644);
    raidfix::MakeArray(2, "raid1", {{"sda2"}, {"sdb2", "in_sync", "1"}});
    raidfix::MakeArray(3, "raid5", {{"sda3"}, {"sdb3", "in_sync", "1"}, {"sdc3", "in_sync", "2"}});
    raidfix::MakeArray(4, "raid1", {{"sda4"}, {"sdb4", "in_sync", "1"}});
    harness::MakeVolume("/volume1", "ext4", megabytes);
    harness::MakeVolume("/volume2", "ext4", megabytes);
    harness::MountTmpfs("/dev/md4", "/volume3", 1024, true);
    harness::MountTmpfs("/dev/sdq1", "/volumeUSB1/usbshare1", 8192);
    harness::InstallFake(kAclTool);
    harness::WriteFile(KPLAT_DIR "/clock", std::to_string(kNow) + "\n");
}

// A share's tree: folders, files of several modes, an empty folder, a link,
// and a working file of a.txt.
inline void BuildTree(const std::string &root, mode_t rootMode = 0750, size_t bigBytes = 64 * 1024)
{
    MakeDir(root);
    harness::WriteFile(root + "/a.txt", "alpha\n", 0644);
    std::string big(bigBytes, '\0');
    // The 23-letter cycle does not divide a power of two, so blocks that change places change the
    // digest: byte 0 is 'a', but byte 4096 is 'c' (4096 % 23 is 2).
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
    harness::WriteFile(root + "/sub/b.bin", big, 0640);
    harness::WriteFile(root + "/sub/deeper/c", "gamma", 0600);
    MakeDir(root + "/empty");
    ASSERT_EQ(symlink("a.txt", (root + "/ln").c_str()), 0);
    harness::WriteFile(root + "/@eaDir/a.txt@KestEAStream", "stream", 0644);
    // Set last, so that a mode without write permission cannot hinder the steps above; chmod also
    // ignores the umask.
    ASSERT_EQ(chmod(root.c_str(), rootMode), 0);
}

// `rel` starts empty and grows to "/sub", "/sub/deeper", so lines carry no root and digests of two
// different folders can be compared.
inline void DigestWalk(const std::string &root, const std::string &rel, std::string *out)
{
    for (const std::string &n : DirNames(root + rel)) {
        if (n == "@eaDir") continue;
        const std::string path = root + rel + "/" + n;
        struct stat st;
        // lstat keeps a link a link instead of describing its target.
        if (lstat(path.c_str(), &st) != 0) continue;
        char line[64];
        std::snprintf(line, sizeof line, " %o", unsigned(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            *out += "d " + rel + "/" + n + line + "\n";
            DigestWalk(root, rel + "/" + n, out);
        } else if (S_ISLNK(st.st_mode)) {
            char text[256] = "";
            // readlink adds no terminator, so the text is built from the returned length; a
            // failure gives an empty target.
            ssize_t len = readlink(path.c_str(), text, sizeof text - 1);
            *out += "l " + rel + "/" + n + " -> " + std::string(text, size_t(len > 0 ? len : 0)) + "\n";
        } else {
            *out += "f " + rel + "/" + n + line + " " +
                    std::to_string(std::hash<std::string>()(harness::ReadFile(path))) + "\n";
        }
    }
}

// What a folder holds (working files left out), its own mode first; "" when absent.
inline std::string Digest(const std::string &root)
{
    struct stat st;
    if (lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
    // The mode has a line of its own ("750" for 0750), so a caller can cut it off and compare the
    // contents alone.
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o\n", unsigned(st.st_mode & 07777));
    std::string out = mode;
    DigestWalk(root, "", &out);
    return out;
}

inline void SetImmutable(const std::string &path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    int flags = 0;
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << path;
    // SETFLAGS replaces the whole set, so the flags just read are kept and only this bit changes.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << path;
    close(fd);
}

// Leaves about `left` bytes free on the volume.
inline void FillVolume(const std::string &vol, unsigned long long left)
{
    struct statvfs sv;
    ASSERT_EQ(statvfs(vol.c_str(), &sv), 0);
    const unsigned long long avail = (unsigned long long)sv.f_bavail * sv.f_frsize;
    ASSERT_GT(avail, left);
    int fd = open((vol + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Reserves real blocks, where a plain size change would leave a hole and the volume empty. It
    // returns the error number itself, hence the comparison with 0.
    ASSERT_EQ(posix_fallocate(fd, 0, off_t(avail - left)), 0);
    close(fd);
}

} // namespace sharetest
