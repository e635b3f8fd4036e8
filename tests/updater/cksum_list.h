// Builds checksum-list lines the way the update's list carries them, from what
// the fake "cksum -o 3" (flashtest::InstallCksum) prints.
#pragma once

#include <cstdio>
#include <string>

#include "harness.h"

namespace cksumtest {

// What the checksum command prints for a file: "<crc> <size>".
inline std::string CksumWords(const std::string &path)
{
    std::string out;
    FILE *fp = popen(("/usr/bin/cksum -o 3 '" + path + "'").c_str(), "r");
    char crc[32] = "", size[32] = "";
    if (fp != nullptr && fscanf(fp, "%31s %31s", crc, size) == 2)
        out = std::string(crc) + " " + size;
    if (fp != nullptr)
        pclose(fp);
    return out;
}

// A list line for the regular file dir/name, sampled at `position`, where at
// least 4 bytes (or the whole file) follow.
inline std::string ListLine(const std::string &dir, const std::string &name, long long position = 0)
{
    const std::string bytes = harness::ReadFile(dir + "/" + name);
    unsigned sum = 0;
    for (size_t i = 0; i < 4 && position + i < bytes.size(); ++i)
        sum += static_cast<unsigned char>(bytes[position + i]);
    return CksumWords(dir + "/" + name) + " " + name + " " + std::to_string(position + bytes.size()) + " " +
           std::to_string(sum) + "\n";
}

}  // namespace cksumtest
