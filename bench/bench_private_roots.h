// Benchmarks of the account databases run outside the test sandbox on fixed
// paths: the run first moves into a private mount namespace with a fresh tmpfs
// on /tmp and overlays on /etc and /usr whose upper layers are in that tmpfs
// (needs root), so nothing of the machine is touched.
#pragma once
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace benchroots {

inline bool Overlay(const char *dir, const std::string &tag)
{
    std::string up = "/tmp/.ovl/" + tag + "up", work = "/tmp/.ovl/" + tag + "work";
    if (mkdir(up.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0) return false;
    std::string opts = std::string("lowerdir=") + dir + ",upperdir=" + up + ",workdir=" + work;
    return mount("overlay", dir, "overlay", 0, opts.c_str()) == 0;
}

inline bool PrivateRoots(const char *who)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=512m,mode=1777") != 0 || mkdir("/tmp/.ovl", 0700) != 0 ||
        !Overlay("/etc", "etc") || !Overlay("/usr", "usr")) {
        std::fprintf(stderr, "%s: private /tmp, /etc and /usr: %s (run as root)\n", who, std::strerror(errno));
        return false;
    }
    return (mkdir("/usr/kest", 0755) == 0 || errno == EEXIST) && (mkdir("/usr/kest/etc", 0755) == 0 || errno == EEXIST) &&
           (mkdir("/usr/kest/etc/private", 0700) == 0 || errno == EEXIST);
}

} // namespace benchroots
