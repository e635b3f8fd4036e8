/*
 * Truncates the update log once it exceeds UPDT_LOG_TRIM_SIZE; a failed stat skips this.
 */
#include <sys/stat.h>

#include "kest/file.h"
#include "kest/updt.h"

void UPDTLogTrim(void)
{
    struct stat st;
    if (stat(UPDT_LOG_FILE, &st) == 0 && st.st_size > UPDT_LOG_TRIM_SIZE)
        KLIBCFileTruncate(UPDT_LOG_FILE);
}
