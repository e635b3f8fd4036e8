// A full file system under a folder that keeps what it held: its content is
// copied onto a small tmpfs mounted over it, and the rest of that tmpfs is
// filled, so every rewrite there fails for want of room while every read
// still finds its file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

namespace fullfs {

// Fills the file system of the folder to its last byte.
inline void FillUp(const std::string &dir)
{
    int fd = open((dir + "/.filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    char block[65536];
    std::memset(block, 'f', sizeof block);
    while (write(fd, block, sizeof block) > 0) {
    }
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
}

// The folder's content on a tmpfs of its own, then filled. True when done.
inline bool MakeFull(const std::string &dir)
{
    static int n = 0;
    const std::string copy = "/run/fullfs." + std::to_string(n++);
    if (std::system(("rm -rf " + copy + " && cp -a " + dir + " " + copy).c_str()) != 0)
        return false;
    harness::MountTmpfs("full", dir, 16384);
    if (std::system(("cp -a " + copy + "/. " + dir + "/").c_str()) != 0)
        return false;
    FillUp(dir);
    return true;
}

} // namespace fullfs
