// What the share writer's stand-in recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/share.h"

namespace sharetest {
struct ShareSetCall {
    std::string oldName, name;
    uint32_t status;
    int32_t lenEncKey;
};
extern std::vector<ShareSetCall> g_shareSetCalls;
extern int g_shareSetResult;
}  // namespace sharetest
