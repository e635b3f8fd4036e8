/*
 * Carries lines of an existing account file over into a newly dumped one, each behind the entry it
 * followed. Read splits the file; Place, once the lines have kinds and keys, sorts them into
 * groups, with group 0 for what stands before the first entry; Group finds an entry's group, and
 * Put and PutRest write the lines. GoneNames records removed names in the name tree, so that Place
 * can drop their lines. Lines are views into text_ and group keys views into keys_, so neither may
 * change while they are in use.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // Anything but a regular file gives no lines and no error, as a missing file does.
    if (ok && S_ISREG(st.st_mode)) {
        text_.resize(size_t(st.st_size));
        size_t got = 0;
        for (;;) {
            // The stat size is only a first guess: a 100-byte file fills the buffer, which grows
            // to 4196, and the next read returns 0 and ends the loop.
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
        lines_.push_back({rest.substr(0, nl), kOther, 0, {}});
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return true;
}

void kacct::CarriedLines::Place(const char *szPath, const std::function<int(size_t, std::string_view *)> &entry,
                                const GoneNames &gone)
{
    last_ = 0;
    // Each key's first line stands for the key: the entry is asked once per key.
    KeyIndex byKey;
    byKey.Build(keys_.size(), [this](size_t i) { return std::string_view(keys_[i]); });
    constexpr size_t kNone = size_t(-1);
    std::vector<size_t> first(keys_.size()), group(keys_.size(), kNone);
    std::vector<std::string> entryName(keys_.size());  // entry() may hand a view of its own buffer
    // Negative means no entry, 0 an entry to leave out, above 0 one to write at its line; only
    // exactly 1 also gets a group when it has no line.
    std::vector<signed char> held(keys_.size(), -1);  // entry()'s answer
    for (size_t i = 0; i < keys_.size(); ++i) {
        first[i] = size_t(byKey.Find(keys_[i], [this](size_t j) { return std::string_view(keys_[j]); }));
        if (first[i] != i) continue;
        std::string_view name;
        held[i] = (signed char)entry(i, &name);
        if (held[i] >= 0) entryName[i] = name;
    }
    groupKeys_.assign(1, std::string_view());
    after_.assign(1, {});
    // The group that carried lines join. With lines x, bob, y, amy, where bob and amy are entries
    // to write, group 0 gets x, bob's group 1 gets y, and amy's group 2 stays empty.
    size_t anchor = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line &l = lines_[i];
        if (l.kind == kDrop) continue;
        if (l.kind == kEntry) {
            const size_t f = first[l.key];
            // An equal key is not enough: a line whose name is spelled differently from the
            // entry's is not that entry, and is carried unless its exact name was removed.
            if (held[f] >= 0 && l.name == entryName[f]) {
                if (held[f] == 0) continue;  // an entry the dump leaves out
                if (group[f] == kNone) {
                    // The entry: the dump writes it here.
                    group[f] = groupKeys_.size();
                    groupKeys_.push_back(keys_[f]);
                    after_.emplace_back();
                    anchor = group[f];
                } else {
                    syslog(LOG_ERR, "%s:%d %s: another line of [%.*s] dropped, its account is written once", KLIB_SRC,
                           __LINE__, szPath, int(l.name.size()), l.name.data());
                }
                continue;
            }
            if (gone.Name(l.name)) continue;  // removed through the library
            // The key counts only while no entry holds it; once an account has it again, the line
            // is not taken for the removed one's.
            if (held[f] < 0 && gone.Key(keys_[f])) {
                syslog(LOG_ERR, "%s:%d %s: line of [%.*s] dropped with the removed account of its name", KLIB_SRC,
                       __LINE__, szPath, int(l.name.size()), l.name.data());
                continue;
            }
        }
        after_[anchor].push_back(i);
    }
    // An entry of this file whose name has no line here is written where its
    // order puts it: it has a group of its own.
    for (size_t i = 0; i < keys_.size(); ++i)
        if (first[i] == i && held[i] == 1 && group[i] == kNone) {
            group[i] = groupKeys_.size();
            groupKeys_.push_back(keys_[i]);
            after_.emplace_back();
        }
    index_.Build(groupKeys_.size(), [this](size_t g) { return groupKeys_[g]; });
    put_.assign(groupKeys_.size(), false);
}

size_t kacct::CarriedLines::Group(std::string_view key)
{
    // Requests that repeat a key or follow group order are answered from last_ without the index.
    // The test for 0 keeps an empty key from matching the leading group.
    if (last_ != 0 && groupKeys_[last_] == key) return last_;
    if (last_ + 1 < groupKeys_.size() && groupKeys_[last_ + 1] == key) return ++last_;
    const long g = index_.Find(key, [this](size_t j) { return groupKeys_[j]; });
    // Group 0 belongs to no entry, so an index hit on it counts as not found.
    if (g <= 0) return std::string_view::npos;
    last_ = size_t(g);
    return last_;
}

bool kacct::CarriedLines::Put(FILE *fp, size_t group)
{
    // The npos that Group returns for an unknown key ends here, as does a second call for a group:
    // both write nothing and succeed.
    if (group >= put_.size() || put_[group]) return true;
    put_[group] = true;
    for (size_t i : after_[group]) {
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
    // Groups already put are skipped, so this writes what is left, in group order.
    for (size_t g = 0; g < groupKeys_.size(); ++g)
        if (!Put(fp, g)) return false;
    return true;
}

namespace {
// A removed name: one name-tree metadata record "#KEST@GONE@<name>" each, so
// that a change costs the same however many went before it in one opening.
constexpr char kGonePrefix[] = "#KEST@GONE@";
// The one record of every name that earlier builds kept (one name a line):
// still read and cleared.
constexpr char kGoneKey[] = "#KEST@GONE";

// fn(name) for each removed name of the per-name records, in key order;
// false when the walk fails.
template <class Fn> bool GoneEach(KLIBBDB *pName, Fn fn)
{
    const size_t cbPrefix = sizeof kGonePrefix - 1;
    char *k = static_cast<char *>(std::malloc(cbPrefix));
    char *v = nullptr;
    size_t ck = cbPrefix, cv = 0;
    if (k == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    std::memcpy(k, kGonePrefix, cbPrefix);
    bool ok = KLIBCBdbCursorSetType(pName, KLIBBDB_CURSOR_SET) == 0;
    while (ok) {
        if (KLIBCBdbCursorGet(pName, 0, &k, &ck, &v, &cv) != 0) {
            ok = KLIBCErrGet() == ERR_DB_END;
            break;
        }
        const std::string_view key(k, ck);
        // The first key without the prefix ends the walk. The older single record lacks the last
        // '@', so it is not taken for a name.
        if (key.substr(0, cbPrefix) != std::string_view(kGonePrefix, cbPrefix)) break;
        fn(key.substr(cbPrefix));
        ok = KLIBCBdbCursorSetType(pName, KLIBBDB_CURSOR_NEXT) == 0;
    }
    KLIBCBdbFree(k);
    KLIBCBdbFree(v);
    return ok;
}
} // namespace

bool kacct::GoneNames::Add(KLIBBDB *pName, std::string_view name)
{
    std::string key(kGonePrefix);
    key.append(name);
    return KLIBCBdbSet(pName, key.data(), key.size(), "", 1) == 0;
}

void kacct::GoneNames::Clear(KLIBBDB *pName)
{
    ErrKeep keep;
    std::vector<std::string> keys;
    // Nearly every dump has none: one positioned read, no write of the tree.
    GoneEach(pName, [&](std::string_view name) { keys.push_back(kGonePrefix + std::string(name)); });
    // Deleted only after the walk, so that the cursor does not step through a changing tree.
    for (const std::string &k : keys) KLIBCBdbDelete(pName, k.data(), k.size());
    char *v = nullptr;
    size_t cb = 0;
    const bool any = KLIBCBdbGet(pName, kGoneKey, sizeof kGoneKey - 1, &v, &cb) == 0;
    KLIBCBdbFree(v);
    if (any) KLIBCBdbDelete(pName, kGoneKey, sizeof kGoneKey - 1);
}

// After false the lists may be partial and unsorted, so Name and Key need a Load that returned
// true. A name for which keyOf gives no key is still matched by Name.
bool kacct::GoneNames::Load(KLIBBDB *pName, const std::function<bool(std::string_view, std::string *)> &keyOf)
{
    names_.clear();
    keys_.clear();
    std::string key;
    auto take = [&](std::string_view name) {
        if (name.empty()) return;
        names_.emplace_back(name);
        key.clear();
        if (keyOf(name, &key)) keys_.push_back(key);
    };
    if (!GoneEach(pName, take)) return false;
    char *v = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pName, kGoneKey, sizeof kGoneKey - 1, &v, &cb) != 0) {
        KLIBCBdbFree(v);
        if (KLIBCErrGet() != ERR_NOT_FOUND) return false;
    } else {
        // The text ends at the first NUL or at cb, so the value need not be terminated.
        std::string_view rest(v, strnlen(v, cb));
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            take(rest.substr(0, nl));
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        }
        KLIBCBdbFree(v);
    }
    // Name and Key search by halves, which needs both lists sorted; a name held in both record
    // forms just appears twice.
    std::sort(names_.begin(), names_.end());
    std::sort(keys_.begin(), keys_.end());
    return true;
}

bool kacct::GoneNames::Name(std::string_view name) const
{
    return std::binary_search(names_.begin(), names_.end(), name, std::less<>());
}

bool kacct::GoneNames::Key(std::string_view key) const
{
    return std::binary_search(keys_.begin(), keys_.end(), key, std::less<>());
}
