// Small file helpers for the host simulation's control files.
#pragma once
#include <optional>
#include <string>

namespace kplat {
// The whole file at path (not followed when a link), or nothing when it cannot be read.
std::optional<std::string> ReadPath(const std::string &path);
// Writes text to path (created 0644, not through a link); extra: O_TRUNC or O_APPEND.
void WritePath(const std::string &path, const std::string &text, int extra);
// The whole control file, or nothing when it is absent.
std::optional<std::string> ReadControl(const char *name);
bool ControlExists(const char *name);
void WriteControl(const char *name, const std::string &text);
void AppendControl(const char *name, const std::string &line);
}

namespace kplat {
// A simulated appliance system call: KPLAT_DIR "/syscall<N>" names the errno to
// fail with (0 succeeds, absent ENOSYS); each call is logged to "syscall<N>.calls".
int SimulatedSyscall(int number, const std::string &args);
}
