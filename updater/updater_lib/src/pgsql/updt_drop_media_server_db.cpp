#include "pgsql/pgsql_step.h"

int UPDTDropMediaServerDB(void)
{
    // Fixed texts only: the command line su hands to the admin's shell.
    uint32_t code = 0;
    kproc::RunScript("/bin/su", {"-l", "admin", "-c", "/usr/kest/pgsql/bin/dropdb mediaserver"}, &code);
    return updtpgsql::ReindexAll();
}
