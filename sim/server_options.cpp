#include "server_options.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vidmux {

bool isLoopbackHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool loopback = true;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) != 127) {
            loopback = false;
        }
    }
    freeaddrinfo(found);
    return loopback;
}

} // namespace vidmux
