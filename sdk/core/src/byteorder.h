// Kept for the core sources that include it by this name.
#pragma once
#include "kest/byteorder.h"
