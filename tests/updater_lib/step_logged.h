// Whether a step wrote a log line: "updater_lib.c:<line> " and the text.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace steptwice {

// From the from-th line of the log on; a text ending in '*' matches any rest.
inline bool StepLogged(const std::string &text, size_t from = 0)
{
    std::vector<std::string> lines = harness::SyslogLines();
    for (size_t n = from; n < lines.size(); ++n) {
        const std::string &line = lines[n];
        const std::string head = "updater_lib.c:";
        if (line.rfind(head, 0) != 0)
            continue;
        size_t i = head.size();
        while (i < line.size() && std::isdigit((unsigned char)line[i]))
            ++i;
        if (i == head.size() || i == line.size() || line[i] != ' ')
            continue;
        std::string_view rest = std::string_view(line).substr(i + 1);
        if (rest == text || (!text.empty() && text.back() == '*' && rest.rfind(text.substr(0, text.size() - 1), 0) == 0))
            return true;
    }
    return false;
}

}  // namespace steptwice
