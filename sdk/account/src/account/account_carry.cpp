#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"

bool kacct::CarriedLines::Read(const char *szPath)
{
    // O_NONBLOCK: a FIFO at the name must not hold the dump.
    const int fd = open(szPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        KLIB_ERR(ERR_OPEN_FAILED);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
        text_.resize(size_t(st.st_size));
        size_t got = 0;
        for (;;) {
            if (got == text_.size()) text_.resize(got + 4096);
            const ssize_t n = read(fd, text_.data() + got, text_.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += size_t(n);
        }
        text_.resize(got);
    }
    close(fd);
    if (!ok) {
        KLIB_ERR(ERR_READ_FAILED);
        return false;
    }
    std::string_view rest(text_);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        lines_.push_back({rest.substr(0, nl)});
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return true;
}

void kacct::CarriedLines::Place(const std::function<bool(size_t)> &written)
{
    last_ = 0;
    // Each key's first entry line stands for the key; the last one is the entry.
    KeyIndex byKey;
    byKey.Build(keys_.size(), [this](size_t i) { return std::string_view(keys_[i]); });
    std::vector<size_t> first(keys_.size()), last(keys_.size()), group(keys_.size(), 0);
    for (size_t i = 0; i < keys_.size(); ++i) {
        first[i] = size_t(byKey.Find(keys_[i], [this](size_t j) { return std::string_view(keys_[j]); }));
        last[first[i]] = i;
    }
    groupKeys_.assign(1, std::string_view());
    for (size_t i = 0; i < keys_.size(); ++i)
        if (first[i] == i && written(i)) {
            group[i] = groupKeys_.size();
            groupKeys_.push_back(keys_[i]);
        }
    index_.Build(groupKeys_.size(), [this](size_t g) { return groupKeys_[g]; });
    for (auto &v : lines2_) v.assign(groupKeys_.size(), {});
    for (auto &v : put_) v.assign(groupKeys_.size(), false);
    size_t anchor = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line &l = lines_[i];
        if (l.kind == kDrop) continue;
        if (l.kind == kOther) {
            lines2_[0][anchor].push_back(i);
            continue;
        }
        const size_t f = first[l.key], g = group[f];
        if (last[f] == l.key) {
            if (g != 0) anchor = g;  // the entry: the dump writes it here
            continue;                // else: an entry the database no longer has
        }
        if (g != 0)
            lines2_[1][g].push_back(i);
        else
            lines2_[0][anchor].push_back(i);
    }
}

size_t kacct::CarriedLines::Group(std::string_view key)
{
    if (last_ != 0 && groupKeys_[last_] == key) return last_;
    if (last_ + 1 < groupKeys_.size() && groupKeys_[last_ + 1] == key) return ++last_;
    const long g = index_.Find(key, [this](size_t j) { return groupKeys_[j]; });
    if (g <= 0) return std::string_view::npos;
    last_ = size_t(g);
    return last_;
}

bool kacct::CarriedLines::Put(FILE *fp, size_t group, bool fBefore)
{
    if (group >= put_[fBefore].size() || put_[fBefore][group]) return true;
    put_[fBefore][group] = true;
    for (size_t i : lines2_[fBefore][group]) {
        const std::string_view t = lines_[i].text;
        if (std::fwrite(t.data(), 1, t.size(), fp) != t.size() || std::fputc('\n', fp) == EOF) {
            KLIB_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
            return false;
        }
    }
    return true;
}

bool kacct::CarriedLines::PutRest(FILE *fp)
{
    for (size_t g = 0; g < groupKeys_.size(); ++g)
        if (!Put(fp, g, true) || !Put(fp, g, false)) return false;
    return true;
}
