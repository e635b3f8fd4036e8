// File systems: mount-table records on real tmpfs and loop volumes, path
// enumeration, directory sizes, directory paths, ext types and signatures,
// and the removal of ISO-image and remote mounts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/fs.h"
#include "kest/szlist.h"
#include "keststorage/storage_text.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

// Owns one string list for a test. p is handed to pushes and enumerations by address, so the
// pointer may change; read p again after such a call. One List must stay the only owner, since a
// copy would share p and both destructors would free it.
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    ~List() { KLIBCSzListFree(p); }
    List(std::initializer_list<const char *> items = {})
    {
        for (const char *i : items) KLIBCSzListPush(&p, i);
    }
    // Copies the items into strings, so the result compares directly with a braced list and stays
    // valid after the list is freed.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->nItem; ++i) v.emplace_back(p->items[i]);
        return v;
    }
};

// The records of FSInfoGetAll, freed with the test.
struct Infos {
    // The caller sets n to the item count of the list it passes, because the array carries no
    // length. Slots may be nullptr, which FSInfoFree takes; the records go first, then the array
    // that points to them.
    FS_INFO **slots = nullptr;
    int n = 0;
    ~Infos()
    {
        for (int i = 0; slots != nullptr && i < n; ++i) FSInfoFree(slots[i]);
        free(slots);
    }
};

// A failing getcwd gives "", which equals no real path, so the comparison in the test fails
// instead of passing by chance.
std::string Cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// Puts a written table in place of /proc/mounts, so a test chooses the records, their types and
// their order without mounting anything. Functions that look at the real file system still see the
// real one.
void MountsFixture(const std::string &text)
{
    harness::WriteFile("/run/mounts.fixture", text);
    harness::MountOver("/run/mounts.fixture", "/proc/mounts");
}

} // namespace

// The slot array runs parallel to the list: slot i answers for item i, and the return value counts
// the filled slots. Here three items give 1, as /volume1 is a plain folder and the mount record is
// used up by the first /volume2.
TEST(FSInfoGetAll, MountedSlotsOnly)
{
    harness::MountTmpfs("/dev/md3", "/volume2", 2048);
    mkdir("/volume1", 0755);
    List list{"/volume1", "/volume2", "/volume2"}; // the second /volume2 is filled once
    Infos infos;
    // Set before the call so that the destructor frees all the slots even when an ASSERT below
    // leaves the test early.
    infos.n = list.p->nItem;
    ASSERT_EQ(FSInfoGetAll(list.p, &infos.slots), 1);
    ASSERT_NE(infos.slots, nullptr);
    EXPECT_EQ(infos.slots[0], nullptr);
    ASSERT_NE(infos.slots[1], nullptr);
    EXPECT_EQ(infos.slots[2], nullptr);
    const FS_INFO &v = *infos.slots[1];
    EXPECT_STREQ(v.szMountPoint, "/volume2");
    EXPECT_STREQ(v.szDevice, "/dev/md3");
    // The size given to MountTmpfs is in KiB while the record holds bytes: 2048 * 1024 = 2097152.
    EXPECT_EQ(v.totalBytes, 2048u * 1024);
    EXPECT_EQ(v.availBytes, 2048u * 1024); // empty
    EXPECT_EQ(v.access, FS_ACCESS_RW);
    EXPECT_EQ(v.type, FS_TYPE_EXT3); // tmpfs answers as ext3
}

// Two mounts on one folder give two records with the same mount point. The later one hides the
// earlier, so its device, size and read-only state must be reported, and the return value stays 1
// because it counts slots, not records.
TEST(FSInfoGetAll, FolderMountedTwiceKeepsTheLaterMount)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 1024);
    harness::MountTmpfs("/dev/md5", "/volume1", 2048, true);
    List list{"/volume1"};
    Infos infos;
    infos.n = 1;
    ASSERT_EQ(FSInfoGetAll(list.p, &infos.slots), 1); // counted once, the first record freed
    ASSERT_NE(infos.slots[0], nullptr);
    EXPECT_STREQ(infos.slots[0]->szDevice, "/dev/md5");
    EXPECT_EQ(infos.slots[0]->totalBytes, 2048u * 1024);
    EXPECT_EQ(infos.slots[0]->access, FS_ACCESS_RO);
}

// The result has three forms: 1 with a record the caller must free, 0 when nothing is mounted
// exactly there, and -1 for a NULL path.
TEST(FSInfoGet, OneMountPoint)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 1024, true);
    FS_INFO *info = nullptr;
    ASSERT_EQ(FSInfoGet("/volume1", &info), 1);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->access, FS_ACCESS_RO);
    EXPECT_EQ(info->availBytes, 1024u * 1024);
    FSInfoFree(info);
    // A non-null junk pointer, so that the nullptr check below proves the function clears the
    // output when it finds nothing. It must never reach FSInfoFree.
    info = reinterpret_cast<FS_INFO *>(1);
    EXPECT_EQ(FSInfoGet("/volume1/", &info), 0); // exactly the mount point
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(FSInfoGet("/nowhere", &info), 0);
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_TRUE(harness::SyslogContains("bad parameter"));
    FSInfoFree(nullptr);
}

// Covers both routes to the type on real ext file systems: the record of the mount table, and the
// super block read through the volume path or the device. The two must agree, and ext2 is reported
// as ext3 by both.
TEST(FSInfoGet, ExtTypesOfLoopVolumes)
{
    struct Case {
        const char *fstype;
        int type;
    } cases[] = {{"ext4", FS_TYPE_EXT4}, {"ext3", FS_TYPE_EXT3}, {"ext2", FS_TYPE_EXT3}};
    int i = 1;
    for (const Case &c : cases) {
        std::string vol = "/volume" + std::to_string(i++);
        harness::MakeVolume(vol, c.fstype, 8);
        FS_INFO *info = nullptr;
        ASSERT_EQ(FSInfoGet(vol.c_str(), &info), 1) << c.fstype;
        EXPECT_EQ(info->type, c.type) << c.fstype;
        EXPECT_EQ(strncmp(info->szDevice, "/dev/loop", 9), 0) << info->szDevice;
        // The file system's own structures take up blocks, so even an empty ext volume has less
        // available than its total, unlike the empty tmpfs volumes in the other tests.
        EXPECT_GT(info->totalBytes, info->availBytes);
        // The super block tells ext4 (extents) from ext3 and ext2.
        EXPECT_EQ(KESTFSGetExtTypeByVolPath(vol.c_str()), c.type) << c.fstype;
        // szDevice belongs to the record, so the record may be freed only after this call.
        EXPECT_EQ(KESTFSGetExtType(info->szDevice), c.type) << c.fstype;
        FSInfoFree(info);
    }
}

// Checks the three mappings of type ids. The magic number cannot separate the ext family: 0xEF53
// gives FS_TYPE_EXT3 here, and telling ext4 needs the feature bits tested in SuperBlockFixtures.
TEST(FSTypes, MagicsNamesAndMasks)
{
    struct Case {
        uint64_t magic;
        int type;
    } magics[] = {
        {0x25521814, FS_TYPE_REISERFS}, {0x4D44, FS_TYPE_VFAT},     {0xEF53, FS_TYPE_EXT3},
        {0x6969, FS_TYPE_EXT3},         {0x01021994, FS_TYPE_EXT3}, {0x5346544E, FS_TYPE_NTFS},
        {0x65735546, FS_TYPE_NTFS},     {0xFF534D42, FS_TYPE_CIFS}, {0x482B, FS_TYPE_HFSPLUS},
        {0x9660, FS_TYPE_ISO9660},      {0x15013346, FS_TYPE_UDF},  {0x58465342, FS_TYPE_UNKNOWN}, // xfs
        {0, FS_TYPE_UNKNOWN},
    };
    for (const Case &c : magics) EXPECT_EQ(kstor::FsTypeFromMagic(c.magic), c.type) << std::hex << c.magic;

    // The order of the names is part of the check: the index is the expected id, and the mask is 1
    // shifted by it. So "ntfs" at index 4 gives 0x10 and "udf" at index 8 gives 0x100. Reordering
    // the ids would change each mask that callers build from them.
    const char *names[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660", "udf"};
    for (int id = 0; id < 9; ++id) {
        EXPECT_EQ(KESTFSGetFSIdByName(names[id]), id);
        EXPECT_EQ(FSTypeNameToMask(names[id]), 1u << id);
    }
    // ext2 volumes are reported as ext3, but the name "ext2" has no id of its own. A failed name
    // lookup gives -1, while the mask lookup below gives 0, which selects no type; names are
    // matched with their case.
    EXPECT_EQ(KESTFSGetFSIdByName("ext2"), -1);
    EXPECT_TRUE(harness::SyslogContains("ext2 is not valid file system name."));
    EXPECT_EQ(KESTFSGetFSIdByName(nullptr), -1);
    EXPECT_EQ(FSTypeNameToMask("aufs"), 0u);
    EXPECT_EQ(FSTypeNameToMask("EXT4"), 0u);
    EXPECT_EQ(FSTypeNameToMask(nullptr), 0u);
}

// The prefix is compared as plain text, not by path components, so "/volume" also picks up
// /volumeUSB1/usbshare. An access mask of 0 means no access filter, and with several bits a mount
// passes if it has one of them.
TEST(FSPathEnum, Filters)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 64);
    harness::MountTmpfs("/dev/md3", "/volume2", 64, true);
    harness::MountTmpfs("/dev/sdq1", "/volumeUSB1/usbshare", 64);
    struct Case {
        const char *prefix;
        int mask;
        std::vector<std::string> dirs;
    } cases[] = {
        {"/volume", 0, {"/volume1", "/volume2", "/volumeUSB1/usbshare"}},
        {"/volume", FS_ACCESS_RW, {"/volume1", "/volumeUSB1/usbshare"}},
        {"/volume", FS_ACCESS_RO, {"/volume2"}},
        {"/volume", FS_ACCESS_RW | FS_ACCESS_RO, {"/volume1", "/volume2", "/volumeUSB1/usbshare"}},
        {"/volumeUSB", 0, {"/volumeUSB1/usbshare"}},
        {"/nothing", 0, {}},
    };
    for (const Case &c : cases) {
        FS_PATH_FILTER filter = {c.prefix, c.mask};
        List list;
        // A prefix that matches nothing is still a success: the call returns 0 and the list stays
        // empty. Only the items show whether something was found.
        ASSERT_EQ(KESTFSPathEnum(&filter, &list.p), 0);
        EXPECT_EQ(list.Items(), c.dirs) << c.prefix << " " << c.mask;
    }
    // No filter: every mount point, appended after what the list holds.
    List all{"first"};
    // The call appends and does not clear, so a caller that reuses a list keeps its old items in
    // front. A null filter lifts the prefix too, which is why "/" turns up.
    ASSERT_EQ(KESTFSPathEnum(nullptr, &all.p), 0);
    std::vector<std::string> items = all.Items();
    EXPECT_EQ(items.front(), "first");
    EXPECT_NE(std::find(items.begin(), items.end(), "/volume2"), items.end());
    EXPECT_NE(std::find(items.begin(), items.end(), "/"), items.end());
    EXPECT_EQ(KESTFSPathEnum(nullptr, nullptr), -1);
    EXPECT_EQ(SyslogPriorityOf("bad parameter"), LOG_DEBUG);
}

// With the prefix "/volume" and a mask of 0 the aufs record would pass both filters, so only its
// type can keep it out.
TEST(FSPathEnum, AufsIsIgnored)
{
    MountsFixture("/dev/md2 /volume1 ext4 rw,noatime 0 0\n"
                  "none /volume1/@union aufs rw 0 0\n"
                  "/dev/sdq1 /volumeUSB1/usbshare vfat ro 0 0\n");
    FS_PATH_FILTER filter = {"/volume", 0};
    List list;
    ASSERT_EQ(KESTFSPathEnum(&filter, &list.p), 0);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"/volume1", "/volumeUSB1/usbshare"}));
    // The record sits exactly at this path and the answer is still 0, so the query skips aufs just
    // as the enumeration does.
    EXPECT_EQ(KESTFSHasMountPoint("/volume1/@union"), 0);
}

// Unlike the prefix of KESTFSPathEnum, this match respects component borders. "/volume1" is no
// mount point itself and answers 1 because of /volume1/usbshare, while "/volume1/usb" answers 0
// because the text after it goes on with "share" and not with '/'.
TEST(FSHasMountPoint, AtOrBelowThePath)
{
    harness::MountTmpfs("/dev/sdq1", "/volume1/usbshare", 64);
    harness::MountTmpfs("/dev/md3", "/volume10", 64);
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"/volume1/", 1},          // the trailing '/' is ignored
        {"/volume1", 1},
        {"/volume1/usbshare", 1},  // at the path
        {"/volume1/usb", 0},       // a prefix of a name is not below
        {"/volume10", 1},
        {"/volume2", 0},
        {"/", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(KESTFSHasMountPoint(c.path), c.result) << c.path;
    // Clears the error code first, so the value read below must come from this call and not from
    // an earlier one.
    ResetErr();
    EXPECT_EQ(KESTFSHasMountPoint(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// The path is resolved to its real location before the volume is looked up, and the volume must
// match whole components: /volume10/share begins with the text "/volume1" but lies on /dev/md3.
TEST(FSVolPathToDevPath, DeviceOfTheHoldingVolume)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 64);
    harness::MountTmpfs("/dev/md3", "/volume10", 64);
    mkdir("/volume10/share", 0755);
    mkdir("/volume1/share", 0755);
    // The link lies on /dev/md2 and its target on /dev/md3. Looking up the unresolved text would
    // give the wrong device.
    ASSERT_EQ(symlink("/volume10/share", "/volume1/link10"), 0);
    struct Case {
        const char *path;
        const char *dev;
    } cases[] = {
        {"/volume10/share", "/dev/md3"}, // not /volume1, although it comes first
        {"/volume1/share", "/dev/md2"},
        {"/volume1", "/dev/md2"},
        {"/volume1/link10", "/dev/md3"}, // resolved first
        {"/dev/sdq3", "/dev/sdq3"},      // a device path is its own answer
    };
    for (const Case &c : cases) {
        char dev[64] = "";
        ASSERT_EQ(KESTFSVolPathToDevPath(c.path, dev, sizeof dev), 0) << c.path;
        EXPECT_STREQ(dev, c.dev) << c.path;
    }
    char dev[64];
    ResetErr();
    EXPECT_EQ(KESTFSVolPathToDevPath("/volume1/missing", dev, sizeof dev), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_CHILD_FAILED); // realpath failing keeps its old code
    // The folder exists and can be resolved, but it lies on none of the volumes, so the call fails
    // rather than naming the device of the root file system.
    EXPECT_EQ(KESTFSVolPathToDevPath("/etc", dev, sizeof dev), -1);
    // A device longer than the buffer is refused, not cut.
    ResetErr();
    // "/dev/md2" has 8 characters and needs 9 bytes with its NUL. Claiming 8 bytes must fail, and
    // claiming all 9 must succeed.
    char small[9];
    EXPECT_EQ(KESTFSVolPathToDevPath("/volume1", small, 8), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(KESTFSVolPathToDevPath("/volume1", small, sizeof small), 0);
    EXPECT_STREQ(small, "/dev/md2");
    ResetErr();
    EXPECT_EQ(KESTFSVolPathToDevPath(nullptr, dev, sizeof dev), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTFSVolPathToDevPath("/volume1", dev, 0), -1);
}

// The second argument allows the current directory to answer instead, but only for a NULL or
// missing path. Other errors stay errors, so a path that runs through a regular file gives -1 even
// with the flag set.
TEST(FSGetFSType, PathsAndFallBack)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 64);
    harness::WriteFile("/volume1/file", "x");
    EXPECT_EQ(KESTGetFSType("/volume1/file", 0), FS_TYPE_EXT3);
    // The fallback asks about the working directory, so the test moves onto the tmpfs volume,
    // whose type is known to be FS_TYPE_EXT3.
    ASSERT_EQ(chdir("/volume1"), 0);
    // Missing or NULL: the current directory answers when asked to.
    EXPECT_EQ(KESTGetFSType("/volume1/missing", 1), FS_TYPE_EXT3);
    EXPECT_EQ(KESTGetFSType(nullptr, 1), FS_TYPE_EXT3);
    EXPECT_EQ(KESTGetFSType("/volume1/missing", 0), -1);
    EXPECT_EQ(KESTGetFSType(nullptr, 0), -1);
    EXPECT_EQ(KESTGetFSType("/volume1/file/x", 1), -1); // ENOTDIR is no missing path
    // An unlisted file system is an answer, not an error: the result is FS_TYPE_UNKNOWN, which
    // callers must keep apart from -1.
    EXPECT_EQ(KESTGetFSType("/proc", 0), FS_TYPE_UNKNOWN);
}

// The figure is in bytes: 1024 KiB less a 256 KiB file leaves 768 KiB. A failure gives 0 as well,
// so from the result alone a caller cannot tell a full volume from a missing path.
TEST(FSGetAvailSize, StatfsFigures)
{
    harness::MountTmpfs("/dev/md2", "/volume1", 1024);
    EXPECT_EQ(KESTFSGetAvailSize("/volume1"), 1024u * 1024);
    harness::WriteFile("/volume1/f", std::string(256 * 1024, 'x'));
    EXPECT_EQ(KESTFSGetAvailSize("/volume1"), 768u * 1024);
    EXPECT_EQ(KESTFSGetAvailSize("/volume1/missing"), 0u);
    EXPECT_EQ(KESTFSGetAvailSize(nullptr), 0u);
}

// The tool has to run on inner mounts before outer ones, since a mount with another mounted below
// it is busy. So iso/inner goes before iso. /volume1/share2 shares only the text of the path and
// is left alone, as are the aufs and vfat mounts.
TEST(FSIsoRemoteUnmount, DeepestFirstMaskedTypesOnly)
{
    const char *kTool = "/usr/kest/bin/kestmount";
    MountsFixture("/dev/md2 /volume1 ext4 rw 0 0\n"
                  "/volume1/a.iso /volume1/share/iso iso9660 ro 0 0\n"
                  "//srv/x /volume1/share/remote cifs rw 0 0\n"
                  "/volume1/b.img /volume1/share/iso/inner udf ro 0 0\n"
                  "/volume1/c.iso /volume1/share2 iso9660 ro 0 0\n"
                  "none /volume1/share aufs rw 0 0\n"
                  "/dev/sdq1 /volume1/share/usb vfat rw 0 0\n");
    using Calls = std::vector<std::vector<std::string>>;
    // Builds the expected calls: one run of the tool per mount, with the arguments --remove and
    // the mount point. The order counts, because the lists are compared as a whole.
    auto removes = [](std::initializer_list<const char *> dirs) {
        Calls calls;
        for (const char *d : dirs) calls.push_back({"--remove", d});
        return calls;
    };
    struct Case {
        const char *path;
        // Bits follow the type ids, so 0x1A0 is 0x20 (cifs, id 5) + 0x80 (iso9660, id 7) + 0x100
        // (udf, id 8). Other bits have no effect: vfat with ext4 runs nothing although a vfat
        // mount lies below the path, and the call still returns 0.
        uint32_t mask;
        // 1 takes in the mounts below the path; 0 limits the call to a mount exactly at it.
        int below;
        int result;
        Calls calls;
    } cases[] = {
        {"/volume1/share/", 0x1A0, 1, 0,
         removes({"/volume1/share/iso/inner", "/volume1/share/remote", "/volume1/share/iso"})},
        {"/volume1/share", FS_MASK_ISO9660, 1, 0, removes({"/volume1/share/iso"})},
        {"/volume1/share/iso", 0x1A0, 0, 0, removes({"/volume1/share/iso"})}, // the path itself
        {"/volume1/share", 0x1A0, 0, 0, {}},                // nothing mounted exactly there
        {"/volume1/share", FS_MASK_VFAT | FS_MASK_EXT4, 1, 0, {}}, // no 0x1A0 bit: nothing runs
    };
    for (const Case &c : cases) {
        // Installed again for each row, because the recorded calls are compared in full and must
        // hold only this row's runs.
        harness::InstallFake(kTool);
        EXPECT_EQ(KESTFSIsoRemoteUnmount(c.path, c.mask, c.below), c.result) << c.path;
        EXPECT_EQ(harness::FakeCalls(kTool), c.calls) << c.path << " " << c.mask;
    }

    // The first failure stops the walk.
    harness::FakeAnswer fail;
    // $1 is --remove and $2 the mount point, so only the second removal fails. The share/iso mount
    // comes after it in the order and must not be tried, which the shorter call list below shows.
    fail.script = "[ \"$2\" = /volume1/share/remote ] && exit 1";
    harness::InstallFake(kTool, fail);
    EXPECT_EQ(KESTFSIsoRemoteUnmount("/volume1/share", 0x1A0, 1), -1);
    EXPECT_EQ(harness::FakeCalls(kTool), removes({"/volume1/share/iso/inner", "/volume1/share/remote"}));
    EXPECT_TRUE(harness::SyslogContains("Fail to umount /volume1/share/remote[0x2C00 fs_iso_remote_unmount:"));
    ResetErr();
    EXPECT_EQ(KESTFSIsoRemoteUnmount(nullptr, 0x1A0, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    ResetErr();
    // '/' and 4095 letters make 4096 characters, one too many for a PATH_MAX buffer with its NUL.
    // The overlong path is reported with its own code, not as a bad parameter.
    EXPECT_EQ(KESTFSIsoRemoteUnmount(("/" + std::string(4095, 'p')).c_str(), 0x1A0, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OUT_OF_MEMORY);
}

TEST(FSMkdirP, WalkReplaceAndErrors)
{
    ASSERT_EQ(chdir("/tmp"), 0);
    harness::WriteFile("/tmp/a/b", "file");
    const char *path = "a/b/c";
    // On return stop points into the string the caller passed, at the end of the component where
    // the walk ended. It is no copy, so it is valid only as long as that string, and the checks
    // compare pointers and not text.
    const char *stop = nullptr;
    ResetErr();
    errno = 0;
    // A regular file on the way gives ENOTDIR and stays as it was while the replace flag is 0. As
    // the last component the same kind of obstacle gives EEXIST instead, so callers can tell the
    // two apart.
    EXPECT_EQ(KESTFSMkdirP(path, &stop, 0, uid_t(-1), gid_t(-1), -1), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(KLIBCErrGet(), ERR_PATH_NOT_FOUND);
    EXPECT_EQ(stop, path + 3); // the end of "a/b"
    EXPECT_EQ(harness::ReadFile("/tmp/a/b"), "file");

    // With the replace flag the file at a/b is removed and a folder made in its place, so its
    // content is lost. On success stop is at the end of the whole path.
    ASSERT_EQ(KESTFSMkdirP(path, &stop, 1, uid_t(-1), gid_t(-1), -1), 0); // replaced
    EXPECT_EQ(stop, path + strlen(path));
    struct stat st;
    ASSERT_EQ(stat("/tmp/a/b/c", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    harness::WriteFile("/tmp/a/b/c/d", "file");
    ResetErr();
    errno = 0;
    EXPECT_EQ(KESTFSMkdirP("/tmp/a/b/c/d/", nullptr, 0, uid_t(-1), gid_t(-1), -1), -1);
    EXPECT_EQ(errno, EEXIST); // the last component, with or without a trailing '/'
    EXPECT_EQ(KLIBCErrGet(), ERR_EXISTS);

    // Existing folders, doubled slashes and a link to a folder are passed.
    ASSERT_EQ(symlink("/tmp/a/b", "/tmp/lnk"), 0);
    ASSERT_EQ(KESTFSMkdirP("//tmp//lnk/c/e", &stop, 0, uid_t(-1), gid_t(-1), -1), 0);
    EXPECT_EQ(stat("/tmp/a/b/c/e", &st), 0);

    EXPECT_EQ(KESTFSMkdirP(nullptr, nullptr, 0, uid_t(-1), gid_t(-1), -1), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szPath)=[0]"));
    EXPECT_EQ(KESTFSMkdirP("", nullptr, 0, uid_t(-1), gid_t(-1), -1), -1);
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (0 != *szPath)=[0]"));
    // The calls above included a relative path and failures, and none may leave the process in
    // another directory.
    EXPECT_EQ(Cwd(), "/tmp");
}

// Below a volume's root a link is refused wherever it points, with or
// without the replace flag, and nothing is made through it; outside the
// volumes links are walked as before.
TEST(FSMkdirP, LinksBelowAVolumeAreRefused)
{
    std::filesystem::create_directories("/srv/system");
    harness::WriteFile("/srv/file", "keep");
    std::filesystem::create_directories("/volumeUSB1/usbshare1/real");
    std::filesystem::create_directories("/volume1");
    ASSERT_EQ(symlink("/srv/system", "/volumeUSB1/usbshare1/@database"), 0);
    ASSERT_EQ(symlink("/srv/file", "/volumeUSB1/usbshare1/tofile"), 0);
    ASSERT_EQ(symlink("/srv/gone", "/volumeUSB1/usbshare1/dangling"), 0);
    ASSERT_EQ(symlink("/srv/system", "/volumeUSB1/usbshare1/real/deep"), 0);
    ASSERT_EQ(symlink("/srv/system", "/volume1/@download"), 0);
    ASSERT_EQ(symlink("/srv", "/volume1/up"), 0);
    struct Row {
        const char *path;
        int replace;
        size_t stopAt; // length of the path up to the component refused
    };
    // stopAt counts characters of the path as passed, doubled slashes included. "/volumeUSB1" is
    // 11, "/usbshare1" makes 21 and "/@database" 31; in "//volume1//@download" the two extra
    // slashes raise 18 to 20.
    const Row rows[] = {
        {"/volumeUSB1/usbshare1/@database/mysql", 1, 31},  // a link to a folder on the way
        {"/volumeUSB1/usbshare1/@database/mysql", 0, 31},  //
        {"/volumeUSB1/usbshare1/@database", 1, 31},        // the link is the last component
        {"/volumeUSB1/usbshare1/@database/", 0, 31},       // a trailing '/' follows nothing either
        {"/volumeUSB1/usbshare1/tofile/x", 1, 28},         // a link to a file is not replaced
        {"/volumeUSB1/usbshare1/dangling/x", 1, 30},       // nor a dangling one made real
        {"/volumeUSB1/usbshare1/real/deep/a/b", 1, 31},    // deeper down
        {"//volume1//@download/x", 1, 20},                 // doubled slashes
        {"/volume1/up/system/y", 0, 11},                   // a link to an ancestor of the target
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        const char *stop = nullptr;
        ResetErr();
        errno = 0;
        // Asks for owner 1024 and group 100, so a chown that went through a link would show on
        // /srv/system in the checks below, even if no folder was made there.
        EXPECT_EQ(KESTFSMkdirP(r.path, &stop, r.replace, 1024, 100, 0755), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(stop, r.path + r.stopAt);
        EXPECT_TRUE(harness::SyslogContains(std::string(r.path, r.stopAt) + ": link not followed"));
    }
    struct stat st;
    ASSERT_EQ(lstat("/srv/system", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_TRUE(std::filesystem::is_empty("/srv/system"));
    EXPECT_FALSE(harness::Exists("/srv/gone"));
    EXPECT_EQ(harness::ReadFile("/srv/file"), "keep");
    // The links must survive the calls with the replace flag too: that flag replaces regular
    // files, never a link below a volume.
    for (const char *l : {"/volumeUSB1/usbshare1/@database", "/volumeUSB1/usbshare1/tofile",
                          "/volumeUSB1/usbshare1/dangling", "/volume1/@download"}) {
        ASSERT_EQ(lstat(l, &st), 0) << l;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }

    // Real folders below a volume are made and owned as asked.
    ASSERT_EQ(KESTFSMkdirP("/volumeUSB1/usbshare1/real/@database/mysql", nullptr, 1, 1024, 100, 0755), 0);
    ASSERT_EQ(lstat("/volumeUSB1/usbshare1/real/@database/mysql", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FSMkdirP, ModesOwnersAndTheUmask)
{
    // A known umask makes the modes below predictable. The old value is put back at the end of the
    // test.
    mode_t old = umask(022);
    auto modeOf = [](const char *p) {
        struct stat st;
        return stat(p, &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // A given mode applies to each folder the call makes, parents included, and is set exactly:
    // mkdir alone under umask 022 would leave 0755.
    ASSERT_EQ(KESTFSMkdirP("/tmp/m/x", nullptr, 0, uid_t(-1), gid_t(-1), 0777), 0);
    EXPECT_EQ(modeOf("/tmp/m"), 0777u); // exact, whatever the umask
    EXPECT_EQ(modeOf("/tmp/m/x"), 0777u);
    ASSERT_EQ(KESTFSMkdirP("/tmp/n", nullptr, 0, uid_t(-1), gid_t(-1), -1), 0);
    EXPECT_EQ(modeOf("/tmp/n"), 0755u); // 0777 under the umask
    // umask can be read only by setting it, so the test sets the value it expects and checks the
    // one that was in force.
    EXPECT_EQ(umask(022), 022u);        // the umask is never touched

    // An inherited setgid bit stays.
    ASSERT_EQ(chmod("/tmp/n", 02775), 0);
    // The parent has mode 02775, so the new folder inherits setgid from it. Setting the plain 0750
    // would drop that bit; 0750 with 02000 kept gives 02750.
    ASSERT_EQ(KESTFSMkdirP("/tmp/n/g", nullptr, 0, uid_t(-1), gid_t(-1), 0750), 0);
    EXPECT_EQ(modeOf("/tmp/n/g"), 02750u);

    // -1/-1 leaves the owner alone; one of the two given: the other is ours.
    struct stat st;
    ASSERT_EQ(KESTFSMkdirP("/tmp/o1", nullptr, 0, uid_t(-1), gid_t(-1), -1), 0);
    ASSERT_EQ(stat("/tmp/o1", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The given owner goes to both new folders, /tmp/o2 and /tmp/o2/p. A -1 for the group alone
    // means the group of the process.
    ASSERT_EQ(KESTFSMkdirP("/tmp/o2/p", nullptr, 0, 1234, gid_t(-1), 0700), 0);
    ASSERT_EQ(stat("/tmp/o2/p", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, getegid());
    ASSERT_EQ(stat("/tmp/o2", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    ASSERT_EQ(KESTFSMkdirP("/tmp/o2/p", nullptr, 0, 99, 99, 0700), 0); // existing: left alone
    ASSERT_EQ(stat("/tmp/o2/p", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    umask(old);
}

TEST(FSGetDirSize, RealDuOnAwkwardPaths)
{
    ASSERT_EQ(chdir("/tmp"), 0);
    // Each folder is the root of its own tmpfs, which uses no block itself:
    // with a 1 MiB file du counts exactly 1024 KiB.
    struct Case {
        // If a shell expanded the path, the $(...) row would create /tmp/owned, which is checked
        // after the loop. The "-lead" row would be taken for options without the "--" in front of
        // it.
        const char *path; // as passed
        const char *folder;
    } cases[] = {
        {"/tmp/it's", "/tmp/it's"},
        {"/tmp/a blank", "/tmp/a blank"},
        {"/tmp/$(touch /tmp/owned)", "/tmp/$(touch /tmp/owned)"},
        {"-lead", "/tmp/-lead"}, // relative and beginning with '-'
        {"rel/dir", "/tmp/rel/dir"},
    };
    for (const Case &c : cases) {
        harness::MountTmpfs("tmpfs", c.folder, 2048);
        harness::WriteFile(std::string(c.folder) + "/f", std::string(1 << 20, 'x'));
        EXPECT_EQ(KESTFSGetDirSize(c.path), 1048576u) << c.path;
    }
    EXPECT_FALSE(harness::Exists("/tmp/owned"));
    EXPECT_EQ(KESTFSGetDirSize("/tmp/missing"), 0u);
    EXPECT_EQ(KESTFSGetDirSize(nullptr), 0u);
    EXPECT_TRUE(harness::SyslogContains("bad parameter"));
}

// The size is parsed from the first line du prints. Text without a number and a missing or empty
// line are logged in different words, and both give 0.
TEST(FSGetDirSize, BadOutputOfDu)
{
    struct Case {
        const char *out;
        int exit;
        const char *line;
    } cases[] = {
        {"garbage\n", 0, "failed to get size by popen(du -slk -- /x), maybe error occurred, result=garbage"},
        {"", 1, "failed to get string from popen(du -slk -- /x)"},
        {"\n", 0, "failed to get string from popen(du -slk -- /x)"},
    };
    for (const Case &c : cases) {
        harness::FakeAnswer answer;
        answer.out = c.out;
        answer.exit_code = c.exit;
        harness::InstallFake("/usr/bin/du", answer);
        EXPECT_EQ(KESTFSGetDirSize("/x"), 0u) << c.out;
        EXPECT_TRUE(harness::SyslogContains(c.line)) << c.line;
    }
    // The status is not looked at: the total stands even past unreadable folders.
    harness::FakeAnswer partial;
    partial.out = "12\t/x\n";
    partial.exit_code = 1;
    harness::InstallFake("/usr/bin/du", partial);
    // du is run with -k, so its 12 means KiB and the result is 12 * 1024 = 12288 bytes. Changing
    // that option would make the factor wrong.
    EXPECT_EQ(KESTFSGetDirSize("/x"), 12u * 1024);
    EXPECT_EQ(harness::FakeCalls("/usr/bin/du").back(), (std::vector<std::string>{"-slk", "--", "/x"}));
}

// Adds the byte lengths of regular files, not the blocks they occupy, so unlike KESTFSGetDirSize
// the result is exact for small files: a has 100 and sub/b 20, together 120.
TEST(FSGetFullDirSize, HandSummedTree)
{
    harness::WriteFile("/tmp/t/a", std::string(100, 'a'));
    harness::WriteFile("/tmp/t/.hidden", std::string(1000, 'h'));    // dot entries: left out
    harness::WriteFile("/tmp/t/sub/b", std::string(20, 'b'));
    harness::WriteFile("/tmp/t/sub/.dot/c", std::string(5000, 'c')); // in a dot folder
    harness::WriteFile("/tmp/other/o", std::string(7, 'o'));
    // A link counts as itself, no regular file, wherever it points: what
    // it points to lies off the measured folder.
    harness::WriteFile("/srv/system/big", std::string(300000, 's'));
    ASSERT_EQ(symlink("/tmp/t/a", "/tmp/t/link_file"), 0);
    ASSERT_EQ(symlink("/tmp/other", "/tmp/t/link_dir"), 0);
    ASSERT_EQ(symlink("/srv/system", "/tmp/t/sub/system"), 0);
    ASSERT_EQ(symlink("/srv/system/big", "/tmp/t/sub/bigfile"), 0);
    ASSERT_EQ(symlink("/", "/tmp/t/root"), 0);
    // Following this link or the next one would lead back into the measured tree and count files
    // again, or never end.
    ASSERT_EQ(symlink("/tmp/t", "/tmp/t/sub/loop"), 0);
    ASSERT_EQ(symlink("/tmp/t/sub", "/tmp/t/sub/self"), 0);
    ASSERT_EQ(symlink("/nowhere", "/tmp/t/broken"), 0);
    ASSERT_EQ(mkfifo("/tmp/t/fifo", 0600), 0);
    const uint64_t sum = 100 + 20;
    EXPECT_EQ(KESTFSGetFullDirSize("/tmp/t"), sum);
    EXPECT_EQ(KESTFSGetFullDirSize("/tmp/t/"), sum);
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(KESTFSGetFullDirSize("t"), sum); // relative to the working directory
    EXPECT_EQ(KESTFSGetFullDirSize("t/sub"), 20u);
    // The measured folder itself may be named through a link.
    EXPECT_EQ(KESTFSGetFullDirSize("/tmp/t/sub/loop"), sum);
    EXPECT_EQ(Cwd(), "/tmp");

    // A missing path and a path to a regular file fail alike. Since 0 is also the size of an empty
    // folder, only the error code tells a failure.
    for (const char *bad : {"/tmp/missing", "/tmp/t/a"}) {
        ResetErr();
        EXPECT_EQ(KESTFSGetFullDirSize(bad), 0u) << bad;
        EXPECT_EQ(KLIBCErrGet(), ERR_VOLUME_NOT_EXIST) << bad;
        EXPECT_EQ(Cwd(), "/tmp");
    }
    ResetErr();
    EXPECT_EQ(KESTFSGetFullDirSize(""), 0u);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTFSGetFullDirSize(nullptr), 0u);
}

TEST(FSExtType, SuperBlockFixtures)
{
    // Builds the start of a device: the super block begins at byte 1024, with the magic at 56 and
    // the feature word at 96 within it. Bit 0x40 of that word decides for ext4, so 0x2C2 (0x200 +
    // 0x80 + 0x40 + 0x2) counts as ext4 and 0x2 does not.
    auto superBlock = [](uint16_t magic, uint32_t incompat) {
        std::string dev(4096, '\0');
        dev[1024 + 56] = char(magic & 0xFF); // little-endian on every host
        dev[1024 + 57] = char(magic >> 8);
        for (int i = 0; i < 4; ++i) dev[1024 + 96 + i] = char((incompat >> (8 * i)) & 0xFF);
        return dev;
    };
    struct Case {
        uint16_t magic;
        uint32_t incompat;
        int type;
    } cases[] = {
        {0xEF53, 0x2C2, FS_TYPE_EXT4}, // extents among other features
        {0xEF53, 0x40, FS_TYPE_EXT4},
        {0xEF53, 0x2, FS_TYPE_EXT3},
        {0xEF53, 0, FS_TYPE_EXT3},
        {0x53EF, 0x40, -1},            // byte-swapped magic
        {0, 0, -1},
    };
    for (const Case &c : cases) {
        harness::WriteFile("/dev/sdq", superBlock(c.magic, c.incompat));
        EXPECT_EQ(KESTFSGetExtType("/dev/sdq"), c.type) << std::hex << c.magic << " " << c.incompat;
    }
    // 1100 bytes end after 76 bytes of the super block, before the feature word at 1024 + 96 =
    // 1120. The short read must fail rather than be judged by what did arrive.
    harness::WriteFile("/dev/sdq", std::string(1100, '\0'));
    EXPECT_EQ(KESTFSGetExtType("/dev/sdq"), -1);
    EXPECT_TRUE(harness::SyslogContains("read failed, msg:"));
    EXPECT_EQ(KESTFSGetExtType("/dev/sdz"), -1);
    EXPECT_TRUE(harness::SyslogContains("open failed: [/dev/sdz], msg:No such file or directory"));
    EXPECT_EQ(KESTFSGetExtType(nullptr), -1);
    EXPECT_EQ(KESTFSGetExtTypeByVolPath("/volume9"), -1);
}

TEST(FSKestSignature, SectorOneTwentyEight)
{
    // The image holds sectors 0 to 128, all zero but for the signature at the given byte. Ten
    // bytes are copied: nine characters and the NUL.
    auto device = [](size_t at) {
        std::string dev(128 * 512 + 512, '\0');
        memcpy(&dev[at], "KeStRs2Fs", 10);
        return dev;
    };
    // 65588 is 128 * 512 + 52, so the signature starts 52 bytes into sector 128.
    harness::WriteFile("/dev/sdq", device(65588));
    EXPECT_EQ(FSKestSignatureCheck("sdq"), 1);
    EXPECT_EQ(FSKestSignatureCheck("/dev/sdq"), 1);
    harness::WriteFile("/dev/sdq", device(65589)); // one byte off
    EXPECT_EQ(FSKestSignatureCheck("sdq"), 0);
    std::string noNul = device(65588);
    noNul[65588 + 9] = 'X'; // the terminating NUL belongs to the signature
    harness::WriteFile("/dev/sdq", noNul);
    EXPECT_EQ(FSKestSignatureCheck("sdq"), 0);
    // The image ends exactly where sector 128 would begin. A failed read, like a NULL name, gives
    // 0, so callers cannot tell "no signature" from "could not look".
    harness::WriteFile("/dev/sdq", std::string(128 * 512, '\0')); // sector 128 missing
    EXPECT_EQ(FSKestSignatureCheck("sdq"), 0);
    EXPECT_EQ(FSKestSignatureCheck(nullptr), 0);
}
