#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::testing {

// The multiplexer simulator as a child process on a loopback port of its
// choosing, for end-to-end tests and benchmarks.
class SimulatorProcess {
public:
    // `arguments` are passed after the topology and port options.
    explicit SimulatorProcess(QStringList arguments = {}, QString topology = {});
    ~SimulatorProcess();

    // Starts it (on the previous port when restarted) and waits for its ready
    // line; false with the reason in error() when it does not come in time.
    bool start(int deadlineMs = 20000);
    // SIGTERM, then waits for the exit.
    void stop();
    void kill();   // SIGKILL
    void pause();  // SIGSTOP: the server answers nothing
    void resume(); // SIGCONT
    bool isRunning() const;

    int port() const { return m_port; }
    const QString& error() const { return m_error; }
    // The access component's directory entry that points the panel here.
    QString directoryEntry(const QString& context = QStringLiteral("ZELB"),
                           const QString& server = QStringLiteral("VIDMUX")) const;
    // tango://127.0.0.1:PORT/ZELB/VIDMUX/<device>#dbase=no
    QString deviceUrl(const QString& device) const;

    // Runs a Python (PyTango) statement against the multiplexer device, as
    // another TANGO client would; `mp` names the MPServer proxy. Gives the
    // script's standard output, trimmed.
    QString runClient(const QString& statements, bool* ok = nullptr) const;
    // Reads a text attribute through another client.
    QString readText(const QString& device, const QString& attribute) const;

private:
    QStringList m_arguments;
    QString m_topology;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace tarnwick::testing
