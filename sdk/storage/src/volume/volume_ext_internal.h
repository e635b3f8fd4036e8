// Inside the volume component: what the external-volume functions share.
#pragma once
#include "kest/szlist.h"
#include "kest/volume.h"
#include "keststorage/ext_volume_text.h"

namespace kvol {

// The lines of /proc/mounts into a new list (freed by the caller); NULL with
// the error record set (ERR_OUT_OF_MEMORY, ERR_OPEN_FAILED) and errno kept.
KLIBSZLIST *MountLinesRead();
// The same; a failure to read is logged as "%s:%d Failed to open %s. (errno =
// %d)" under the caller's source name and line.
KLIBSZLIST *MountLinesReadLogged(const char *szSrc, int line);
// The first line (six fields, not "aufs") of the disk "/dev/<name>" or of one
// of its partitions: true with its fields, which point into the list.
bool FirstMountOf(const KLIBSZLIST *pLines, const char *szDevName, MountLine *pLine);

// Sizes from statfs of the mount path: total and available rounded up to
// whole MiB, used their difference; true. false (sizes 0) when statfs fails.
bool SizesFill(const char *szMountPath, EXT_VOLUME_INFO *pVol);

// Where the share of a mounted external volume came from.
enum class ShareFrom { Map, ShareWord, BackupWord, BackupDisk, Default };

// The share of a volume of the disk mounted at pVol->mountPath, into
// pVol->shareName and pVol->sharePath: the share map's entry for the disk's
// GUID and the partition, else the mount path's share or backup word (name
// only), else the backup word for a backup disk, else the share word and the
// volume number.
ShareFrom ShareResolve(const char *szDevName, const ExtClass &cls, EXT_VOLUME_INFO *pVol);

// Appends the number to a share name that is exactly the word.
void ShareNameComplete(EXT_VOLUME_INFO *pVol, int32_t number);

} // namespace kvol

namespace kvol {

// A new zeroed node of a volume mounted at the path: number and class from
// the path (volClass 0), or number 0 and the class given. NULL, logged, when
// the allocation fails or the path is no volume path or does not fit the
// node's field (a cut path would name another folder).
KESTVOLINFOLIST *NodeNew(const char *szMountPath, int32_t volClass);

// Sizes of a node from an external volume's MiB figures.
void NodeSizesSet(KESTVOLINFOLIST *pNode, const EXT_VOLUME_INFO &vol);

// Whether a volume's mount path is mounted: 1 (*pReadOnly set), 0 not (also
// for an empty path), -1 when the mount table cannot be read (logged "Failed
// to FSInfoGet").
int MountState(const char *szMountPath, bool *pReadOnly);

// The node of a volume at the mount path, its sizes set, put in front of
// *ppList: 1 added (*ppNode), 0 the path is not mounted, -1 the walk stops
// (logged), kPathFitsNoNode (logged) when the path is longer than a node holds.
// volClass as NodeNew's.
inline constexpr int kPathFitsNoNode = -2;
int VolumeNodeAdd(const EXT_VOLUME_INFO &vol, int32_t volClass, KESTVOLINFOLIST **ppList, KESTVOLINFOLIST **ppNode,
                  bool *pReadOnly);

} // namespace kvol
