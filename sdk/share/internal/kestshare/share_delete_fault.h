// Test hook of share deletion: the n-th record delete of this process fails
// as a failing write would (0: none fails). Counted from the moment it is set.
#pragma once

namespace kshdel {

void FaultRecordDeleteAt(int n);

} // namespace kshdel
