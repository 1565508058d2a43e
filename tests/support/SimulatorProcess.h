#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tarnwick::testing {

// The multiplexer simulator as a child process on a loopback port of its
// choosing, for every test that needs a device server. Its ready line is
// read here and nowhere else; its log (standard error) is kept in a file.
class SimulatorProcess {
public:
    // `arguments` are passed after the topology and port options; the demo
    // installation unless `topology` names another file.
    explicit SimulatorProcess(QStringList arguments = {}, QString topology = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The environment it starts with (the test's own unless set).
    void setEnvironment(const QProcessEnvironment& environment) { m_environment = environment; }

    // Starts it (on the previous port when restarted) and waits for its ready
    // line; false with the reason in error() when it does not come in time.
    bool start(int deadlineMs = 20000);
    // SIGTERM, then waits for the exit: its exit status, or -1 when it was
    // not running or had to be killed.
    int stop();
    // SIGTERM without waiting, so that several servers can end together;
    // stop() then waits.
    void requestStop();
    void kill(); // SIGKILL
    // SIGSTOP, and waits until the process has really stopped (a signal takes
    // effect asynchronously): from then on the server answers nothing.
    bool pause();
    // SIGCONT, and waits until the process runs again.
    bool resume();
    bool isRunning() const;
    qint64 pid() const;
    // The status it ended with by itself, or -1 while it runs or after a
    // signal ended it.
    int exitCode() const;

    int port() const { return m_port; }
    const QString& readyLine() const { return m_readyLine; }
    const QString& error() const { return m_error; }
    // The access component's directory entry that points the panel here.
    QString directoryEntry(const QString& context = QStringLiteral("ZELB"),
                           const QString& server = QStringLiteral("VIDMUX")) const;
    // tango://127.0.0.1:PORT/ZELB/VIDMUX/<device>#dbase=no
    QString deviceUrl(const QString& device) const;
    // tango://127.0.0.1:PORT/ZELB/VIDMUX/, to which a client adds a device.
    QString base() const;
    // What it wrote to its standard error so far, a line each.
    QStringList logLines() const;

    // True while a request waits unread at one of its connections: once the
    // process is paused, a client call that went out is blocked.
    bool requestPending() const;

    // Runs a Python (PyTango) statement against the multiplexer device, as
    // another TANGO client would; `mp` names the MPServer proxy. Gives the
    // script's standard output, trimmed.
    QString runClient(const QString& statements, bool* ok = nullptr) const;
    // Reads a text attribute through another client.
    QString readText(const QString& device, const QString& attribute) const;

private:
    bool waitForRunState(bool stopped) const;

    QStringList m_arguments;
    QString m_topology;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_readyLine;
    QString m_error;
};

} // namespace tarnwick::testing
