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

    // Makes "<szPrefix>.<pid>.XXXXXX" (mkdtemp: a new name, mode 0700), locked
    // (flock on the folder) for as long as this object lives, after removing
    // the folders of this prefix that are this user's, whose lock nobody
    // holds and whose pid no process here has (a rebuild killed half-way). A
    // pid says nothing of a maker in another pid namespace, the lock does.
    // Folders of other users are never opened. 0, or ERR_OPEN_FAILED with
    // errno kept.
    uint32_t Make(const char *szPrefix);
    // Only the removal Make does first: for a maker that makes its folder
    // seldom (a fallback) and whose killed run's folder must not wait for
    // the next such run.
    static void RemoveDead(const char *szPrefix);
    const std::string &Path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

} // namespace kfile
