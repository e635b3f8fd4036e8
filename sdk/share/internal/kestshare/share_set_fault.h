// Test hooks of the share writer: the n-th record store, smb.conf dump or
// record delete of this process fails as a failing write would (0: none fails). Counted from
// the moment a value is set.
#pragma once

namespace kshareset {

void FaultStoreAt(int n);
void FaultDumpAt(int n);
void FaultDeleteAt(int n);

} // namespace kshareset
