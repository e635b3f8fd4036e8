// A folder of its own under /tmp for a process that builds files there and
// renames them into place (the record-store rebuilds): /tmp is everybody's,
// and a file planted or linked at a fixed name would be filled, renamed into
// place and read as ours, or would stop the build.
#pragma once
#include <cstdint>
#include <string>

namespace kfile {

class PrivateTmpDir {
public:
    PrivateTmpDir() = default;
    PrivateTmpDir(const PrivateTmpDir &) = delete;
    PrivateTmpDir &operator=(const PrivateTmpDir &) = delete;
    // Removes the folder and every file left in it.
    ~PrivateTmpDir();

    // Makes "<szPrefix>.<pid>.XXXXXX" (mkdtemp: a new name, mode 0700), after
    // removing the folders of this prefix that processes now gone left (a
    // rebuild killed half-way; the pid in the name tells). 0, or
    // ERR_OPEN_FAILED with errno kept.
    uint32_t Make(const char *szPrefix);
    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

} // namespace kfile
