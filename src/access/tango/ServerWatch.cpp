/*
 * Opens an idle TCP connection to a host and port and tells from its socket how it ended. Both
 * open() and reopen() get their descriptor from connectTo(), which hands over ownership. state()
 * reads that descriptor without blocking, and the destructor closes it.
 */
#include "access/tango/ServerWatch.h"

#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::tango {

int ServerWatch::connectTo(const std::string& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int result = -1;
    // Addresses are tried in resolver order until one connects; a failed one's socket is closed
    // before the next.
    for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // A refused connection also makes the socket writable, so only SO_ERROR being 0 proves
            // success.
            connected = poll(&p, 1, timeoutMs) == 1 &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected)
            result = fd;
        else
            ::close(fd);
    }
    freeaddrinfo(found);
    return result;
}

std::unique_ptr<ServerWatch> ServerWatch::open(const std::string& host, int port, int timeoutMs) {
    const int fd = connectTo(host, port, timeoutMs);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<ServerWatch>(new ServerWatch(fd, host, port));
}

ServerWatch::~ServerWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

ServerWatch::State ServerWatch::state() {
    char bytes[64];
    const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0)
        return State::ClosedByServer;
    // Nothing to read yet, or an interrupted call, says nothing about the connection's end; 0
    // bytes (end of stream) or another error falls through to Lost.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return State::Open;
    return State::Lost;
}

bool ServerWatch::reopen(int timeoutMs) {
    const int fd = connectTo(m_host, m_port, timeoutMs);
    if (fd < 0)
        return false;
    ::close(m_fd);
    // Replaced only after connecting, so a failed attempt keeps the old descriptor.
    m_fd = fd;
    return true;
}

} // namespace tarnwick::tango
