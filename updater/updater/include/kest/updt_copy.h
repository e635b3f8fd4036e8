/* The copy phase: the system archive and the packages of the update staged on
 * the target volume (gUpdt.szVolume) for the next boot, and the new boot
 * images kept on the system partition for a later migration. */
#ifndef KEST_UPDT_COPY_H
#define KEST_UPDT_COPY_H

#include "kest/updt.h"
#include "kest/updt_check.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_ARCHIVE_NAME "hda1.tgz"
#define UPDT_STAGED_TAR "KestUpgrade.tar"
#define UPDT_STAGED_TGZ "KestUpgrade.tar.gz"
#define UPDT_PACKAGES_NAME "packages"
#define UPDT_STAGED_PACKAGES "KestUpgradePackages"
#define UPDT_GROUP_INSTALL_MARK "/tmp/lock.grinst"
#define UPDT_MIGRATION_DIR UPDT_ROOT_MOUNT "/.kest/patch"

/* The whole phase: 0, or UPDT_ERR_MOVE_HDA1 when the system archive could not
 * be staged (nothing of this run is left on the volume then). */
int UPDTCopyPhase(const UPDTPATCHVER *pPatch, int blDecompress);
/* The system archive decompressed to KestUpgrade.tar or moved to
 * KestUpgrade.tar.gz (a missing archive is fine): 0, or UPDT_ERR_MOVE_HDA1
 * after UPDTStageCleanUp. */
int UPDTStageSystemArchive(const UPDTPATCHVER *pPatch, int blDecompress);
/* Removes the staged archives and packages from the volume. */
void UPDTStageCleanUp(void);
/* Progress C:70, then the packages moved to KestUpgradePackages: 0, or -1
 * (logged) when they could not be. */
int UPDTMovePackages(void);
/* The boot images copied into the system partition's migration folder: 0, or
 * -1 (logged); the previous complete set stays when the copy fails. */
int UPDTKeepMigrationImages(void);

#ifdef __cplusplus
}
#endif

#endif
