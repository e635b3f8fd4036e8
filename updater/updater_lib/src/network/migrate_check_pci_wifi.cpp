/*
 * Removes leftover wireless and bridge settings when the defaults do not set support_pci_wifi to
 * yes. The result is 0 whatever could be removed.
 */
#include <cstdio>
#include <initializer_list>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/updt_network.h"
#include "step/step_log.h"

int MigrateCheckPciWifi(void)
{
    if (KLIBCFileCheckKeyValue(SZF_DEF_KESTINFO, "support_pci_wifi", "yes", 0) == 1)
        return 0;
    char szPath[1024];
    // Failures are ignored: most of these files never existed.
    for (const char *name : {"wlan0", "lbr0", "br0"}) {
        snprintf(szPath, sizeof szPath, "/etc/sysconfig/network-scripts/ifcfg-%s", name);
        KLIBCFileUnlink(szPath);
    }
    // The eth0 file itself stays and loses only its BRIDGE key, which could otherwise name a
    // bridge whose file was just deleted.
    snprintf(szPath, sizeof szPath, "/etc/sysconfig/network-scripts/ifcfg-%s", "eth0");
    KLIBCFileRemoveKey(szPath, "BRIDGE");
    KLIBCFileUnlink("/usr/kest/etc/pci-wireless.info");
    for (const char *fmt : {"/etc/dhcpd/dhcpd-%s-%s.info", "/etc/dhcpd/dhcpd-%s-%s.conf"}) {
        // Both placeholders take the same name, giving dhcpd-lbr0-lbr0.info and then
        // dhcpd-lbr0-lbr0.conf.
        snprintf(szPath, sizeof szPath, fmt, "lbr0", "lbr0");
        KLIBCFileUnlink(szPath);
    }
    for (const char *fmt : {"/etc/hostapd/hostapd-%s.info", "/etc/hostapd/hostapd-%s.conf"}) {
        snprintf(szPath, sizeof szPath, fmt, "wlan0");
        KLIBCFileUnlink(szPath);
    }
    return 0;
}
