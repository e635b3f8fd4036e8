// Real file systems on loop devices. Loop devices are host-wide: each is attached
// with autoclear, so it is freed when its mount dies with the sandbox's mount
// namespace, and parallel test processes racing for the same free device retry.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

using detail::Fail;

namespace {

// Owns one descriptor and closes it on leaving the scope, also when Fail throws. A negative value
// is accepted, so callers can wrap open() directly and test afterwards; copying is barred because
// both copies would close the same number.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Accepts a hit only as a whole name, between a tab and the line's end: a search for "fat" finds
// it inside "vfat", sees the v before it and goes on.
bool KernelHas(const std::string& fstype)
{
    std::string table = ReadFile("/proc/filesystems");
    size_t pos = 0;
    while ((pos = table.find(fstype, pos)) != std::string::npos) {
        bool starts = pos > 0 && table[pos - 1] == '\t';
        bool ends = pos + fstype.size() == table.size() || table[pos + fstype.size()] == '\n';
        if (starts && ends)
            return true;
        pos += fstype.size();
    }
    return false;
}

// Fills the image by running mkfs in a child and waits for it. Types other than vfat go to
// mkfs.ext4, where -t picks ext2, ext3 or ext4. The program runs from a descriptor in
// detail::g_mkfs, not from a path, so its name serves just as argv[0] and in messages.
void Format(const std::string& fstype, const std::string& image)
{
    bool ext = fstype != "vfat";
    int tool = ext ? detail::g_mkfs.ext4 : detail::g_mkfs.vfat;
    std::string program = ext ? "mkfs.ext4" : "mkfs.vfat";
    if (tool < 0)
        Fail(program + " is not installed");
    std::string log = image + ".mkfs.log";
    std::vector<std::string> args = {program};
    // -F makes mkfs go ahead although the target is a regular file and not a block device.
    if (ext)
        args.insert(args.end(), {"-q", "-F", "-t", fstype});
    args.push_back(image);
    // These pointers lead into the strings of args, which must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        Fail("fork for " + program, errno);
    if (pid == 0) {
        // The output goes to a file so that the parent can quote it if mkfs fails.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        fexecve(tool, argv.data(), environ);
        // _exit, not exit: the child must not run the test process's exit handlers or flush its
        // copied buffers. The 127 then counts as a failure below.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            Fail("wait for " + program, errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(program + " failed: " + ReadFile(log));
}

// Attaches the image to a free loop device; returns its open descriptor and path.
int Attach(int image_fd, const std::string& image, std::string& device)
{
    Fd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.fd < 0)
        Fail("open /dev/loop-control", errno);
    // At most 200 tries with 1 ms between them, so a host without a usable device fails after some
    // 0.2 s of sleeping.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // This names a free device but does not reserve it; another process can configure it
        // before the ioctl below does.
        int n = ioctl(control.fd, LOOP_CTL_GET_FREE);
        if (n < 0)
            Fail("LOOP_CTL_GET_FREE", errno);
        // Set anew on each try, so on return it names the device that was attached. The node's
        // minor is n shifted by part_shift: with a shift of 4, loop3 has minor 48.
        device = "/dev/loop" + std::to_string(n);
        // A device the kernel made after the sandbox was built has no node yet.
        dev_t rdev = makedev(detail::g_loop.major, unsigned(n) << detail::g_loop.part_shift);
        if (mknod(device.c_str(), S_IFBLK | 0660, rdev) != 0 && errno != EEXIST)
            Fail("mknod " + device, errno);
        int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // The device may be vanishing or in use just now, so ask for a free one again.
            if (errno == ENXIO || errno == ENOENT || errno == EBUSY) {
                usleep(1000);
                continue;
            }
            Fail("open " + device, errno);
        }
        loop_config config{};
        config.fd = unsigned(image_fd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // The copy stops one byte short of the field, and the zeroed config supplies the closing
        // NUL.
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        // The caller owns the returned descriptor and must keep it until something else, such as a
        // mount, holds the device: with autoclear the last close detaches it.
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0)
            return fd;
        int err = errno;
        if (err == EINVAL || err == ENOTTY) {
            // Kernels before LOOP_CONFIGURE.
            if (ioctl(fd, LOOP_SET_FD, image_fd) == 0) {
                if (ioctl(fd, LOOP_SET_STATUS64, &config.info) == 0)
                    return fd;
                // Saved first, since the two calls that follow may overwrite errno.
                err = errno;
                // Autoclear was not set, so closing alone would leave the device attached on the
                // host.
                ioctl(fd, LOOP_CLR_FD, 0);
                close(fd);
                Fail("LOOP_SET_STATUS64 on " + device, err);
            }
            // From here the error is that of LOOP_SET_FD, so a device lost to another process is
            // retried on this path too.
            err = errno;
        }
        close(fd);
        if (err != EBUSY)
            Fail("attach " + image + " to " + device, err);
        // Another test process took this device first.
        usleep(1000);
    }
    Fail("no free loop device for " + image);
}

}  // namespace

// Creates a sparse image, formats it, attaches it and mounts it, in that order. The arguments are
// checked first, so a wrong type or size leaves nothing behind.
void MakeVolume(const std::string& mount_point, const std::string& fstype, unsigned megabytes)
{
    if (fstype != "ext4" && fstype != "ext3" && fstype != "ext2" && fstype != "vfat")
        Fail("MakeVolume knows ext2, ext3, ext4 and vfat, not " + fstype);
    if (megabytes == 0)
        Fail("MakeVolume needs a size");
    if (!KernelHas(fstype))
        Fail("this kernel cannot mount " + fstype + " (not in /proc/filesystems)");
    static unsigned count = 0;
    // Named for the run as the host sees it (every test is process 2 inside),
    // then for the process within it.
    const char* run = getenv(detail::kRunVariable);
    std::string image = std::string(detail::kStateDir) + "/img/" + (run ? std::string(run) + "-" : "") +
                        std::to_string(getpid()) + "-" + std::to_string(count++) + "." + fstype;
    {
        Fd fd(open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.fd < 0)
            Fail("create " + image, errno);
        // Sets the length without writing data: 16 megabytes give 16 << 20 = 16777216 bytes, and
        // blocks are taken up as they are written.
        if (ftruncate(fd.fd, off_t(megabytes) << 20) != 0)
            Fail("size " + image, errno);
    }
    Format(fstype, image);

    Fd image_fd(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (image_fd.fd < 0)
        Fail("open " + image, errno);
    std::string device;
    // Must stay open until mount() has succeeded. If the mount fails, its closing lets autoclear
    // free the device.
    Fd loop(Attach(image_fd.fd, image, device));
    detail::MakeDirs(mount_point);
    if (mount(device.c_str(), mount_point.c_str(), fstype.c_str(), 0, nullptr) != 0)
        Fail("mount " + device + " (" + fstype + ") on " + mount_point, errno);
    // The mount now holds the device; closing ours leaves autoclear to the unmount.
}

void MountTmpfs(const std::string& source, const std::string& mount_point, unsigned kilobytes,
                bool read_only)
{
    // tmpfs takes size=0 as no limit and rounds other sizes up to whole pages, so 6k would quietly
    // become 8k.
    if (kilobytes == 0 || kilobytes % 4 != 0)
        Fail("MountTmpfs needs a size in whole 4 KiB pages");
    detail::MakeDirs(mount_point);
    std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    if (mount(source.c_str(), mount_point.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) != 0)
        Fail("mount tmpfs " + source + " on " + mount_point, errno);
}

// Attaches an image to a loop device and makes a second node for it at the given path; the return
// value is the loop device's own path. An empty fstype leaves the device unformatted, reading as
// zeros.
std::string MakeBlockDevice(const std::string& node, const std::string& fstype, unsigned megabytes,
                            const std::string& seed_dir)
{
    if (fstype != "ext2" && fstype != "ext4" && fstype != "vfat" && !fstype.empty())
        Fail("MakeBlockDevice knows ext2, ext4, vfat and blank, not " + fstype);
    if (!fstype.empty() && !KernelHas(fstype))
        Fail("this kernel cannot mount " + fstype + " (not in /proc/filesystems)");
    static unsigned count = 0;
    std::string image = std::string(detail::kStateDir) + "/img/" + std::to_string(getpid()) + "-dev" +
                        std::to_string(count++) + (fstype.empty() ? ".blank" : "." + fstype);
    {
        Fd fd(open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.fd < 0)
            Fail("create " + image, errno);
        if (ftruncate(fd.fd, off_t(megabytes) << 20) != 0)
            Fail("size " + image, errno);
    }
    if (!fstype.empty())
        Format(fstype, image);
    Fd image_fd(open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (image_fd.fd < 0)
        Fail("open " + image, errno);
    std::string device;
    // Never closed: the device stays attached until the test process ends.
    int loop = Attach(image_fd.fd, image, device);
    (void)loop;
    // The device is mounted beside its image just for the copy. The descriptor kept open above is
    // what holds it attached through the unmount, despite autoclear.
    if (!seed_dir.empty()) {
        if (fstype.empty())
            Fail("a blank device cannot be seeded");
        std::string mnt = image + ".seed";
        detail::MakeDirs(mnt);
        if (mount(device.c_str(), mnt.c_str(), fstype.c_str(), 0, nullptr) != 0)
            Fail("mount " + device + " to seed it", errno);
        // The "/." copies what is in the folder, hidden files included, and not the folder itself.
        // Both paths stand in single quotes and so must not contain one.
        std::string copy = "cp -R '" + seed_dir + "'/. '" + mnt + "'/";
        int rc = system(copy.c_str());
        // Unmounts before looking at the copy's result, so a failed copy does not leave the mount
        // behind.
        if (umount2(mnt.c_str(), 0) != 0)
            Fail("unmount the seeded " + device, errno);
        if (rc != 0)
            Fail("seed " + device + " from " + seed_dir);
    }
    struct stat st;
    if (stat(device.c_str(), &st) != 0)
        Fail("stat " + device, errno);
    detail::MakeDirs(detail::DirName(node));
    if (unlink(node.c_str()) != 0 && errno != ENOENT)
        Fail("remove " + node, errno);
    // The same device number makes both nodes lead to the same device.
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) != 0)
        Fail("mknod " + node, errno);
    return device;
}

}  // namespace harness
