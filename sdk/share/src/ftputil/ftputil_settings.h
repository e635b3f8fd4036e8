// Reading the FTP keys of /etc/kestinfo.conf.
#pragma once

namespace kftp {

// The number a decimal text starts with, clamped to the int range; 0 when it
// starts with none.
int DecimalValue(const char *sz);

} // namespace kftp
