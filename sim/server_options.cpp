/*
 * Resolves a host name to IPv4 addresses with getaddrinfo and judges from that list whether the
 * host is loopback only.
 */
#include "server_options.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vidmux {

std::vector<sockaddr_in> ipv4Addresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<sockaddr_in> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_in address{};
        std::memcpy(&address, a->ai_addr, sizeof address);
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

bool isLoopbackHost(const std::string& host) {
    const std::vector<sockaddr_in> addresses = ipv4Addresses(host);
    // An empty list would pass the loop below without a failing address and count as loopback, so
    // it is answered first.
    if (addresses.empty()) {
        return false;
    }
    for (const sockaddr_in& address : addresses) {
        if ((ntohl(address.sin_addr.s_addr) >> 24) != 127) {
            return false;
        }
    }
    return true;
}

} // namespace vidmux
