// The connection watch against a listening socket of the test's own: what
// the watch says when the other end goes away, and when it closes in order.
#include "access/tango/ServerWatch.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using tarnwick::tango::ServerWatch;

namespace {

// A listening socket on a loopback port of the system's choosing.
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(); }
    int port() const { return m_port; }
    int accept() { return ::accept(m_fd, nullptr, nullptr); }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Waits until the watch's socket is readable, as the link does.
bool readable(const ServerWatch& watch) {
    pollfd p{watch.fd(), POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
}

TEST(ServerWatch, NothingHappensWhileTheServerKeepsTheConnection) {
    Listener server;
    auto watch = ServerWatch::open("127.0.0.1", server.port(), 1000);
    ASSERT_TRUE(watch);
    const int accepted = server.accept();
    pollfd p{watch->fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_EQ(watch->state(), ServerWatch::State::Open);
    ::close(accepted);
}

TEST(ServerWatch, ConnectionEndingWithoutAWordIsLost) {
    Listener server;
    auto watch = ServerWatch::open("localhost", server.port(), 1000);
    ASSERT_TRUE(watch);
    ::close(server.accept()); // as the kernel does for a process that ended
    ASSERT_TRUE(readable(*watch));
    EXPECT_EQ(watch->state(), ServerWatch::State::Lost);
}

TEST(ServerWatch, ServerClosingInOrderIsReopenedWhileItListens) {
    Listener server;
    auto watch = ServerWatch::open("127.0.0.1", server.port(), 1000);
    ASSERT_TRUE(watch);
    const int accepted = server.accept();
    const char closeMessage[] = "GIOP\x01\x00\x01\x05\x00\x00\x00\x00";
    ASSERT_EQ(::write(accepted, closeMessage, 12), 12);
    ::close(accepted);
    ASSERT_TRUE(readable(*watch));
    EXPECT_EQ(watch->state(), ServerWatch::State::ClosedByServer);
    ASSERT_TRUE(watch->reopen(1000));
    EXPECT_EQ(watch->state(), ServerWatch::State::Open);

    server.close();
    EXPECT_FALSE(watch->reopen(1000));
}

TEST(ServerWatch, NoListenerNoWatch) {
    int port = 0;
    {
        Listener gone;
        port = gone.port();
    }
    EXPECT_FALSE(ServerWatch::open("127.0.0.1", port, 1000));
    EXPECT_FALSE(ServerWatch::open("no-such-host.invalid", 10000, 1000));
}

} // namespace
