// Small helpers of the share tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/share.h"

namespace sharetest {

constexpr unsigned kUntouched = 0x7F00; // a code no function here sets

inline void ResetErr() { KLIBCErrSetCode(kUntouched); }

// Names in the folder, "." and ".." left out.
inline std::set<std::string> DirNames(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder with its parents.
inline void MakeDir(const std::string &path)
{
    harness::WriteFile(path + "/.keep", "");
    unlink((path + "/.keep").c_str());
}

// Account files naming the users and groups that the share tests' lists use
// (the share record keeps only names that exist): the users below, and the
// groups "users", "administrators", "x", "guests" and "admins".
inline void WriteAccounts(bool fUsersGroup = true)
{
    static const char *const kUsers[] = {"admin", "guest", "alice", "bob", "carol", "dave", "a", "b", "c", "w", "x"};
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", shadow = "root:*:10933:0:99999:7:::\n";
    unsigned uid = 1024;
    for (const char *u : kUsers) {
        passwd += std::string(u) + ":x:" + std::to_string(uid++) + ":100::/var/services/homes/" + u + ":/bin/sh\n";
        shadow += std::string(u) + ":*:10933:0:99999:7:::\n";
    }
    harness::WriteFile("/etc/passwd", passwd, 0644);
    harness::WriteFile("/etc/shadow", shadow, 0600);
    harness::WriteFile("/etc/group", std::string(fUsersGroup ? "users:x:100:\n" : "") +
                                         "administrators:x:101:admin\nx:x:65536:\nguests:x:65537:\nadmins:x:65538:\n",
                       0644);
    unlink("/etc/group_desc");
    // The account databases of an earlier write are built again.
    for (const char *base : {"/tmp/.db.user", "/tmp/.db.group"})
        for (const char *suffix : {".name.2668", ".id.2668", ".desc.2668", ".misc.2668", ".shadow.2668", ".smb.2668",
                                   ".uid.2668", ".appprivilege.2668"})
            unlink((std::string(base) + suffix).c_str());
}

// Syslog lines so far holding the text: a table's rows see their own lines.
inline size_t LogCount(const std::string &text)
{
    size_t n = 0;
    for (const std::string &line : harness::SyslogLines()) n += line.find(text) != std::string::npos;
    return n;
}

// The key and value bytes of each record of a store file, as db_dump185
// prints them (values as stored, that is scrambled), in key order.
inline std::vector<std::pair<std::string, std::string>> DbDumpRecords(const std::string &path)
{
    std::vector<std::pair<std::string, std::string>> records;
    FILE *p = popen(("db_dump185 " + path + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return records;
    char buf[65536];
    bool body = false, isKey = true;
    std::string key;
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!body) {
            body = line == "HEADER=END";
            continue;
        }
        if (line == "DATA=END") break;
        std::string bytes;
        const size_t i = line.find_first_not_of(' ');
        for (size_t j = i; i != std::string::npos && j + 1 < line.size(); j += 2)
            bytes.push_back(char(std::stoi(line.substr(j, 2), nullptr, 16)));
        if (isKey) key = bytes;
        else records.emplace_back(key, bytes);
        isKey = !isKey;
    }
    pclose(p);
    return records;
}

// Keys of a store file as db_dump185 reads them.
inline std::vector<std::string> DumpKeys(const std::string &path)
{
    std::vector<std::string> keys;
    for (const auto &record : DbDumpRecords(path)) keys.push_back(record.first);
    return keys;
}

// The packed value of a record with '~' in its strings turned into '\n', as
// only a damaged or forged store holds it; empty when packing fails.
inline std::vector<char> ForgedValue(const KESTSHARE &t)
{
    KESTSHARE *p = KESTShareAlloc(&t);
    if (p == nullptr) return {};
    void *packed = KESTShareDBPack(p);
    KESTShareFree(p);
    if (packed == nullptr) return {};
    uint32_t cb = 0;
    std::memcpy(&cb, static_cast<char *>(packed) + 44, 4); // the value's length word
    std::vector<char> v(static_cast<char *>(packed), static_cast<char *>(packed) + cb);
    KESTShareFree(packed);
    for (char &c : v)
        if (c == '~') c = '\n';
    return v;
}

} // namespace sharetest
