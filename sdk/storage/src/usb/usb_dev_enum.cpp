#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_blockdev.h"
#include "kest/usb.h"
#include "keststorage/usb_text.h"

namespace {

constexpr uint32_t kUsbtabBits = USB_DEV_DISK | USB_DEV_PRINTER | USB_DEV_IP;

// Where the names go: pointers from the start of buf, texts down from its end.
struct Names {
    char *buf;
    int size;
    int *pNeeded;
    int count = 0;
    size_t textBytes = 0;
};

bool DeviceOpens(const std::string &name)
{
    int fd = KPlatBlockDevOpen(("/dev/" + name).c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Whether a name of a file read for these mask bits is listed.
bool Taken(std::string_view name, uint32_t mask)
{
    bool sd = name.starts_with("sd");
    bool disk = sd || name.starts_with("usb");
    if (name.starts_with("ip") && !(mask & USB_DEV_IP))
        return false;
    if (disk && ((mask & USB_DEV_DISK) || (sd && (mask & USB_DEV_ESATA))) &&
        !DeviceOpens(std::string(name)))
        return false;
    return (name.starts_with("lp") && (mask & USB_DEV_PRINTER)) ||
           (name.starts_with("ip") && (mask & USB_DEV_IP)) || (disk && (mask & USB_DEV_DISK)) ||
           (sd && (mask & USB_DEV_ESATA));
}

// 0, or -1 with the error recorded.
int Add(Names *pNames, std::string_view name)
{
    int cost = int(name.size() + 1 + sizeof(char *));
    if (*pNames->pNeeded > INT_MAX - cost) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    *pNames->pNeeded += cost;
    ++pNames->count;
    if (pNames->buf == nullptr && pNames->size == 0)
        return 0; // counting only
    if (*pNames->pNeeded > pNames->size) {
        syslog(LOG_ERR, "%s:%d not enough memory", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    pNames->textBytes += name.size() + 1;
    char *text = pNames->buf + pNames->size - pNames->textBytes;
    memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    memcpy(pNames->buf + (pNames->count - 1) * sizeof(char *), &text, sizeof text);
    return 0;
}

// The names of one hot-plug file; a missing file lists none. 0, or -1.
int Scan(const char *szFile, uint32_t mask, Names *pNames)
{
    FILE *fp = fopen(szFile, "re");
    if (fp == nullptr)
        return 0;
    char *line = nullptr;
    size_t cap = 0;
    int rc = 0;
    while (rc == 0 && getline(&line, &cap, fp) >= 0) {
        const char *delims = " =\t\n";
        const char *p = line + strspn(line, delims);
        std::string_view name(p, strcspn(p, delims));
        // Names go into "/dev/%s" opens and to callers that do the same.
        if (name.size() <= 1 || !kusb::PlainName(name) || !Taken(name, mask))
            continue;
        rc = Add(pNames, name);
    }
    if (rc == 0 && ferror(fp)) {
        KLIB_ERR(ERR_READ_FAILED);
        rc = -1;
    }
    free(line);
    fclose(fp);
    return rc;
}

} // namespace

int KESTUSBDevEnum(uint32_t mask, char *buf, int size, int *pNeeded)
{
    if (pNeeded == nullptr || (mask & (kUsbtabBits | USB_DEV_ESATA)) == 0 || size < 0 ||
        (buf == nullptr && size > 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pNeeded = 0;
    Names names{buf, size, pNeeded};
    // USB names come from the USB file only, eSATA disks from the eSATA file only.
    if ((mask & kUsbtabBits) && Scan(SZF_USBTAB, mask & kUsbtabBits, &names) != 0)
        return -1;
    if ((mask & USB_DEV_ESATA) && Scan(SZF_SATATAB, USB_DEV_ESATA, &names) != 0)
        return -1;
    return names.count;
}
