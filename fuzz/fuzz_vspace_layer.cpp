// The layer entry text and the layer status file on any bytes, in a private
// mount namespace with its own /tmp (the status file's path is fixed):
// a parsed entry formats to a text that parses back to the same items; the
// readers of the file never crash, cut or leak; and the two progress-value
// readers take the same bytes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/vspace.h"
#include "keststorage/storage_text.h"

static void CheckRoundTrip(const std::string &text)
{
    KLIBSZHASH *first = KLIBCSzHashAlloc(1024);
    VSPACE_LAYER_ENTRY *list = nullptr;
    if (first == nullptr) abort();
    if (KESTVirtualSpaceLayerEntryParse(text.c_str(), &first, &list) == 0) {
        for (VSPACE_LAYER_ENTRY *e = list; e != nullptr; e = e->next)
            if (e->name == nullptr || e->value == nullptr) abort();
        char *formatted = KESTVirtualSpaceLayerEntryToStr(first);
        if (formatted != nullptr) {
            KLIBSZHASH *second = KLIBCSzHashAlloc(1024);
            if (KESTVirtualSpaceLayerEntryParse(formatted, &second, nullptr) != 0) abort();
            // Every item written comes back with its value.
            for (const char *name : {"SPACE", "FCACHE", "HA", "SNAPSHOT_ORG", "REFERENCE"}) {
                const char *a = KLIBCSzHashGetValue(first, name);
                const char *b = KLIBCSzHashGetValue(second, name);
                if ((a == nullptr) != (b == nullptr) || (a != nullptr && strcmp(a, b) != 0)) abort();
            }
            KLIBCSzHashFree(second);
            free(formatted);
        }
    } else if (list != nullptr) {
        abort();
    }
    KESTVirtualSpaceLayerEntryFree(list);
    KLIBCSzHashFree(first);
}

static void CheckStatusFile(const uint8_t *data, size_t size)
{
    int fd = open(VSPACE_LAYER_STATUS_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    VSPACE_LAYER_KEY byDevice{nullptr, "/dev/md2"};
    KESTVirtualSpaceLayerGet(VSPACE_LAYER_STATUS_FILE, &byDevice, &hash, nullptr);
    KLIBCSzHashFree(hash);
    char out[32];
    VSPACE_LAYER_PATH_KEY ref{"/volume1", nullptr};
    if (KESTVirtualSpaceLayerPathGet(VSPACE_LAYER_HA, &ref, out, sizeof out) == 0 && !memchr(out, '\0', sizeof out))
        abort();
    if (KESTVirtualSpaceLayerSpacePathGet("/dev/md2", out, sizeof out) == 0 && !memchr(out, '\0', sizeof out))
        abort();
    SPACE_INFO space{};
    strcpy(space.device, "/dev/md2");
    KESTVirtualSpaceInfoCheck(&space);
    if (!memchr(space.top_layer_device, '\0', sizeof space.top_layer_device)) abort();
}

// The corpus folders given under /tmp stay reachable: the old /tmp is held
// open and each one's top folder is bound into the new /tmp at its old path.
static void CorpusFoldersKeep(int oldTmp, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.substr(0, 5) != "/tmp/") continue;
        std::string top(arg.substr(0, arg.find('/', 5)));
        std::string from = "/proc/self/fd/" + std::to_string(oldTmp) + top.substr(4);
        if (mkdir(top.c_str(), 0700) != 0 && errno != EEXIST) continue;
        mount(from.c_str(), top.c_str(), nullptr, MS_BIND, nullptr);
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Opened inside the new namespace: a bind source must be one of its mounts.
    int oldTmp = -1;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        (oldTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "size=16m,mode=1777") != 0) {
        perror("fuzz_vspace_layer: a private /tmp needs root");
        abort();
    }
    CorpusFoldersKeep(oldTmp, *argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    CheckRoundTrip(text.c_str());  // up to the first NUL, as a C text
    CheckStatusFile(data, size);
    float percent = 0;
    if (kstor::ProgressPercentParse(text, &percent) && !(percent >= 0 && percent <= 100)) abort();
    uint64_t done = 0, total = 0;
    kstor::DdLineParse(text, &done, &total);
    return 0;
}
