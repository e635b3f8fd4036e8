// Inside the index component: the capability cache and the path tests of the
// file-index queue.
#pragma once
#include <string>
#include <string_view>

// Capability flags of /etc.defaults/kestinfo.conf, each read once per process.
int IndexSupportFileIndex();
int IndexSupportPhotoPersonal();
int IndexSupportCinevo();
int IndexSupportMediaService();
int IndexSupportPhoto();
// Reads all five; the file-index flag.
int IndexSupportFlagsLoad();
// 1 when any of photo, media service, video and personal photo is.
int IndexMediaIndexIsSupported();
// Forgets every flag.
void IndexSupportCacheClear();

namespace kindex {

// The absolute form of a path: relative ones joined to the working directory
// ("./" dropped), then resolved with realpath; the unresolved text when that
// fails. Empty when the path is too long or memory runs out.
std::string FindexAbsPathGet(const char *szPath);
// A path a queue line may name: "/volume<n>/" and more, none of the indexer's
// own names in it.
bool FindexPathIsValid(std::string_view path);
// The path below the share's folder ("" when it is the folder itself); the
// path must lie in that folder.
std::string_view RelativePath(std::string_view path, std::string_view sharePath);

} // namespace kindex
