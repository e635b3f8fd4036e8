/*
 * Hands a volume's two paths to the shared leaf writer under the element name "volume".
 */
#include "space_internal.h"

void SpaceMapVolumeWrite(FILE *pStream, int tabs, const char *szPath, const char *szDevPath)
{
    kspace::MapLeafWrite(pStream, tabs, "volume", szPath, szDevPath);
}
