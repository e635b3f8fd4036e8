/*
 * Reads the fields after the interface name of one /proc/net/route line; *route stays untouched
 * unless all ten parse.
 */
#include <cstdio>

#include "net_internal.h"

bool knet::RouteLineParse(std::string_view line, Route *route)
{
    size_t fields = line.find_first_of(" \t");
    std::string_view after = fields == std::string_view::npos ? std::string_view() : line.substr(fields);
    char rest[256] = {};
    after.copy(rest, sizeof rest - 1);
    unsigned long dest = 0, gateway = 0, mask = 0;
    unsigned int flags = 0;
    int refcnt = 0, use = 0, metric = 0, mtu = 0, window = 0, irtt = 0;
    if (std::sscanf(rest, "%lx%lx%X%d%d%d%lx%d%d%d", &dest, &gateway, &flags, &refcnt, &use, &metric, &mask,
                    &mtu, &window, &irtt) != 10)
        return false;
    route->dest = dest;
    route->gateway = gateway;
    route->mask = mask;
    route->flags = flags;
    return true;
}
