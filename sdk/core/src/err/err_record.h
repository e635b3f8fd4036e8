// The one error record of the process, shared by the err_* sources.
#pragma once
#include "kest/err.h"

extern KLIBERROR gKlibError;
