// A user or group dump killed half-way leaves its sealed files beside the
// account files, with a mark of the files they replace. Whoever edits an
// account file in place settles them first: an edit made before would be a
// change the killed dump's files may not overwrite, and they would be
// dropped with the change they carry.
#pragma once

namespace kacct {

// Settles a killed user dump and a killed group dump: true, or false (logged,
// ERR_RENAME_FAILED) when a rename failed.
bool DumpsSettle();

} // namespace kacct
