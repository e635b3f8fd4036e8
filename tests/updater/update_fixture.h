// An update package built at test time with the real tar and xz: a VERSION,
// the system archive hda1.tgz (an xz stream of a tar) and a packages folder;
// and the installed system's version files.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/updt_context.h"

namespace updtest {

inline const char *kUpdateDir = "/volume1/upd@te";
inline const char *kTreeTar = "/tmp/fixture/hda1.tar";

inline void Run(const std::string &command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("fixture command failed: " + command);
}

// key="value" lines, in the order given.
inline void WriteVersionFile(const std::string &path, const std::map<std::string, std::string> &keys)
{
    std::string text;
    for (const auto &[key, value] : keys)
        text += key + "=\"" + value + "\"\n";
    harness::WriteFile(path, text);
}

// An update's VERSION with the fields given over a valid 4.1 build 2000.
inline void WritePatchVersion(const std::string &dir, std::map<std::string, std::string> keys = {})
{
    std::map<std::string, std::string> all = {
        {"unique", "kest_x86_ds410"}, {"majorversion", "4"},  {"minorversion", "1"},
        {"buildphase", "3"},          {"buildnumber", "2000"}, {"extractsize", "4096"},
        {"packageextractsize", "64"},
    };
    for (const auto &[key, value] : keys) {
        if (value == "<absent>")
            all.erase(key);
        else
            all[key] = value;
    }
    WriteVersionFile(dir + "/VERSION", all);
}

// An installed system under root: 4.0 build 1000 of the same model.
inline void WriteSystemVersion(const std::string &root, std::map<std::string, std::string> keys = {})
{
    std::map<std::string, std::string> info = {{"unique", "kest_x86_ds410"}};
    std::map<std::string, std::string> version = {
        {"majorversion", "4"}, {"minorversion", "0"}, {"buildphase", "2"}, {"buildnumber", "1000"}};
    for (const auto &[key, value] : keys) {
        auto &target = key == "unique" ? info : version;
        if (value == "<absent>")
            target.erase(key);
        else
            target[key] = value;
    }
    WriteVersionFile(root + "/etc.defaults/kestinfo.conf", info);
    WriteVersionFile(root + "/etc.defaults/VERSION", version);
}

enum class Archive { kFull, kHalf, kNoModule, kNoLvm };

// hda1.tgz in dir: a tar of sbin/lvm, usr/kest/bin/spacetool,
// lib/modules/dm-mod.ko and a 2 MiB random file, xz-compressed (at the fastest
// preset: random bytes do not compress, and the default spends a second of
// every installer test on them). The tar stays at kTreeTar. Returns the extractsize in KB (the tar's size, rounded up).
inline long long BuildArchive(const std::string &dir, Archive variant = Archive::kFull)
{
    const std::string tree = "/tmp/fixture/tree";
    Run("rm -rf /tmp/fixture && mkdir -p " + tree + "/sbin " + tree + "/lib/modules");
    if (variant != Archive::kNoLvm)
        harness::WriteFile(tree + "/sbin/lvm", "#!/bin/sh\necho lvm\n", 0755);
    harness::WriteFile(tree + "/usr/kest/bin/spacetool", "#!/bin/sh\necho spacetool\n", 0755);
    if (variant != Archive::kNoModule)
        harness::WriteFile(tree + "/lib/modules/dm-mod.ko", "module bytes");
    std::mt19937 gen(42);
    std::string noise(2 << 20, '\0');
    for (char &c : noise)
        c = char(gen());
    harness::WriteFile(tree + "/usr/kest/random.bin", noise);
    Run("tar -C " + tree + " -cf " + kTreeTar + " sbin usr lib");
    Run("mkdir -p '" + dir + "' && xz -z -0 -c " + kTreeTar + " > '" + dir + "/hda1.tgz'");
    if (variant == Archive::kHalf) {
        struct stat st;
        stat((dir + "/hda1.tgz").c_str(), &st);
        Run("truncate -s " + std::to_string(st.st_size / 2) + " '" + dir + "/hda1.tgz'");
    }
    struct stat st;
    stat(kTreeTar, &st);
    return (static_cast<long long>(st.st_size) + 1023) / 1024;
}

// The context of a run: update directory on the volume, volume /volume1.
inline void UseUpdateDir(const char *szDir = kUpdateDir, const char *szVolume = "/volume1")
{
    UPDTContextReset();
    std::snprintf(gUpdt.szUpdateDir, sizeof gUpdt.szUpdateDir, "%s", szDir);
    std::snprintf(gUpdt.szVolume, sizeof gUpdt.szVolume, "%s", szVolume);
}

// Runs body in a child process with a mount namespace of its own, so that
// what it mounts goes with it: the child's exit status (body's result), or -1
// when it did not exit normally.
template <typename F>
int InChild(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace updtest
