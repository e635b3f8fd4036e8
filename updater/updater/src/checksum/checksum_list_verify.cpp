#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "kestcore/proc_run.h"
#include "kest/updt_cksum.h"
#include "updt_cksum_internal.h"
#include "updt_internal.h"

using updt_cksum::NextWord;

namespace {

// What a listed file's checksum command prints is at most one short line.
constexpr size_t kOutputMax = 512;
// Lines are read with a 512-byte buffer: 511 characters and the end.
constexpr size_t kLineMax = 511;

// A decimal field cut to 32 bits, as the trailer sums are.
uint32_t Cut32(std::string_view text)
{
    return uint32_t(strtoll(std::string(text).c_str(), nullptr, 10));
}

bool IsDecimal(std::string_view text)
{
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The path field names a file inside the directory: relative, no "..".
bool InsideDir(std::string_view path)
{
    if (path.empty() || path[0] == '/')
        return false;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return true;
}

struct Sums {
    uint32_t size = 0, offset = 0, sample = 0;
};

// "#", optional blanks, "Kestcksum" and the three sums of the data lines.
bool TrailerMatches(std::string_view line, const Sums &sums)
{
    line.remove_prefix(1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.substr(0, 9) != "Kestcksum")
        return false;
    line.remove_prefix(9);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t')
        return false;
    const uint32_t want[3] = {sums.size, sums.offset, sums.sample};
    for (uint32_t value : want) {
        std::string_view word = NextWord(line, kLineMax);
        if (!IsDecimal(word) || Cut32(word) != value)
            return false;
    }
    return NextWord(line, kLineMax).empty();
}

// What the checksum command says of a file: "0 0" for devices and FIFOs and
// "0 <size>" for links without running it; else its first output.
int ChecksumOutput(const std::string &path, const struct stat &st, std::string *pOut)
{
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        *pOut = "0 0\n";
        return CKSUM_OK;
    }
    if (S_ISLNK(st.st_mode)) {
        *pOut = "0 " + std::to_string((long long)st.st_size) + "\n";
        return CKSUM_OK;
    }
    kproc::RunSpec job;
    job.szProg = CKSUM_PROGRAM;
    job.argv = {"cksum", "-o", "3", path};
    job.cbMax = kOutputMax;
    kproc::RunResult r = kproc::RunCapture(job);
    if (r.status != 0)
        return CKSUM_ERR_COMMAND;
    *pOut = r.out;
    return CKSUM_OK;
}

// One data line against its file; adds its fields to the sums. *pPath is the
// line's path field.
int CheckDataLine(const char *szDir, std::string_view line, Sums *pSums, std::string_view *pPath)
{
    std::string_view crc = NextWord(line, 15);
    std::string_view size = NextWord(line, 15);
    std::string_view path = NextWord(line, 255);
    std::string_view offset = NextWord(line, 15);
    std::string_view sample = NextWord(line, 15);
    *pPath = path;
    if (sample.empty())
        return CKSUM_ERR_MISMATCH;
    // The list comes with the update: it names files of this directory only.
    if (!InsideDir(path))
        return CKSUM_ERR_MISMATCH;
    const std::string full = std::string(szDir) + "/" + std::string(path);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0)
        return CKSUM_ERR_STAT;
    std::string output;
    if (int code = ChecksumOutput(full, st, &output))
        return code;
    int64_t position = strtoll(std::string(offset).c_str(), nullptr, 10);
    uint32_t got = 0;
    int64_t gotSize = 0;
    if (int code = ChecksumFileSample(full.c_str(), &position, &got, &gotSize))
        return code;
    if (strtoll(std::string(sample).c_str(), nullptr, 10) != int64_t(got) ||
        strtoll(std::string(size).c_str(), nullptr, 10) != gotSize)
        return CKSUM_ERR_MISMATCH;
    if (int code = ChecksumOutputMatch(output.c_str(), std::string(crc).c_str(), std::string(size).c_str()))
        return code;
    pSums->size += Cut32(size);
    pSums->offset += Cut32(offset);
    pSums->sample += Cut32(sample);
    return CKSUM_OK;
}

struct File {
    FILE *fp;
    ~File()
    {
        if (fp != nullptr)
            fclose(fp);
    }
};

}  // namespace

int updt_cksum::ListVerify(const char *szDir, bool fStrict, std::string *pFailed)
{
    if (pFailed != nullptr)
        pFailed->clear();
    if (szDir == nullptr)
        return CKSUM_ERR_OPEN;
    const std::string listPath = std::string(szDir) + "/" + CKSUM_LIST_NAME;
    // A longer path was cut to another file; never read one.
    if (listPath.size() > 255)
        return CKSUM_ERR_OPEN;
    // A FIFO would be read without end, a link could name another list.
    const int fd = UPDTOpenRegular(listPath.c_str());
    File list{fd >= 0 ? fdopen(fd, "r") : nullptr};
    if (list.fp == nullptr) {
        if (fd >= 0)
            close(fd);
        return CKSUM_ERR_OPEN;
    }
    Sums sums;
    int seen = 0;
    bool trailer = false;
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    int code = CKSUM_OK;
    while (code == CKSUM_OK && (n = getline(&buf, &cap, list.fp)) > 0) {
        std::string_view line(buf, size_t(n));
        if (line.back() == '\n')
            line.remove_suffix(1);
        if (line.size() > kLineMax || memchr(line.data(), '\0', line.size()) != nullptr) {
            code = CKSUM_ERR_MISMATCH;
        } else if (line.empty()) {
            code = CKSUM_ERR_MISMATCH;
        } else if (line[0] == '#') {
            if (TrailerMatches(line, sums))
                trailer = true;
            else
                code = CKSUM_ERR_MISMATCH;
            break;
        } else {
            std::string_view path;
            if ((code = CheckDataLine(szDir, line, &sums, &path)) == CKSUM_OK)
                ++seen;
            else if (pFailed != nullptr)
                pFailed->assign(path);
        }
    }
    free(buf);
    if (code != CKSUM_OK)
        return code;
    if ((fStrict && !trailer) || seen == 0)
        return CKSUM_ERR_MISMATCH;
    return CKSUM_OK;
}

int KESTChecksumListVerify(const char *szDir, int blStrict)
{
    return updt_cksum::ListVerify(szDir, blStrict != 0, nullptr);
}
