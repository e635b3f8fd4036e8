#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/updt_flash.h"

int UPDTGetCksum(const char *szPath, char *szCrc, char *szLen)
{
    if (szPath == nullptr || *szPath == '\0' || szCrc == nullptr || szLen == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // The path goes to the shell escaped, so it stays one word whatever it
    // holds, and after "--", so that a path starting with '-' is no option.
    // Three bytes a character are enough for any escape.
    std::string quoted(3 * std::string(szPath).size() + 1, '\0');
    if (KLIBCProcArgEscape(szPath, quoted.data(), int(quoted.size())) != 0) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    std::string cmd = std::string("/usr/bin/cksum -- ") + quoted.c_str();
    FILE *pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        KLIB_ERR(ERR_EXEC_FAILED);
        return -1;
    }
    static_assert(UPDT_CKSUM_TEXT_SIZE == 32, "scan widths below");
    char crc[UPDT_CKSUM_TEXT_SIZE], len[UPDT_CKSUM_TEXT_SIZE];
    int words = fscanf(pipe, "%31s %31s", crc, len);
    // The rest is read too: closing early would kill cksum with SIGPIPE.
    char rest[4096];
    while (fread(rest, 1, sizeof rest, pipe) > 0) {
    }
    int status = pclose(pipe);
    // Without both words or a clean exit there is nothing to compare with.
    if (words != 2 || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        KLIB_ERR(ERR_CHILD_FAILED);
        return -1;
    }
    snprintf(szCrc, UPDT_CKSUM_TEXT_SIZE, "%s", crc);
    snprintf(szLen, UPDT_CKSUM_TEXT_SIZE, "%s", len);
    return 0;
}
