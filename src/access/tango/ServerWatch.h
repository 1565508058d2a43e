#pragma once

#include <memory>
#include <string>
#include <utility>

namespace tarnwick::tango {

// A plain TCP connection to a device server's port that never carries a
// request. The kernel ends it the moment the server's process ends (killed,
// stopped, crashed, restarting), so a link learns of that without calling
// the server. A server that hangs keeps it open; TANGO's heartbeat and the
// link's reads answer for that. Needs no TANGO.
class ServerWatch {
public:
    // Connects within `timeoutMs`; null when the server cannot be reached.
    static std::unique_ptr<ServerWatch> open(const std::string& host, int port, int timeoutMs);
    ~ServerWatch();
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    // To wait on with poll(): readable once the connection ended or the
    // server wrote to it.
    int fd() const { return m_fd; }

    enum class State {
        Open,
        // The server wrote to it: its ORB closes a connection that carried
        // no request for a while (omniORB after about 180 s), and says so
        // first. The server still runs.
        ClosedByServer,
        // It ended without a word: the server's process ended.
        Lost,
    };
    // After fd() became readable.
    State state();

    // Connects again to the same address; false when the server refuses.
    bool reopen(int timeoutMs);

private:
    ServerWatch(int fd, std::string host, int port)
        : m_fd(fd), m_host(std::move(host)), m_port(port) {}
    static int connectTo(const std::string& host, int port, int timeoutMs);
    int m_fd;
    std::string m_host;
    int m_port;
};

} // namespace tarnwick::tango
