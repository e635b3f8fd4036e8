/* Multi-result record: one error code per item of a batch operation and a
 * flag for a failed plug-in. One heap block; KLIBCMResultInit may move it. */
#ifndef KEST_MRESULT_H
#define KEST_MRESULT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_KLIBMRESULT_ {
    unsigned int nItems;       /* number of items */
    unsigned int cbAlloc;      /* size of the block in bytes */
    unsigned int pluginError;  /* 1 when a plug-in failed */
    unsigned int coreError[1]; /* nItems codes follow: 0 = item succeeded */
} KLIBMRESULT;

KLIBMRESULT *KLIBCMResultAlloc(void);
/* The record (moved when it had to grow) for nItems items, every code set to
 * initCode, the plug-in flag cleared; NULL on failure (the record is then freed). */
KLIBMRESULT *KLIBCMResultInit(KLIBMRESULT *pMResult, unsigned int nItems, unsigned int initCode);
int KLIBCMResultSetCoreError(KLIBMRESULT *pMResult, unsigned int idx, unsigned int code);
int KLIBCMResultSetPluginError(KLIBMRESULT *pMResult);
int KLIBCMResultCoreSuccess(const KLIBMRESULT *pMResult);
int KLIBCMResultPluginSuccess(const KLIBMRESULT *pMResult);
unsigned int *KLIBCMResultCoreErrorsGet(KLIBMRESULT *pMResult);
/* Reallocates to (cbNeed with its low 3 bits cleared) + 8 bytes; NULL on failure
 * (for lack of memory the old record is freed). */
KLIBMRESULT *KLIBCMResultExpand(KLIBMRESULT *pMResult, unsigned int cbNeed);
void KLIBCMResultFree(KLIBMRESULT *pMResult);

#ifdef __cplusplus
}
#endif

#endif /* KEST_MRESULT_H */
