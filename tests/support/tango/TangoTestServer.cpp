#include "TangoTestServer.h"

#include "LoopbackPort.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <tango.h>

namespace tarnwick::test {
namespace {

bool pings(std::string name) {
    try {
        Tango::DeviceProxy proxy(name);
        proxy.ping();
        return true;
    } catch (...) {
        return false;
    }
}

// True when process `pid` holds the socket listening on loopback port
// `port`: another test's TangoTest (another build's suite running beside this
// one) may serve a device of the same name on a port this one failed to take.
bool listensOn(qint64 pid, std::uint16_t port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return true; // cannot tell: take the ping's word
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QByteArray inode;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st ... inode (the tenth field)
        if (fields.size() > 9 && fields.at(1) == local && fields.at(3) == "0A")
            inode = fields.at(9);
    }
    if (inode.isEmpty())
        return false;
    const QString socket = QStringLiteral("socket:[%1]").arg(QString::fromLatin1(inode));
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System))
        if (fd.symLinkTarget().endsWith(socket))
            return true;
    return false;
}

} // namespace

TangoTestServer::TangoTestServer(QString device) : m_device(std::move(device)) {
    m_port = static_cast<std::uint16_t>(tarnwick::testing::freeLoopbackPort());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

TangoTestServer::~TangoTestServer() {
    kill();
}

bool TangoTestServer::available() {
    return !QString::fromUtf8(TARNWICK_TANGOTEST_EXECUTABLE).isEmpty();
}

QString TangoTestServer::directoryEntry() const {
    const QStringList parts = m_device.split(QLatin1Char('/'));
    return QStringLiteral("%1/%2=127.0.0.1:%3").arg(parts.value(0), parts.value(1)).arg(m_port);
}

bool TangoTestServer::writeInteger(const QString& attribute, std::int32_t value) {
    // cppTango takes names as non-const references.
    std::string name =
        QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no").arg(m_port).arg(m_device).toStdString();
    std::string attributeName = attribute.toStdString();
    try {
        Tango::DeviceProxy proxy(name);
        Tango::DeviceAttribute written(attributeName, static_cast<Tango::DevLong>(value));
        proxy.write_attribute(written);
        return true;
    } catch (...) {
        return false;
    }
}

bool TangoTestServer::start() {
    // The port was free when it was chosen, but nothing holds it until
    // TangoTest binds it: another process may take it in between. A restart
    // keeps its port, which clients already use.
    constexpr int kPortsToTry = 5;
    const int attempts = m_started ? 1 : kPortsToTry;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1)
            m_port = static_cast<std::uint16_t>(tarnwick::testing::freeLoopbackPort());
        switch (startOnce()) {
        case Attempt::Ready:
            m_started = true;
            m_error.clear();
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::PortLost:
            break;
        }
    }
    if (attempts > 1)
        m_error += QStringLiteral(" (tried %1 ports)").arg(attempts);
    return false;
}

TangoTestServer::Attempt TangoTestServer::startOnce() {
    if (m_port == 0) {
        m_error = QStringLiteral("no free port");
        return Attempt::PortLost;
    }
    m_process.start(QString::fromUtf8(TARNWICK_TANGOTEST_EXECUTABLE),
                    {QStringLiteral("test"), QStringLiteral("-nodb"), QStringLiteral("-dlist"),
                     m_device, QStringLiteral("-ORBendPoint"),
                     QStringLiteral("giop:tcp:127.0.0.1:%1").arg(m_port)});
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return Attempt::Failed;
    }
    const std::string name =
        QStringLiteral("tango://127.0.0.1:%1/%2#dbase=no").arg(m_port).arg(m_device).toStdString();
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() != QProcess::Running) {
            // Most likely the port was taken: TangoTest cannot bind it.
            m_error = QStringLiteral("TangoTest ended at start on port %1").arg(m_port);
            return Attempt::PortLost;
        }
        if (pings(name)) {
            if (listensOn(m_process.processId(), m_port))
                return Attempt::Ready;
            break; // the device answers from another process
        }
        QThread::msleep(50);
    }
    // Possibly another server on the port that is not this one.
    kill();
    m_error = QStringLiteral("TangoTest did not answer within 10 s on port %1").arg(m_port);
    return Attempt::PortLost;
}

void TangoTestServer::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
}

namespace {

// Waits until the kernel shows the process stopped (or running again): a
// signal is delivered after kill() returns.
void waitForStopState(qint64 pid, bool stopped) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray stat = file.readAll();
        file.close();
        // "pid (comm) S ...": the state follows the last ')'.
        const qsizetype at = stat.lastIndexOf(')') + 2;
        if (at < 2 || at >= stat.size())
            return;
        if ((stat.at(at) == 'T') == stopped)
            return;
        QThread::msleep(5);
    }
}

} // namespace

void TangoTestServer::suspend() {
    ::kill(pid_t(m_process.processId()), SIGSTOP);
    waitForStopState(m_process.processId(), true);
}

void TangoTestServer::resume() {
    ::kill(pid_t(m_process.processId()), SIGCONT);
    waitForStopState(m_process.processId(), false);
}

} // namespace tarnwick::test
