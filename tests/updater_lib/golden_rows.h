// The rows of both step tables as they must stand, in run order.
#pragma once

#include "kest/updt.h"

namespace golden {

// Fixed expected data, with no logic of its own: two constant arrays of one row type, one for each
// step table, to be held against the real tables. A row's place in its array is part of what is
// expected, so moving a row changes the expectation as much as editing one does. Nothing here is
// computed from the real tables, so adding, dropping or moving a step there needs the same edit
// here by hand. The arrays carry no end marker, and their length comes from the initializer alone.
struct Row {
    // Neither unique nor a sort key: 1806 stands on two neighbouring rows, and 1565 on two rows
    // far apart. Zero is an ordinary value found in both tables, so it cannot serve as a
    // terminator.
    unsigned build;
    // Holds one of the UPDT_EVENT_ constants. The rows are filled by position and this field has
    // the same type as build, so swapping the two values in a row would still compile.
    unsigned event;
    // Points at a string literal, which lives for the whole program, so nobody frees it. Compare
    // it by content and not by pointer, since equal literals elsewhere may have another address.
    // The name is what tells apart rows that share both build and event, such as the two at 886.
    const char *name;
};

// The order follows neither build nor event, so do not sort it: the first rows run 659, 552, 555,
// 681, and 1568 comes after the two 1806 rows. Rows of the less common events stand in among the
// BEFORE_SERVICE_START ones. Picking out BEFORE_NETWORK_START, for example, gives UpdateMTUKey
// (547) and then UpgradeBondMTUKey (865), while BEFORE_HOLVID_START gives only
// UpdateSchedPowerConfig (1311). Being inline, the array is one object shared by every source file
// that includes it.
inline constexpr Row kMain[] = {
    {659, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateFTPPassivePortRange"},
    {552, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRsyncdSecrets"},
    {555, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSmmspGroup"},
    {681, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateLocalbkp"},
    {1320, UPDT_EVENT_BEFORE_SERVICE_START, "UpgradePHPUserSetting"},
    {1403, UPDT_EVENT_BEFORE_SERVICE_START, "UpdatePHPUserSettingDisplayErrors"},
    {1521, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAddNewPathToOpenBaseDir"},
    {1537, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateHttpsSetting"},
    {1540, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateForceEnablePdoPgsql"},
    {1565, UPDT_EVENT_BEFORE_SERVICE_START, "UpdatePHPUserSettingSafeModeExecDir"},
    {1806, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAddEtcDefToOpenBaseDir"},
    {1806, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateForceEnableMbstring"},
    {1568, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNTPServer"},
    {1587, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDelS2SEntryFromCrontab"},
    {1593, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateUsrKestEtcPreference"},
    {807, UPDT_EVENT_BEFORE_SERVICE_START, "UpgradeCodePage"},
    {1598, UPDT_EVENT_BEFORE_SERVICE_START, "UpgradeNetBackupDataFormat"},
    {1507, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDefaultFanSpeedType"},
    {1523, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateGenerateNewThumbnails"},
    {702, UPDT_EVENT_BEFORE_SERVICE_START, "UpdatePhotoEadirPrivilege"},
    {1499, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDropMediaDB"},
    {882, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateBackupPgSqlDB"},
    {1518, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAddAdminGroup"},
    {1525, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateFirewallConf"},
    {0, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateUnlinkManUtil"},
    {0, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateUnlinkOldPHPConf"},
    {0, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateCrondConf"},
    {0, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateZoneInfo"},
    {547, UPDT_EVENT_BEFORE_NETWORK_START, "UpdateMTUKey"},
    {770, UPDT_EVENT_BEFORE_SERVICE_START, "UpdatePasswdUserHomePathSet"},
    {770, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateUserConfInit"},
    {1527, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateKestUserAppPrivilegeInit"},
    {2004, UPDT_EVENT_BEFORE_SERVICE_START, "RemoveBrovixPriv"},
    {775, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateCreatePostrelUsers"},
    {865, UPDT_EVENT_BEFORE_NETWORK_START, "UpgradeBondMTUKey"},
    {867, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateConvertFTPWriteOnly"},
    {886, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRemoveALB"},
    {886, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateConvertFTPBlockIP"},
    {887, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSqueezeCenter"},
    {902, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRemoveMailTestKey"},
    {1073, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRemoveShadowWorldRead"},
    {1074, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAddRunTelnetInKestinfo"},
    {1100, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAddRsyncCharSetInfo"},
    {1213, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateIPsdenyforIPv6"},
    {1312, UPDT_EVENT_BEFORE_SERVICE_START, "UpgradeEA"},
    {1237, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNetBkp"},
    {1565, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNetbkpConfigServerName"},
    {1233, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateMovePgSQL"},
    {1239, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSNMPConfigforIPv6"},
    {1244, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateMigrateISCSIConf"},
    {1311, UPDT_EVENT_BEFORE_HOLVID_START, "UpdateSchedPowerConfig"},
    {1835, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateForceEnableCurl"},
    {1891, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateFirewallPPPoEConf"},
    {1869, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRenewUserGroup"},
    {1911, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateTimezoneEkaterinburg"},
    {1918, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateCryptConfPasswords"},
    {2123, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateCustomizedPortConf"},
    {2134, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDisableZendGuardLoader"},
    {2140, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSmbAdminUsers"},
    {2150, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDisableIntl"},
    {2156, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateAutoUpdateSchedule"},
    {2157, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateUPnPRouterConf"},
    {2170, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateMoveServerCACert"},
    {2173, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateBkpSharesToFolders"},
    {2177, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateApacheAltPortConf"},
    {2178, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateEncryptEventPass"},
    {2198, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSmbpasswdRemoveSystemUsers"},
    {2201, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRemovePackageRcScripts"},
    {2205, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateEventPassCrypt"},
    {2205, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSMSPassCrypt"},
    {2520, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNtpToNtpd"},
    {2532, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateSNMPLocalCommunity"},
    {2534, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateRecycleBinConf"},
    {2558, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateBackupQuillmereConf"},
    {2615, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNtpClientServerKeys"},
    {2615, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDomainDNS"},
    {2636, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateNtpConf"},
    {2636, UPDT_EVENT_BEFORE_SERVICE_START, "UpdateDDNSHeartbeat"},
};

// Each build here is 0, so only event and name tell the rows apart. The events are interleaved as
// well: the two BEFORE_SPACE_ASSEMBLE rows are first and fourth, with a service row and a network
// row between them. That event does not occur in kMain.
inline constexpr Row kMigrate[] = {
    {0, UPDT_EVENT_BEFORE_SPACE_ASSEMBLE, "MigrateSetConfigureToNo"},
    {0, UPDT_EVENT_BEFORE_SERVICE_START, "MigrateCheckKestLog"},
    {0, UPDT_EVENT_BEFORE_NETWORK_START, "MigrateCheckInfoMaxLanPort"},
    {0, UPDT_EVENT_BEFORE_SPACE_ASSEMBLE, "MigrateCheckDomainConf"},
    {0, UPDT_EVENT_BEFORE_NETWORK_START, "MigrateCheckPciWifi"},
};

}  // namespace golden
