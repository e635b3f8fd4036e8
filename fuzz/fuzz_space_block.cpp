// The storage super block read from any bytes: through a memfd positioned
// at the block, the internal read must not crash, keep the array count
// within what fits, and end every text inside its field; a block read,
// written back and read again keeps every field but the version.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "kest/space.h"
#include "keststorage/space_block.h"

template <size_t N>
static void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr) abort();
}

static int Memfd(const uint8_t *data, size_t size)
{
    int fd = memfd_create("kestblock", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (size > 0 && write(fd, data, size) != ssize_t(size)) abort();
    lseek(fd, 0, SEEK_SET);
    return fd;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KEST_BLOCK *a = KESTSpaceBlockAlloc();
    KEST_BLOCK *b = KESTSpaceBlockAlloc();
    if (a == nullptr || b == nullptr) abort();
    KESTSpaceBlockInit(a);
    int fd = Memfd(data, size);
    int rc = kstor::SpaceBlockFdRead(fd, a, "fuzz");
    close(fd);
    if (rc == 1) {
        Terminated(a->magic);
        Terminated(a->path);
        Terminated(a->reuse_space_id);
        Terminated(a->desc);
        Terminated(a->vg_path);
        Terminated(a->vg_uuid);
        if (uint32_t(a->raids->nItem) > kstor::SpaceBlockArrayCap(a->version)) abort();
        for (int i = 0; i < a->raids->nItem; ++i)
            if (strlen(KLIBCSzListGet(a->raids, i)) >= KEST_BLOCK_ARRAY_TEXT) abort();
        if (uint32_t(a->raids->nItem) <= kstor::SpaceBlockArrayCap(4)) {
            int out = memfd_create("kestblock2", MFD_CLOEXEC);
            if (kstor::SpaceBlockFdWrite(out, a, "fuzz") != 0) abort();
            lseek(out, 0, SEEK_SET);
            KESTSpaceBlockInit(b);
            if (kstor::SpaceBlockFdRead(out, b, "fuzz") != 1) abort();
            close(out);
            if (strcmp(a->magic, b->magic) || a->type != b->type || strcmp(a->path, b->path) ||
                strcmp(a->reuse_space_id, b->reuse_space_id) || strcmp(a->desc, b->desc) ||
                a->reserved != b->reserved || a->lvm != b->lvm || strcmp(a->vg_path, b->vg_path) ||
                strcmp(a->vg_uuid, b->vg_uuid) || a->pv_count != b->pv_count ||
                a->raids->nItem != b->raids->nItem)
                abort();
            for (int i = 0; i < a->raids->nItem; ++i)
                if (strcmp(KLIBCSzListGet(a->raids, i), KLIBCSzListGet(b->raids, i)) != 0) abort();
        }
    }
    KESTSpaceBlockFree(a);
    KESTSpaceBlockFree(b);
    return 0;
}
