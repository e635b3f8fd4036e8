// What the account steps share: the rebuilds that follow a direct edit of an
// account file, anchored line removal, walks over a database opened once, and
// name-service answers.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

#include "kest/group.h"
#include "kest/user.h"

namespace updtacct {

// The user and group databases notice a changed file only by its modification
// time in whole seconds, so a database write in the same second would dump the
// stale trees over a direct edit: every direct edit is followed by a rebuild.
// 0, or -1 logged with the caller's line.
int UserDbRebuild(int line);
int GroupDbRebuild(int line);

// Removes the first line of the file that starts with the pattern: 1 removed,
// 0 none (a missing file is left missing), -1 failed.
int RemoveLineStart(const char *szFile, const char *szPattern);

// Whether the file holds a line starting with the pattern: 1, 0, or -1 (also
// for a missing file).
int HasLineStart(const char *szFile, const char *szPattern);

// Runs fn on the user database (the group database) opened under the
// password lock (the password and group locks) shared, then closes it: one
// opening for a walk over every account, where a library lookup opens the
// whole database per call. 0, or -1 logged when the lock or the database
// cannot be had (fn not run).
int WithUserDb(const std::function<void(KESTUSERDB *)> &fn);
int WithGroupDb(const std::function<void(KESTGROUPDB *)> &fn);

// "admin" or "guest", any case.
bool IsAdminOrGuest(std::string_view name);

// 0 when the account file is a regular file or missing; -1, logged, when it
// is a link, a FIFO or anything else (seen without following or waiting on
// it). The name service opens its files blocking and follows links: a step
// checks the files its lookups read before it changes anything.
int AccountFileCheck(const char *szFile);
// A user or group dump killed half-way settled before a step edits an account
// file in place (AccountFileCheck does it first): 0, or -1 (logged).
int DumpsSettled();

// Whether the name service knows the group (its id into *pGid) or the user:
// 1, 0, or -1 (logged) when /etc/group or /etc/passwd fails AccountFileCheck.
int GroupResolves(const char *szName, uint32_t *pGid);
int UserResolves(const char *szName);

} // namespace updtacct
