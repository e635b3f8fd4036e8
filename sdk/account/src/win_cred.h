// Credentials for the SMB suite's "net -A <file>": a root-only file holding
// "username = ", "password = " and, when given, "domain = " lines, so that no
// password appears on a command line, in the environment or in a log. It sits
// in a private folder of this process under /var/run, removed with the object
// (after the last net call ended); the folder a killed process left is removed
// by the next Create of any process.
//
// net's file reader drops the blanks and tabs a value begins with: such a
// password goes to net on its stdin instead (PASSWD_FD=0, the file then
// without a password line), which keeps it exactly. Every run of net with
// the file takes Feed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kestcore/proc_run.h"
#include "kestcore/tmp_dir.h"

namespace kwin {

class CredFile {
public:
    CredFile() = default;
    CredFile(const CredFile &) = delete;
    CredFile &operator=(const CredFile &) = delete;
    ~CredFile() { Remove(); }

    // Writes the file (0600, root's, fsynced); szDomain
    // may be NULL. 0, or ERR_BAD_PARAMETERS (NULL, CR or LF in a value, a
    // password beginning with a blank or tab and longer than net reads from
    // its stdin: 127 bytes), ERR_OPEN_FAILED or ERR_WRITE_FAILED (nothing
    // left behind).
    uint32_t Create(const char *szUser, const char *szPass, const char *szDomain = nullptr);
    // "" until Create succeeded.
    const char *Path() const { return path_.c_str(); }
    // Sets a run of net that reads the file: the password on its stdin when
    // the file cannot hold it.
    void Feed(kproc::RunSpec *pJob) const;
    void Remove();

private:
    std::optional<kfile::PrivateTmpDir> dir_;
    std::string path_;
    std::string feed_;  // the password and a newline, for stdin ("": in the file)
};

} // namespace kwin
