// Small helpers of the service folder tests: links and settings records.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

#include "kest/service.h"
#include "share_helpers.h"

namespace sharetest {

// The link's target; "<none>" when there is no link.
inline std::string LinkOf(const std::string &path)
{
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "<none>" : std::string(buf, size_t(n));
}

// A link planted at the path (its folder made).
inline void Link(const std::string &target, const std::string &link)
{
    MakeDir(link.substr(0, link.rfind('/')));
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str())) << link;
}

inline KESTSERVICEINFO Info(int id)
{
    KESTSERVICEINFO info{};
    EXPECT_GE(KESTServiceSettingGet(id, &info), 0) << id;
    return info;
}

} // namespace sharetest
