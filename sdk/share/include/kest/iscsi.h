/* iSCSI target service configuration: the four section files under
 * /usr/kest/etc (targets, LUNs, target-to-LUN mappings, initiator ACLs), their
 * loader into linked records, and the writers of single sections. Each file is
 * read and written under its own storage lock. */
#ifndef KEST_ISCSI_H
#define KEST_ISCSI_H

#include <stddef.h>
#include <stdint.h>

#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISCSI_TARGET_CONF "/usr/kest/etc/iscsi_target.conf"
#define ISCSI_LUN_CONF "/usr/kest/etc/iscsi_lun.conf"
#define ISCSI_MAPPING_CONF "/usr/kest/etc/iscsi_mapping.conf"
#define ISCSI_ACL_CONF "/usr/kest/etc/iscsi_acl.conf"

/* Ranges the writers accept. */
#define ISCSI_TID_MAX 256
#define ISCSI_LID_MAX 1024
#define ISCSI_LUN_NUMBER_MAX 255
#define ISCSI_AUTHORITY_MAX 3

/* Authentication types. */
#define ISCSI_AUTH_NONE 0
#define ISCSI_AUTH_CHAP 1
#define ISCSI_AUTH_MUTUAL_CHAP 2

/* LUN device types. */
#define ISCSI_DEV_FILE 1
#define ISCSI_DEV_BLOCK 2

/* Query word bits. */
#define ISCSI_Q_TID 0x0001u         /* targets and mappings: tid equals the target id */
#define ISCSI_Q_ROOTPATH 0x0002u    /* LUNs: rootpath equals */
#define ISCSI_Q_TARGET_NAME 0x0004u /* targets: name equals */
#define ISCSI_Q_IQN 0x0008u         /* targets: iqn equals */
#define ISCSI_Q_LUN_NAME 0x0010u    /* LUNs: name equals */
#define ISCSI_Q_LID 0x0020u         /* LUNs and mappings: lid equals the LUN id */
#define ISCSI_Q_LUN 0x0040u         /* mappings: lun equals the LUN number */
#define ISCSI_Q_LID_LIST 0x0080u    /* LUNs: lid in the LUN-id list */
#define ISCSI_Q_TID_LIST 0x0100u    /* targets: tid in the target-id list */
#define ISCSI_Q_MAPPED_ONLY 0x0200u /* keep only what mappings relate */
#define ISCSI_Q_TARGETS 0x1000u
#define ISCSI_Q_LUNS 0x2000u
#define ISCSI_Q_MAPPINGS 0x4000u
#define ISCSI_Q_ALL 0x7000u         /* exactly this word also leaves out backup objects */

/* Link of a circular doubly linked list; an empty head points to itself. */
typedef struct _tag_ISCSI_LIST_ {
    struct _tag_ISCSI_LIST_ *next;
    struct _tag_ISCSI_LIST_ *prev;
} ISCSI_LIST;

typedef struct _tag_ISCSI_TARGET_ {
    int32_t tid;
    int32_t enabled;      /* what the writer writes */
    int32_t enabled_copy; /* the loader fills both */
    int32_t hdr_chksum;
    int32_t data_chksum;
    int32_t bkp_obj;      /* 1 marks a backup object */
    char name[256];
    char iqn[256];
    uint32_t recv_seg_bytes;
    uint32_t send_seg_bytes;
    uint32_t max_sessions;
    int32_t auth_type;    /* ISCSI_AUTH_* */
    char username[64];
    char password[64];
    char mutual_username[64];
    char mutual_password[64];
    ISCSI_LIST link;
} ISCSI_TARGET;

typedef struct _tag_ISCSI_LUN_ {
    int32_t lid;
    int32_t pre_alloc;
    int32_t bkp_obj;
    int32_t vaai_support;
    uint64_t bytes;
    char name[256];
    char rootpath[4095];
    int32_t dev_type;     /* ISCSI_DEV_* */
    ISCSI_LIST link;
} ISCSI_LUN;

typedef struct _tag_ISCSI_MAPPING_ {
    int32_t lun;
    int32_t lid;
    int32_t tid;
    ISCSI_LUN *pLun;       /* NULL until related */
    ISCSI_TARGET *pTarget; /* NULL until related */
    ISCSI_LIST link;
} ISCSI_MAPPING;

typedef struct _tag_ISCSI_CONF_ {
    int32_t nLun;
    int32_t nTarget;
    int32_t nMapping;
    ISCSI_LIST luns;     /* of ISCSI_LUN, in file order */
    ISCSI_LIST targets;  /* of ISCSI_TARGET */
    ISCSI_LIST mappings; /* of ISCSI_MAPPING */
} ISCSI_CONF;

typedef struct _tag_ISCSI_CONF_QUERY_ {
    uint32_t query;      /* ISCSI_Q_* bits */
    int32_t tid;
    int32_t lid;
    int32_t lun;
    const char *szRootPath;
    const char *szTargetName;
    const char *szLunName;
    const char *szIqn;
    const int32_t *pTids;
    const int32_t *pLids;
    int32_t nTids;
    int32_t nLids;
} ISCSI_CONF_QUERY;

/* The record that holds a list link. */
#define ISCSI_ENTRY(pLink, type) ((type *)((char *)(pLink) - offsetof(type, link)))

/* ---- Loading ---- */

/* Fills pConf (counts 0 on entry) as the query asks; 0, or -1 with pConf emptied. */
int KESTISCSIConfGet(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf);
/* Frees the records of every list whose count is not 0; those counts become 0. */
int KESTISCSIConfFree(ISCSI_CONF *pConf);
/* Append the matching records of one file; the list's count, or -1. */
int ISCSIConfTargetLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf);
int ISCSIConfLunLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf);
int ISCSIConfMappingLoad(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf);
/* Points each mapping at its target and LUN; 0 or -1. */
int ISCSIConfMappingMake(ISCSI_CONF *pConf);
/* Applies ISCSI_Q_MAPPED_ONLY; 0 or -1. */
int ISCSIConfFilter(const ISCSI_CONF_QUERY *pQuery, ISCSI_CONF *pConf);
/* The file's section names into *ppList; their number (0 for no regular file), or -1. */
int ISCSIConfSectionEnum(const char *szFile, KLIBSZLIST **ppList);
/* One record from one section's pairs, allocated into *pp; 0 or -1. */
int ISCSITargetStructCreate(const KLIBSZHASH *pHash, ISCSI_TARGET **ppTarget);
int ISCSILunStructCreate(const KLIBSZHASH *pHash, ISCSI_LUN **ppLun);
int ISCSIMappingObjectCreate(const KLIBSZHASH *pHash, ISCSI_MAPPING **ppMapping);
/* Removes every ACL section of the target (1..256); 0 or -1. */
int ISCSIConfTargetAclsRemove(int tid);

/* ---- Writing ---- */

int KESTISCSIConfTargetAdd(const ISCSI_TARGET *pTarget);
int KESTISCSIConfTargetRemove(const int *pTid);
int KESTISCSIConfLunAdd(const ISCSI_LUN *pLun);
int KESTISCSIConfLunRemove(const int *pLid);
int KESTISCSIConfMappingAdd(int tid, int lid, int lun);
int KESTISCSIConfAclAdd(int tid, const char *szInitiator, int authority);
int KESTISCSIConfAclRemove(int tid, const char *szInitiator);
/* The number of targets of that name (0 none), or -1. */
int KESTISCSIIsTargetNameExist(const char *szName);

#ifdef __cplusplus
}
#endif

#endif /* KEST_ISCSI_H */
