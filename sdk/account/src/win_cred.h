// Credentials for the SMB suite's "net -A <file>": a root-only file in /var/run
// holding "username = ", "password = " and, when given, "domain = " lines, so
// that no password appears on a command line, in the environment or in a log.
// The file is removed when the object goes (after the last net call ended).
#pragma once
#include <cstdint>
#include <string>

namespace kwin {

class CredFile {
public:
    CredFile() = default;
    CredFile(const CredFile &) = delete;
    CredFile &operator=(const CredFile &) = delete;
    ~CredFile() { Remove(); }

    // Writes the file (mkstemp in /var/run, 0600, root's, fsynced); szDomain
    // may be NULL. 0, or ERR_BAD_PARAMETERS (NULL, CR or LF in a value),
    // ERR_OPEN_FAILED or ERR_WRITE_FAILED (nothing left behind).
    uint32_t Create(const char *szUser, const char *szPass, const char *szDomain = nullptr);
    // "" until Create succeeded.
    const char *Path() const { return path_.c_str(); }
    void Remove();

private:
    std::string path_;
};

} // namespace kwin
