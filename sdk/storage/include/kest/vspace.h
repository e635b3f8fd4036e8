/* Virtual-space layers: the devices stacked on a storage space (flash cache,
 * high availability, snapshot origin), the table of layer types with their
 * operation slots, the per-space layer entry and the layer status file
 * /tmp/vspace_layer.status that keeps the entries, with its lock. */
#ifndef KEST_VSPACE_H
#define KEST_VSPACE_H

#include <stdint.h>
#include <stdio.h>

#include "kest/space.h"
#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layer type bits; the table's order, bottom to top, is FCACHE, HA, SNAPSHOT_ORG. */
#define VSPACE_LAYER_FCACHE 1u
#define VSPACE_LAYER_SNAPSHOT_ORG 2u
#define VSPACE_LAYER_HA 4u

#define VSPACE_LAYER_STATUS_FILE "/tmp/vspace_layer.status"
#define VSPACE_LAYER_LOCK_FILE "/tmp/vspace_layer.lock"
#define VSPACE_LAYER_ARCHIVE_FILE "/etc/space/vspace_layer.conf"

/* Lock modes */
#define VSPACE_LAYER_LOCK_SHARED 1u
#define VSPACE_LAYER_LOCK_EXCLUSIVE 2u

/* A layer operation that does not apply to a layer answers this. */
#define VSPACE_LAYER_NOT_APPLICABLE (-99)

/* Argument records of the operation slots, built by the caller. */
typedef struct _tag_VSPACE_CREATE_INPUT_ {
    const char *device; /* the device under the new layer */
    SPACE_INFO *space;
    void *config;       /* or NULL */
} VSPACE_CREATE_INPUT;

typedef struct _tag_VSPACE_DELETE_INPUT_ {
    const char *device; /* the layer's device */
    SPACE_INFO *space;
} VSPACE_DELETE_INPUT;

typedef struct _tag_VSPACE_LOAD_INPUT_ {
    const char *device; /* the device under the layer */
    SPACE_INFO *space;
    void *config;       /* found by ConfSearch, or NULL */
} VSPACE_LOAD_INPUT;

typedef struct _tag_VSPACE_UNLOAD_INPUT_ {
    const char *device; /* the layer's device */
    SPACE_INFO *space;
} VSPACE_UNLOAD_INPUT;

typedef struct _tag_VSPACE_CHANGE_INPUT_ {
    uint32_t flags;
    SPACE_INFO *space;
    const char *oldArrayUuid;
    const char *newArrayUuid;
    const char *newReference;
} VSPACE_CHANGE_INPUT;

typedef struct _tag_VSPACE_RESIZE_INPUT_ {
    SPACE_INFO *space;
    const char *device; /* the device under the layer */
} VSPACE_RESIZE_INPUT;

typedef struct _tag_VSPACE_STATUS_INPUT_ {
    SPACE_INFO *space;
    const char *device; /* the layer's device */
} VSPACE_STATUS_INPUT;

typedef struct _tag_VSPACE_CANDO_INPUT_ {
    uint32_t spaceType;
    void *config; /* the configuration found */
    uint32_t action;
    uint32_t create;
} VSPACE_CANDO_INPUT;

typedef struct _tag_VSPACE_CONF_SEARCH_INPUT_ {
    const char *spaceUuid;
    SPACE_INFO *space;
    void *config;
} VSPACE_CONF_SEARCH_INPUT;

/* One row of the layer table. Results are 0 or above on success unless said. */
typedef struct _tag_VSPACE_LAYER_OP_ {
    uint32_t type;
    const char *name;
    int (*Create)(const VSPACE_CREATE_INPUT *pIn, char szOut[128]);
    int (*Delete)(const VSPACE_DELETE_INPUT *pIn);
    int (*Load)(const VSPACE_LOAD_INPUT *pIn, char szOut[128]);
    int (*UnLoad)(const VSPACE_UNLOAD_INPUT *pIn);
    int (*Change)(const VSPACE_CHANGE_INPUT *pIn); /* VSPACE_LAYER_NOT_APPLICABLE: no failure */
    int (*Resize)(const VSPACE_RESIZE_INPUT *pIn);
    int (*Status)(const VSPACE_STATUS_INPUT *pIn, uint32_t *pActive);
    int (*Init)(uint32_t spaceType);
    int (*CanDo)(const VSPACE_CANDO_INPUT *pIn);                  /* nonzero: allowed */
    int (*IsSupported)(void);                                     /* nonzero: supported */
    int (*ConfSearch)(const VSPACE_CONF_SEARCH_INPUT *pIn, void **ppFound); /* nonzero: found */
    void *(*ConfigGet)(void);
    void (*ConfigFree)(void *pConfig);
} VSPACE_LAYER_OP;

/* The list form of a parsed entry, one node per item in text order. */
typedef struct _tag_VSPACE_LAYER_ENTRY_ {
    int32_t type; /* the layer's bit; -1 for SPACE, REFERENCE and unknown names */
    char *name;
    char *value;
    struct _tag_VSPACE_LAYER_ENTRY_ *next;
} VSPACE_LAYER_ENTRY;

/* A space in the status file: by uuid, else by its SPACE device. */
typedef struct _tag_VSPACE_LAYER_KEY_ {
    const char *uuid;
    const char *device;
} VSPACE_LAYER_KEY;

/* A space for KESTVirtualSpaceLayerPathGet: by reference path, else by device. */
typedef struct _tag_VSPACE_LAYER_PATH_KEY_ {
    const char *reference;
    const char *device;
} VSPACE_LAYER_PATH_KEY;

/* Lock and file */
int KESTVirtualSpaceLayerLock(uint32_t mode, FILE **ppLock);
void KESTVirtualSpaceLayerUnlock(FILE **ppLock);
FILE *KESTVirtualSpaceLayerOpen(FILE **ppLock, const char *szMode);
void KESTVirtualSpaceLayerClose(FILE *pFile, FILE **ppLock);
int VirtualSpaceLayerArchive(void);

/* Entry text: "SPACE:<dev>,<LAYER>:<dev>...,REFERENCE:<path>" */
int KESTVirtualSpaceLayerEntryParse(const char *szText, KLIBSZHASH **ppHash, VSPACE_LAYER_ENTRY **ppList);
/* A new text (free()), or NULL: NULL or empty hash, nothing to write, a name or
 * value that would not parse back (ERR_BAD_PARAMETERS), no memory. */
char *KESTVirtualSpaceLayerEntryToStr(KLIBSZHASH *pHash);
/* Frees the list form of an entry; NULL is allowed. */
void KESTVirtualSpaceLayerEntryFree(VSPACE_LAYER_ENTRY *pList);
int KESTVirtualSpaceLayerInit(SPACE_INFO *pSpace, KLIBSZHASH **ppHash);

/* Status file */
int KESTVirtualSpaceLayerGet(const char *szFile, const VSPACE_LAYER_KEY *pKey, KLIBSZHASH **ppHash,
                             VSPACE_LAYER_ENTRY **ppList);
int KESTVirtualSpaceLayerSet(const char *szUuid, KLIBSZHASH *pHash);
int KESTVirtualSpaceLayerDelete(const char *szUuid, int archive);
int KESTVirtualSpaceLayerPathGet(uint32_t type, const VSPACE_LAYER_PATH_KEY *pKey, char *szOut, int cbOut);
int KESTVirtualSpaceLayerSpacePathGet(const char *szDevice, char *szOut, int cbOut);
int KESTVirtualSpaceInfoCheck(SPACE_INFO *pSpace);
int KESTVirtualSpaceCommonInputGet(SPACE_INFO *pSpace, char **pszUuid, KLIBSZHASH **ppHash);
void KESTVirtualSpaceCommonInputFree(char *szUuid, KLIBSZHASH *pHash);

/* Table lookups */
const VSPACE_LAYER_OP *VSpaceLayerOpGet(uint32_t type);
const char *VSpaceLayerNameGet(uint32_t type);
int VSpaceLayerDevGet(KLIBSZHASH *pHash, uint32_t type, char *szOut, int cbOut);
int VSpaceTopLayerDevGet(KLIBSZHASH *pHash, char *szOut, int cbOut);
int VSpaceLayerUnderDevGet(uint32_t type, KLIBSZHASH *pHash, char *szOut, int cbOut);
int VSpaceInfoDevFill(KLIBSZHASH *pHash, SPACE_INFO *pSpace);

/* Actions of KESTVirtualSpaceCanDo */
#define VSPACE_ACTION_CREATE 0u
#define VSPACE_ACTION_DELETE 1u
#define VSPACE_ACTION_LOAD 2u

/* Unload modes of VSpaceLayersUnloadAbove */
#define VSPACE_UNLOAD_REPORT_UNDER 1u
#define VSPACE_UNLOAD_REPORT_LAYER 2u

/* Layer operations. Create and Delete take exactly one layer bit of the table. */
int KESTVirtualSpaceCanDo(SPACE_INFO *pSpace, uint32_t action, uint32_t type, uint32_t *pNeedLayers);
int KESTVirtualSpaceCreate(SPACE_INFO *pSpace, uint32_t type, void *pConfig, char *szOut, int cbOut);
int KESTVirtualSpaceDelete(SPACE_INFO *pSpace, uint32_t type, char *szOut, int cbOut);
int KESTVirtualSpaceDeleteAll(SPACE_INFO *pSpace, char *szOut, int cbOut);
int KESTVirtualSpaceLayerNumGet(SPACE_INFO *pSpace, uint32_t *pMask);

/* Slot dispatchers */
void *VSpaceLayerConfigGet(uint32_t type);
void *VSpaceLayerConfSearch(uint32_t type, const VSPACE_CONF_SEARCH_INPUT *pIn);
void VSpaceLayerConfigFree(uint32_t type, void *pConfig);
int VSpaceLayerCanResize(uint32_t mask);

/* Single-layer steps; each keeps the caller's hash current. */
int VSpaceLayerCreateOne(uint32_t type, const char *szUnder, SPACE_INFO *pSpace, void *pConfig, KLIBSZHASH **ppHash,
                         char *szOut, int cbOut);
int VSpaceLayerLoadOne(uint32_t type, SPACE_INFO *pSpace, const char *szUnder, void *pConfig, KLIBSZHASH **ppHash,
                       char *szOut, int cbOut);
int VSpaceLayerUnloadOne(uint32_t type, const char *szLayerDev, SPACE_INFO *pSpace, KLIBSZHASH **ppHash, char *szOut,
                         int cbOut);
int VSpaceLayerDeleteOne(uint32_t type, const char *szLayerDev, SPACE_INFO *pSpace, KLIBSZHASH **ppHash, char *szOut,
                         int cbOut);
int VSpaceLayerLoadOrCreate(const VSPACE_LAYER_OP *pRow, const char *szUnder, SPACE_INFO *pSpace, const char *szUuid,
                            void *pConfig, KLIBSZHASH **ppHash, char *szOut, int cbOut);

/* Stack walks */
int VSpaceLayersUnloadAbove(const char *szUuid, SPACE_INFO *pSpace, uint32_t type, KLIBSZHASH *pHash, uint32_t mode,
                            char *szOut, int cbOut);
int VSpaceLayersLoadAbove(uint32_t type, const char *szDevice, const char *szUuid, SPACE_INFO *pSpace,
                          KLIBSZHASH *pHash, char *szOut, int cbOut);
int VSpaceLayersUnloadAll(SPACE_INFO *pSpace, KLIBSZHASH **ppHash, char *szOut, int cbOut, uint32_t *pUnloaded);
int VSpaceOnlineResize(SPACE_INFO *pSpace, uint32_t mask, KLIBSZHASH *pHash, char *szOut, int cbOut);
int VSpaceLayersChange(SPACE_INFO *pSpace, uint32_t flags, const char *szNewReference, const char *szOldUuid,
                       const char *szNewUuid, uint32_t mask);

/* Layer implementations: the rows of the table. */
#define VSPACE_FLASHCACHE_LIBRARY "/lib/libkestflashcache.so"
#define VSPACE_HA_LIBRARY "/usr/kest/kestha/lib/libkestha.so"
#define VSPACE_HA_RUNNING "/tmp/.ha.running"
#define VSPACE_HA_NOT_RUNNING "/tmp/.ha.not.running"

/* Loader of the flash-cache library: a symbol, *pHandle opened when NULL. */
void *VSpaceLibSymbolGet(void **pHandle, const char *szLibrary, const char *szSymbol);
void VSpaceLibClose(void *pHandle);

/* Flash cache (FCACHE) */
int FlashCache_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128]);
int FlashCache_Delete(const VSPACE_DELETE_INPUT *pIn);
int FlashCache_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128]);
int FlashCache_UnLoad(const VSPACE_UNLOAD_INPUT *pIn);
int FlashCache_Change(const VSPACE_CHANGE_INPUT *pIn);
int FlashCache_Status(const VSPACE_STATUS_INPUT *pIn, uint32_t *pActive);
int FlashCache_Init(uint32_t spaceType);
int FlashCache_CanDo(const VSPACE_CANDO_INPUT *pIn);
int FlashCache_IsSupported(void);
int FlashCache_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *pIn, void **ppFound);
void *FlashCache_ConfigGet(void);
void FlashCache_ConfigFree(void *pConfig);
/* Cache size in KiB for a new cache; 0 on failure. */
uint64_t FlashCache_MaxSizeGet(const char *szCacheDevice, const char *szCachedDevice);

/* High availability (HA) */
int HA_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128]);
int HA_Delete(const VSPACE_DELETE_INPUT *pIn);
int HA_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128]);
int HA_UnLoad(const VSPACE_UNLOAD_INPUT *pIn);
int HA_Status(const VSPACE_STATUS_INPUT *pIn, uint32_t *pActive);
int HA_Init(uint32_t spaceType);
int HA_CanDo(const VSPACE_CANDO_INPUT *pIn);
int HA_IsSupported(void);
int HA_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *pIn, void **ppFound);
void *HA_ConfigGet(void);
void HA_ConfigFree(void *pConfig);
/* 1 when high availability runs, else 0. */
int KESTHAIsRunning(void);
/* 0 loaded, -2 high availability does not run, -1. */
int KESTHADlInit(void);
int KESTHADlGetFP(const char *szSymbol, void **ppFunction);
void KESTHADlClose(void);
int KESTHADrbdCheckDl(SPACE_INFO *pSpace, char *szOut, int cbOut);
int KESTHASpaceCreateDl(SPACE_INFO *pSpace, const char *szDeviceUnder);
int KESTHASpaceDeleteDl(SPACE_INFO *pSpace);

/* Snapshot origin (SNAPSHOT_ORG) */
int SnapshotOrg_Create(const VSPACE_CREATE_INPUT *pIn, char szOut[128]);
int SnapshotOrg_Delete(const VSPACE_DELETE_INPUT *pIn);
int SnapshotOrg_Load(const VSPACE_LOAD_INPUT *pIn, char szOut[128]);
int SnapshotOrg_UnLoad(const VSPACE_UNLOAD_INPUT *pIn);
int SnapshotOrg_Resize(const VSPACE_RESIZE_INPUT *pIn);
int SnapshotOrg_Status(const VSPACE_STATUS_INPUT *pIn, uint32_t *pActive);
int SnapshotOrg_Init(uint32_t spaceType);
int SnapshotOrg_CanDo(const VSPACE_CANDO_INPUT *pIn);
int SnapshotOrg_IsSupported(void);
int SnapshotOrg_ConfSearch(const VSPACE_CONF_SEARCH_INPUT *pIn, void **ppFound);
void *SnapshotOrg_ConfigGet(void);
void SnapshotOrg_ConfigFree(void *pConfig);

#ifdef __cplusplus
}
#endif

#endif /* KEST_VSPACE_H */
