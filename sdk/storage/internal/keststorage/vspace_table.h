// Test seam of the virtual-space layer table.
#pragma once

#include "kest/vspace.h"

namespace kvspace {

// Points every walk at rows (ended by an all-zero row) instead of the
// built-in table; NULL goes back to the built-in table. Tests only.
void LayerTableSetForTest(const VSPACE_LAYER_OP *rows);

}  // namespace kvspace
