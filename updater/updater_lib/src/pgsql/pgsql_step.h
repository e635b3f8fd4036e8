// What the database steps share: the server's start script around a helper,
// and the fixed tools they run.
#pragma once

#include <cstdint>

#include "kest/service_script.h"
#include "kest/updt_pgsql.h"
#include "kestcore/proc_run.h"
#include "step/step_log.h"

namespace updtpgsql {

inline constexpr char kPgsqlBin[] = "/usr/kest/pgsql/bin";
inline constexpr char kKestIndex[] = "/usr/kest/bin/kestindex";

// The reindex after the databases changed; its result is not used.
inline int ReindexAll()
{
    uint32_t code = 0;
    return kproc::RunScript(kKestIndex, {"-R", "all"}, &code);
}

// Starts the server, runs the helper, stops the server: 0, or -1 when the
// script did not run (its only failure; an exit status counts as run).
inline int WithServerStarted(int (*helper)(void))
{
    uint32_t code = 0;
    if (kproc::RunScript(SZF_SCRIPT_PGSQL, {"start"}, &code) < 0) {
        UPDT_STEP_ERR("failed to start postgre database.");
        return -1;
    }
    helper();
    if (kproc::RunScript(SZF_SCRIPT_PGSQL, {"stop"}, &code) < 0) {
        UPDT_STEP_ERR("failed to stop postgre database.");
        return -1;
    }
    return 0;
}

}  // namespace updtpgsql
