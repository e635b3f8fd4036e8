#include <cstdio>
#include <string>

#include "kest/autoblock.h"
#include "kest/conf.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "kest/net.h"
#include "kest/szlist.h"
#include "kest/updt_security.h"
#include "kestcore/file_lines.h"
#include "kestshare/ftputil_lines.h"
#include "security/deny_records.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

// The address as the FTP daemon reads the host (each number as strtol reads
// it in base 0: "010" is eight, "0x0a" ten), in the plain dotted form in which
// the auto-block list is matched; false for a host that is no IPv4 address.
bool CanonicalIPv4(const char *szHost, std::string *pOut)
{
    int part[4];
    if (KESTNetIsIPAddr(szHost) != 1 || KESTNetSepIP(szHost, part) != 4)
        return false;
    char sz[16];
    std::snprintf(sz, sizeof sz, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
    *pOut = sz;
    return true;
}

// Adds each host's address to the auto-block list; the hosts added go into
// *ppAdded. False when an add failed.
bool AddHosts(const KLIBSZLIST *pList, KLIBSZLIST **ppAdded)
{
    bool allAdded = true;
    std::string ip;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *szHost = KLIBCSzListGet(pList, i);
        if (!CanonicalIPv4(szHost, &ip)) {
            UPDT_STEP_ERR("FTP blocked host [%s] is no IPv4 address, left in %s", szHost, SZF_HOSTS_DENY);
            continue;
        }
        if (KESTAutoBlockIPAdd(ip.c_str()) != 0) {
            UPDT_STEP_ERR("KESTAutoBlockIPAdd() failed!! szIP=[%s], kesterr=[0x%04X]", ip.c_str(), KLIBCErrGet());
            allAdded = false;
        } else if (KLIBCSzListPush(ppAdded, szHost) < 0) {
            allAdded = false;
        }
    }
    return allAdded;
}

// The hosts of /etc/hosts.deny that are no address (a mask, a name, an IPv6
// address) stay there: each is said, since the list the move reads leaves them out.
void LogHostsLeft()
{
    kfile::LineReader in;
    if (!in.Open(SZF_HOSTS_DENY))
        return;
    std::string_view line, host;
    std::string copy;
    while (in.Next(&line)) {
        if (!kftp::DenyLineAddress(line, &host))
            continue;
        copy.assign(host);
        if (KESTNetIsIPAddr(copy.c_str()))
            continue;
        // Named whole: an IPv6 address holds the ':' that ends the address read.
        std::string_view rest = line.substr(line.find(':') + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
            rest.remove_suffix(1);
        copy.assign(rest);
        UPDT_STEP_ERR("FTP blocked host [%s] is no IPv4 address, left in %s", copy.c_str(), SZF_HOSTS_DENY);
    }
}

int ConvertFTPBlockIP()
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    KLIBSZLIST *pAdded = KLIBCSzListAlloc(1024);
    if (pList == nullptr || pAdded == nullptr) {
        UPDT_STEP_ERR("Out of memory!!");
        KLIBCSzListFree(pList);
        KLIBCSzListFree(pAdded);
        return -1;
    }
    pList->sortMode = KLIBSZLIST_SORT_BYTE;
    pAdded->sortMode = KLIBSZLIST_SORT_BYTE;
    int ret = 0;
    int n = ConnSecurityDenyIPEnum(&pList);
    if (n >= 0)
        LogHostsLeft();
    if (n < 0) {
        UPDT_STEP_ERR("Failed to get FTP blocked ip list.");
        ret = -1;
    } else if (n > 0 && updtdeny::ConvertRecords(SZF_AUTOBLOCK_DENY) != 0) {
        // A unit of build 886 or older still holds the deny list in 8-byte
        // records, which the adder would read as 44-byte ones: unwidened, the
        // hosts stay where they are and nothing changes.
        UPDT_STEP_ERR("Failed to convert %s to the wide records, FTP blocked hosts left in %s", SZF_AUTOBLOCK_DENY,
                      SZF_HOSTS_DENY);
        ret = -1;
    } else if (n > 0) {
        bool store = true;
        if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "ftpipautodeny", "yes", 0) == 1) {
            const KESTAUTOBLOCKCONF conf = {5, 10, 0};
            if (KESTAutoBlockConfSet(&conf) != 0) {
                UPDT_STEP_ERR("Failed to set autoblock config.");
                store = false;  // the switch stays for the next run
            }
        }
        if (store)
            updtstep::InfoKeyRemove("ftpipautodeny");
        if (AddHosts(pList, &pAdded) && pAdded->nItem > 0 && ConnSecurityDenyIPDelete(pAdded) < 0) {
            UPDT_STEP_ERR("Failed to delete FTP blocked hosts. kesterr=[0x%04X]", KLIBCErrGet());
            ret = -1;
        }
    }
    KLIBCSzListFree(pList);
    KLIBCSzListFree(pAdded);
    return ret;
}

}  // namespace

int UpdateConvertFTPBlockIP(void)
{
    int ret = ConvertFTPBlockIP();
    UPDT_STEP_ERR("%s, err: %d", "AutoBlockConvertFTPBlockIP", ret);
    if (ret == -1)
        UPDT_STEP_ERR("Failed to convert FTP block IP of Autoblock");
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
