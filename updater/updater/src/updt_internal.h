// Helpers shared by the installer's own sources.
#pragma once

// The locked write of UPDTWriteFileLocked; with blTruncate the file is cut
// after the text, under the same lock.
int UPDTWriteFileLockedEx(const char *szPath, const char *szText, int blWait, bool blTruncate);
