// What every configuration-upgrade step shares.
//
// - Log lines begin "%s:%d " with UPDT_STEP_SRC and the line (UPDT_STEP_LOG
//   adds both); the step's own text follows exactly, and the summary carries
//   the step's name (__func__). The error record keeps KLIB_SRC.
// - /etc/kestinfo.conf is written only through KLIBCINFOSetKeyValue (the
//   settings lock: the installation's "all" pass runs beside live services).
// - Other files change through the key=value, line and section functions or
//   kfile::FileRewrite (owner and mode kept, fsync, rename): never in place,
//   never a mkstemp file (0600) renamed over a configuration file.
// - In /tmp a fixed name is created exclusively without following links
//   (FileRewrite::BeginFixed, O_CREAT|O_EXCL|O_NOFOLLOW), or comes from
//   mkstemp/mkdtemp in a folder only root writes.
// - A fixed command text may go through the shell; a value read from a file,
//   a tool or the system goes through argv (UPDTExecuteArgv, kproc::RunScript,
//   kproc::RunCapture). "Did not run" is RunScript's -1.
// - No log line carries a secret: "***" stands in its place.
// - A step decides from the current files alone, and running it again leaves
//   the files as the first run left them (every due step runs at least twice:
//   the installation's "all" pass, then the boot events).
#pragma once

#include <syslog.h>

#include "kest/err.h"

#define UPDT_STEP_SRC "updater_lib.c"

#define UPDT_STEP_LOG(prio, fmt, ...) \
    syslog((prio), "%s:%d " fmt, UPDT_STEP_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define UPDT_STEP_ERR(fmt, ...) UPDT_STEP_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

// The error record as steps append it: "[0x%04X %s:%d]" and its arguments.
#define UPDT_KERR_FMT "[0x%04X %s:%d]"
#define UPDT_KERR_ARGS KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine()
