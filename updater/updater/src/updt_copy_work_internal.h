// The copy phase's own folder on the target volume: "copy" in root's 0700
// folder UPDT_VOLUME_SAVED_DIR there (where a network install keeps its
// baseline). The archive is decompressed and the group-install tools are
// unpacked in it, and only whole files leave it, by a rename onto the same
// volume: a kill never leaves a cut archive at its staged name. Only root
// enters the folder, so its names are fixed, and every copy phase removes
// what a killed one left in it before anything else, whatever its own update
// stages.
#pragma once
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_baseline_internal.h"
#include "updt_check_internal.h"

namespace updt_copy {

inline std::string Parent()
{
    return updt_check::VolumePath(UPDT_VOLUME_SAVED_DIR);
}

inline std::string Dir()
{
    return Parent() + "/copy";
}

// What a killed copy phase left goes. A parent that is not root's alone holds
// nothing of ours and is left to Make.
inline bool Clear()
{
    return !updt_baseline::RootOwned(Parent(), true) || updt_baseline::RemoveAny(Dir());
}

// A fresh, empty work folder; its parent made as root's own when missing
// (anything else under its name set aside first). false with errno.
inline bool Make()
{
    const std::string parent = Parent();
    if (!updt_baseline::RootOwned(parent, true) &&
        (!updt_baseline::MoveAsideOne(parent) || mkdir(parent.c_str(), 0700) != 0 ||
         chown(parent.c_str(), 0, 0) != 0 || chmod(parent.c_str(), 0700) != 0 ||
         !updt_baseline::RootOwned(parent, true)))
        return false;
    return updt_baseline::RemoveAny(Dir()) && mkdir(Dir().c_str(), 0700) == 0;
}

}  // namespace updt_copy
