/*
 * Stateless helpers for the backup steps. The two text helpers take string views, and the pieces
 * of a split secrets line point into the caller's buffer, so they last only as long as it does.
 * The task name check compares each section name in a file with what the header parser makes of
 * it.
 */
#include "backup/backup_step.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kest/backup.h"
#include "kest/file.h"
#include "kest/share.h"
#include "kest/szlist.h"

bool updtbkp::SharesToFolders(std::string_view shares, char *szOut, size_t cbOut)
{
    size_t w = 0;
    auto put = [&](char c) {
        // One byte is held back for the NUL: "a,b" becomes "/a:/b" and needs cbOut 6, while 5
        // fails at the 'b'.
        if (w + 1 >= cbOut)
            return false;
        szOut[w++] = c;
        return true;
    };
    // An empty list never goes through put, so a zero-size buffer must be caught before the NUL is
    // stored.
    if (cbOut == 0)
        return false;
    if (!shares.empty() && !put('/'))
        return false;
    for (char c : shares) {
        bool ok = c == ',' ? put(':') && put('/') : put(c);
        if (!ok)
            return false;
    }
    szOut[w] = '\0';
    return true;
}

bool updtbkp::ParseSecretsLine(std::string_view line, SecretsLine *pOut)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    line.remove_prefix(start == std::string_view::npos ? line.size() : start);
    size_t bar = line.find('|');
    if (bar == std::string_view::npos)
        return false;
    pOut->auth = line.substr(0, bar);
    pOut->secret = line.substr(bar + 1);
    return true;
}

bool updtbkp::CutTaskNames(const char *szFile, std::map<std::string, std::string> *pCut)
{
    // Only ENOENT counts as having no tasks; after other errors the section listing decides the
    // result.
    if (access(szFile, F_OK) != 0 && errno == ENOENT)
        return true;
    KLIBSZLIST *pNames = KLIBCSzListAlloc(1024);
    if (pNames == nullptr)
        return false;
    const int n = KLIBCFileEnumSection(szFile, &pNames);
    for (int i = 0; i < n; ++i) {
        const std::string whole = KLIBCSzListGet(pNames, i);
        // Read as the task reader reads a header.
        char read[KEST_BKP_NAME_MAX + 1] = "";
        KESTShareParseSectionName(("[" + whole + "]").c_str(), read, sizeof read);
        if (whole != read)
            (*pCut)[read] = whole;
    }
    KLIBCSzListFree(pNames);
    return n >= 0;
}
