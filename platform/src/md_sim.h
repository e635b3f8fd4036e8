// The host simulation of md arrays (see kest/plat_md.h for its files).
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace kplat::md {

struct Sim {
    std::string path;                        // the array's device path
    std::map<std::string, std::string> keys; // the state file's lines
    uint64_t bytes = 0;                      // the device file's length
};

// The state file of a simulated array at path; false when path is not one.
bool LoadPath(const std::string &path, Sim *pSim);
// The simulated array behind fd; false when fd is not one. A descriptor of
// KPlatMdOpen answers from the state read at its open.
bool LoadFd(int fd, Sim *pSim);
// Keeps s as the state of the array open on fd, until Forget(fd).
void Remember(int fd, const Sim &s);
void Forget(int fd);
// 0 when op may go on; -1 with errno when the array is stopped (ENODEV,
// except for open) or the state file fails op.
int Check(const Sim &s, const char *op);
// A key's value as a number, or def.
long long Number(const Sim &s, const char *key, long long def);

}  // namespace kplat::md
