/*
 * Forwards to KESTNtpSetEx and returns its result unchanged, -4 included.
 */
#include "kest/time.h"

int KESTNtpSet(const KESTNTP *pNtp) { return KESTNtpSetEx(pNtp); }
