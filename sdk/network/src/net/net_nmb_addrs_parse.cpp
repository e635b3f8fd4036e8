/*
 * Picks IPv4 addresses out of nmblookup's output line by line, keeping their order and any
 * repeats.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include "net_internal.h"

std::vector<std::string> knet::NmbAddrsParse(std::string_view out, std::string_view host)
{
    std::vector<std::string> addrs;
    std::string pattern = std::string(host) + "<";
    while (!out.empty()) {
        size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        // The last line may lack its newline; an empty rest then ends the loop.
        out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        if (line.find(pattern) == std::string_view::npos) continue;
        size_t start = line.find_first_not_of(" \t\r\v\f");
        if (start == std::string_view::npos) continue;
        size_t end = line.find_first_of(" \t\r\v\f", start);
        std::string_view word = line.substr(start, end == std::string_view::npos ? end : end - start);
        if (word.size() > 45) continue;
        std::string addr(word);
        in_addr a{};
        // inet_pton stops at a NUL, so a word holding one is dropped before its tail could go
        // unchecked.
        if (addr.find('\0') == std::string::npos && inet_pton(AF_INET, addr.c_str(), &a) == 1) addrs.push_back(addr);
    }
    return addrs;
}
