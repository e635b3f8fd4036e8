// A kestlogset1 of the project's own, for the tests: "kestlogset1 <class>
// <level> <event id>" writes one event through KESTLogSet1, in a program that
// links the accounts library (so event user names may come from the user
// database). Every run is first recorded in /tmp/kestlogset1.runs; a chain of
// more than four nested runs stops there instead of running on.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/log.h"

namespace {

constexpr char kRuns[] = "/tmp/kestlogset1.runs";

int RunsSoFar()
{
    int fd = open(kRuns, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string line = std::to_string(getpid()) + "\n";
    ssize_t w = write(fd, line.data(), line.size());
    close(fd);
    if (w != ssize_t(line.size())) return -1;
    FILE *fp = std::fopen(kRuns, "re");
    if (fp == nullptr) return -1;
    int n = 0;
    for (int c; (c = std::fgetc(fp)) != EOF;) n += c == '\n';
    std::fclose(fp);
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = RunsSoFar();
    if (runs < 0 || runs > 4) return 3;
    if (argc != 4) return 2;
    const int logClass = std::strcmp(argv[1], "sys") == 0 ? 1 : 0;
    const int level = std::strcmp(argv[2], "err") == 0 ? 3 : std::strcmp(argv[2], "warn") == 0 ? 2 : 1;
    const unsigned int eventId = unsigned(std::strtoul(argv[3], nullptr, 16));
    return KESTLogSet1(logClass, level, eventId, nullptr, nullptr, nullptr, nullptr) == 0 ? 0 : 1;
}
