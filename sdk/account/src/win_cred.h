// Credentials for the SMB suite's "net -A <file>": a root-only file holding
// "username = ", "password = " and, when given, "domain = " lines, so that no
// password appears on a command line, in the environment or in a log. It sits
// in a private folder of this process under /var/run, removed with the object
// (after the last net call ended); the folder a killed process left is removed
// by the next Create of any process.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "kestcore/tmp_dir.h"

namespace kwin {

class CredFile {
public:
    CredFile() = default;
    CredFile(const CredFile &) = delete;
    CredFile &operator=(const CredFile &) = delete;
    ~CredFile() { Remove(); }

    // Writes the file (0600, root's, fsynced); szDomain
    // may be NULL. 0, or ERR_BAD_PARAMETERS (NULL, CR or LF in a value),
    // ERR_OPEN_FAILED or ERR_WRITE_FAILED (nothing left behind).
    uint32_t Create(const char *szUser, const char *szPass, const char *szDomain = nullptr);
    // "" until Create succeeded.
    const char *Path() const { return path_.c_str(); }
    void Remove();

private:
    std::optional<kfile::PrivateTmpDir> dir_;
    std::string path_;
};

} // namespace kwin
