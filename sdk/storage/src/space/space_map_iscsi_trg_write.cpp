/*
 * Writes one iscsitrg element through the leaf writer in kspace.
 */
#include "space_internal.h"

void SpaceMapIscsiTrgWrite(FILE *pStream, int tabs, const char *szPath, const char *szDevPath)
{
    kspace::MapLeafWrite(pStream, tabs, "iscsitrg", szPath, szDevPath);
}
