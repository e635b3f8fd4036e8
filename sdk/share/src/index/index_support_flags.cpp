// The capability cache: each key of the defaults is read once per process.
#include "kest/conf.h"
#include "kest/file.h"
#include "index/index_internal.h"

namespace {

// The value is -1 while unread, then 0 or 1.
struct Flag {
    const char *szKey;
    int value;
};

Flag g_photo = {"supportphoto", -1};
Flag g_mediaService = {"supportmediaservice", -1};
Flag g_cinevo = {"supportcinevo", -1};
Flag g_photoPersonal = {"supportphotopersonal", -1};
Flag g_fileIndex = {"supportfileindex", -1};
// Derived from the four media flags, so it has to be cleared together with them.
int g_mediaIndex = -1;

// A lookup result other than 1, errors included, is stored as 0 and not tried again until the
// cache is cleared.
int Read(Flag &f)
{
    if (f.value < 0) f.value = KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, f.szKey, "yes", 0) == 1 ? 1 : 0;
    return f.value;
}

} // namespace

int IndexSupportPhoto() { return Read(g_photo); }
int IndexSupportMediaService() { return Read(g_mediaService); }
int IndexSupportCinevo() { return Read(g_cinevo); }
int IndexSupportPhotoPersonal() { return Read(g_photoPersonal); }
int IndexSupportFileIndex() { return Read(g_fileIndex); }

int IndexSupportFlagsLoad()
{
    // These calls only fill the cache; their results do not affect the return value.
    IndexSupportPhoto();
    IndexSupportMediaService();
    IndexSupportCinevo();
    IndexSupportPhotoPersonal();
    return IndexSupportFileIndex();
}

int IndexMediaIndexIsSupported()
{
    // The test stops at the first flag that is set, so later ones may stay unread at -1 even after
    // an answer is cached.
    if (g_mediaIndex < 0)
        g_mediaIndex = IndexSupportPhoto() || IndexSupportMediaService() || IndexSupportCinevo() ||
                               IndexSupportPhotoPersonal()
                           ? 1
                           : 0;
    return g_mediaIndex;
}

void IndexSupportCacheClear()
{
    for (Flag *f : {&g_photo, &g_mediaService, &g_cinevo, &g_photoPersonal, &g_fileIndex}) f->value = -1;
    // Without this the old combined answer would outlive the flags it came from.
    g_mediaIndex = -1;
}
