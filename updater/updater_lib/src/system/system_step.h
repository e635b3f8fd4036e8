// What the service and system-setting steps share.
#pragma once

#include "kest/updt_system.h"
#include "step/step_keys.h"
#include "step/step_log.h"
