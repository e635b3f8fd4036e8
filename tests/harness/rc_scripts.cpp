// Fake service scripts that also write one shared call log, so a test sees
// the order of calls across several scripts and tools.
#include <string>
#include <vector>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

namespace {

const char kRcDir[] = "/usr/kest/etc/rc.d/";

std::string RcLogPath()
{
    return std::string(detail::kStateDir) + "/rc_calls.log";
}

}  // namespace

std::string RcScriptPath(const std::string& name)
{
    if (name.empty() || name.find('\'') != std::string::npos)
        detail::Fail("bad service script name: " + name);
    return name[0] == '/' ? name : kRcDir + name;
}

void InstallRcScript(const std::string& name, const FakeAnswer& answer)
{
    std::string path = RcScriptPath(name);
    std::string label = path.rfind(kRcDir, 0) == 0 ? path.substr(sizeof kRcDir - 1) : path;
    detail::MakeDirs(detail::kStateDir);
    FakeAnswer withLog = answer;
    // One short write with O_APPEND: lines of concurrent calls never mix.
    withLog.script = "printf '%s\\n' \"$(printf '%s' '" + label + "'; for a in \"$@\"; do printf ' %s' \"$a\"; done)\" >> '" +
                     RcLogPath() + "'\n" + answer.script;
    InstallFake(path, withLog);
}

void InstallRcScript(const std::string& name, int exit_code)
{
    FakeAnswer answer;
    answer.exit_code = exit_code;
    InstallRcScript(name, answer);
}

std::vector<std::string> RcCalls()
{
    std::string text = ReadFile(RcLogPath());
    std::vector<std::string> calls;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        calls.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return calls;
}

}  // namespace harness
