#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>

namespace tarnwick::testing {

SimulatorProcess::SimulatorProcess(QStringList arguments, QString topology)
    : m_arguments(std::move(arguments)),
      m_topology(topology.isEmpty() ? QStringLiteral(DEMO_TOPOLOGY) : std::move(topology)) {}

SimulatorProcess::~SimulatorProcess() {
    kill();
}

bool SimulatorProcess::start(int deadlineMs) {
    kill();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setProgram(QStringLiteral(VIDMUX_SIM));
    m_process->setArguments(
        QStringList{"--topology", m_topology, "--port", QString::number(m_port)} + m_arguments);
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("vidmux-sim did not start: ") + m_process->errorString();
        return false;
    }
    static const QRegularExpression ready(
        QStringLiteral("^vidmux-sim: ready tango://[^:]+:(\\d+)/"));
    const QDeadlineTimer deadline(deadlineMs);
    QByteArray out;
    while (!deadline.hasExpired()) {
        if (!m_process->canReadLine() &&
            !m_process->waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (const auto m = ready.match(line); m.hasMatch()) {
                m_port = m.captured(1).toInt();
                return true;
            }
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
    }
    m_error = QStringLiteral("no ready line from vidmux-sim; stderr: ") +
              QString::fromUtf8(m_process->readAllStandardError());
    kill();
    return false;
}

void SimulatorProcess::stop() {
    if (!isRunning())
        return;
    resume();
    m_process->terminate();
    if (!m_process->waitForFinished(10000))
        kill();
}

void SimulatorProcess::kill() {
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

void SimulatorProcess::pause() {
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void SimulatorProcess::resume() {
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool SimulatorProcess::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

QString SimulatorProcess::directoryEntry(const QString& context, const QString& server) const {
    return context + QLatin1Char('/') + server + QStringLiteral("=127.0.0.1:") +
           QString::number(m_port);
}

QString SimulatorProcess::deviceUrl(const QString& device) const {
    return QStringLiteral("tango://127.0.0.1:%1/ZELB/VIDMUX/%2#dbase=no").arg(m_port).arg(device);
}

QString SimulatorProcess::runClient(const QString& statements, bool* ok) const {
    QProcess python;
    const QString script = QStringLiteral("import tango, time\nmp = tango.DeviceProxy('%1')\n%2\n")
                               .arg(deviceUrl(QStringLiteral("MPServer")), statements);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    const bool finished = python.waitForFinished(30000);
    if (ok)
        *ok = finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!finished)
        python.kill();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

QString SimulatorProcess::readText(const QString& device, const QString& attribute) const {
    return runClient(QStringLiteral("print(tango.DeviceProxy('%1').read_attribute('%2').value)")
                         .arg(deviceUrl(device), attribute));
}

} // namespace tarnwick::testing
