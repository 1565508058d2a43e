#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>

namespace tarnwick::test {

// The reference TangoTest device server, run database-less on a free
// loopback port for one device. The first start settles the port (it may
// differ from port() before it); restarts keep it, as clients know it then.
class TangoTestServer {
public:
    // `device` is domain/family/member, e.g. "t1/read/1".
    explicit TangoTestServer(QString device);
    ~TangoTestServer();

    TangoTestServer(const TangoTestServer&) = delete;
    TangoTestServer& operator=(const TangoTestServer&) = delete;

    static bool available();

    // Starts the server and waits until its device answers a ping (10 s).
    // A first start that loses its port to another process (TangoTest ends
    // at once, or does not answer) tries again on another one, up to five
    // ports. False, with the reason in error(), when it does not answer.
    bool start();
    void kill();    // ends it at once (SIGKILL) and waits for the end
    void suspend(); // SIGSTOP: the server keeps its socket but answers nothing
    void resume();  // SIGCONT

    std::uint16_t port() const { return m_port; }
    const QString& error() const { return m_error; }

    // The directory entry that reaches this server, CONTEXT/SERVER=HOST:PORT;
    // final once start() succeeded.
    QString directoryEntry() const;

    // Writes `value` to the device's integer attribute `attribute` through a
    // TANGO client of its own, not through the component under test; false
    // when the server did not take it.
    bool writeInteger(const QString& attribute, std::int32_t value);

private:
    enum class Attempt { Ready, PortLost, Failed };
    Attempt startOnce();

    QString m_device;
    std::uint16_t m_port = 0;
    bool m_started = false; // started once: the port is settled
    QProcess m_process;
    QString m_error;
};

} // namespace tarnwick::test
