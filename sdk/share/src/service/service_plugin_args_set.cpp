/*
 * Hands a service change to the plugins: flags, daemon action and result become named integer
 * arguments, then the action for the phase runs.
 */
#include "kest/plugin.h"
#include "kest/service.h"

int ServicePluginArgsSet(int phase, KLIBSERVICEPLUGINARGS *pArgs)
{
    if (pArgs == nullptr || !pArgs->common.fInit) return -1;
    KLIBPLUGINCOMMONDATA *p = &pArgs->common;
    uint32_t flags = pArgs->changeFlags;
    // The chain stops at the first argument that cannot be set, so plugins do not run with a
    // partial set.
    if (KLIBCPluginSetArgInt(p, "SERVICE_IP_CHANGE", (flags & KEST_SERVICE_CHANGE_IP) ? 1 : 0) != 0 ||
        KLIBCPluginSetArgInt(p, "SERVICE_HOSTNAME_CHANGE", (flags & KEST_SERVICE_CHANGE_HOSTNAME) ? 1 : 0) != 0 ||
        KLIBCPluginSetArgInt(p, "SERVICE_MTU_CHANGE", (flags & KEST_SERVICE_CHANGE_MTU) ? 1 : 0) != 0 ||
        KLIBCPluginSetArgInt(p, "SERVICE_DAEMON_ACTION", int(pArgs->daemonAction)) != 0 ||
        KLIBCPluginSetArgInt(p, "RESULT", pArgs->result) != 0)
        return -1;
    return KLIBCPluginAction(phase, p);
}
