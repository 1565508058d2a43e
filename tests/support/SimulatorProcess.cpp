/*
 * Runs the simulator as a child process and watches it from outside. start launches it and reads
 * its output until the ready line gives the port, which the addresses, the client scripts and the
 * search for waiting requests then use. Pausing and stopping work by signals, with the effect of a
 * pause or resume confirmed through /proc. The port and the log folder belong to the object and
 * not to the process, so they survive a restart.
 */
#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

#include <sys/prctl.h>

namespace tarnwick::testing {

namespace {

// The process state letter of /proc/PID/stat ('T' when stopped), or 0.
char processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "pid (comm) S ...": the state follows the last ')'.
    const qsizetype at = text.lastIndexOf(')') + 2;
    // In "812 (vidmux-sim) S 1" the bracket is at 15 and the state at 17. Without a bracket
    // lastIndexOf gives -1 and the position becomes 1, which the lower bound rejects.
    return at >= 2 && at < text.size() ? text.at(at) : 0;
}

} // namespace

SimulatorProcess::SimulatorProcess(QStringList arguments, QString topology)
    : m_arguments(std::move(arguments)),
      m_topology(topology.isEmpty() ? QStringLiteral(DEMO_TOPOLOGY) : std::move(topology)) {}

SimulatorProcess::~SimulatorProcess() {
    kill();
}

bool SimulatorProcess::start(int deadlineMs) {
    // Ends an earlier process first, since its QProcess is replaced below. The port is left alone,
    // so a restart asks for the same one; before the first ready line it is 0.
    kill();
    m_readyLine.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no folder for the simulator's log: ") + m_dir.errorString();
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // Appending keeps the lines of earlier runs when the simulator is restarted.
    m_process->setStandardErrorFile(m_dir.filePath(QStringLiteral("vidmux-sim.log")),
                                    QIODevice::Append);
    m_process->setProcessEnvironment(m_environment);
    // It ends with the test, even one that crashed or was killed while the
    // simulator was stopped (SIGSTOP), which SIGTERM would not end.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->setProgram(QStringLiteral(VIDMUX_SIM));
    m_process->setArguments(
        QStringList{"--topology", m_topology, "--port", QString::number(m_port)} + m_arguments);
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("vidmux-sim did not start: ") + m_process->errorString();
        return false;
    }
    // "vidmux-sim: ready tango://HOST:PORT/CONTEXT/SERVER (N cameras, M servers)"
    static const QRegularExpression ready(
        QStringLiteral("^vidmux-sim: ready tango://[^/:]+:(\\d+)/"));
    const QDeadlineTimer deadline(deadlineMs);
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken before waiting, even from a process that has ended. A
        // wait without new data ends the loop only if the process is gone; otherwise the deadline
        // decides.
        if (!m_process->canReadLine() &&
            !m_process->waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))) &&
            m_process->state() == QProcess::NotRunning)
            break;
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (const auto m = ready.match(line); m.hasMatch()) {
                m_readyLine = line;
                m_port = m.captured(1).toInt();
                return true;
            }
        }
    }
    // Standard output carries only the ready line's side of the story, so the log is added to the
    // reason.
    m_error = QStringLiteral("no ready line from vidmux-sim; its log: ") + logLines().join('\n');
    kill();
    return false;
}

void SimulatorProcess::requestStop() {
    if (!isRunning())
        return;
    // A stopped process does not act on SIGTERM until it is continued, so a paused simulator has
    // to be resumed first.
    resume();
    m_process->terminate();
}

int SimulatorProcess::stop() {
    if (!isRunning())
        return -1;
    requestStop();
    if (!m_process->waitForFinished(20000)) {
        kill();
        return -1;
    }
    return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
}

void SimulatorProcess::kill() {
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    // Waits for the end so that QProcess notes the exit; start can then replace the object, and
    // isRunning gives false.
    m_process->waitForFinished(10000);
}

bool SimulatorProcess::pause() {
    // The running check has to come first: pid() is 0 without a process, and a signal sent to 0
    // would go to the test's own process group. The leading :: picks the system call over the
    // member function of the same name.
    return isRunning() && ::kill(pid_t(pid()), SIGSTOP) == 0 && waitForRunState(true);
}

bool SimulatorProcess::resume() {
    return isRunning() && ::kill(pid_t(pid()), SIGCONT) == 0 && waitForRunState(false);
}

// Polls without running the event loop: a test may pause the server from
// inside a transfer of the panel, where no event must be handled.
bool SimulatorProcess::waitForRunState(bool stopped) const {
    const qint64 id = pid();
    const QDeadlineTimer deadline(10000);
    // A process that has vanished reads as 0, which is not 'T': waiting for a resume then succeeds
    // at once, while waiting for a stop runs to the deadline.
    while ((processState(id) == 'T') != stopped) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

bool SimulatorProcess::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

int SimulatorProcess::exitCode() const {
    if (!m_process || m_process->state() != QProcess::NotRunning ||
        m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

qint64 SimulatorProcess::pid() const {
    return m_process ? m_process->processId() : 0;
}

QString SimulatorProcess::directoryEntry(const QString& context, const QString& server) const {
    return context + QLatin1Char('/') + server + QStringLiteral("=127.0.0.1:") +
           QString::number(m_port);
}

QString SimulatorProcess::base() const {
    return QStringLiteral("tango://127.0.0.1:%1/ZELB/VIDMUX/").arg(m_port);
}

QString SimulatorProcess::deviceUrl(const QString& device) const {
    // The suffix makes a TANGO client contact the server directly instead of looking the device up
    // in a TANGO database.
    return base() + device + QStringLiteral("#dbase=no");
}

QStringList SimulatorProcess::logLines() const {
    QFile file(m_dir.filePath(QStringLiteral("vidmux-sim.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool SimulatorProcess::requestPending() const {
    // /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", addresses and
    // queues in hex; state 01 is an established connection.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the heading
        while (!file.atEnd()) {
            // The columns are padded with blanks, so they are collapsed before the split to give
            // the fields fixed positions.
            const QList<QByteArray> f = file.readLine().simplified().split(' ');
            if (f.size() < 5 || f.at(3) != "01")
                continue;
            bool ok = false;
            // The port follows the colon in hex: "0100007F:A028" gives 41000. Comparing the local
            // port selects the server's end of a connection; at the client's end the same number
            // is the remote port.
            const int localPort = f.at(1).split(':').value(1).toInt(&ok, 16);
            if (!ok || localPort != m_port)
                continue;
            // The part after the colon is the receive queue, the bytes that arrived but were not
            // read yet: "00000000:0000001A" means 26 are waiting.
            if (f.at(4).split(':').value(1).toLongLong(&ok, 16) > 0 && ok)
                return true;
        }
    }
    return false;
}

QString SimulatorProcess::runClient(const QString& statements, bool* ok) const {
    QProcess python;
    // Both values go into one arg call, so a "%1" inside the statements is not taken for a
    // placeholder. The statements start at the left margin of the script and may span several
    // lines.
    const QString script = QStringLiteral("import tango, time\nmp = tango.DeviceProxy('%1')\n%2\n")
                               .arg(deviceUrl(QStringLiteral("MPServer")), statements);
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    const bool finished = python.waitForFinished(30000);
    // A script that raises an exception ends with a nonzero code and so counts as failed, as does
    // one that exceeds the 30 seconds; the output is returned in either case.
    if (ok)
        *ok = finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!finished)
        python.kill();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

QString SimulatorProcess::readText(const QString& device, const QString& attribute) const {
    // Opens a proxy of its own for the named device, since `mp` stands for MPServer only. On
    // failure the result is whatever was printed, normally an empty text.
    return runClient(QStringLiteral("print(tango.DeviceProxy('%1').read_attribute('%2').value)")
                         .arg(deviceUrl(device), attribute));
}

} // namespace tarnwick::testing
