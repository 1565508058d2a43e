/*
 * Runs the panel executable as a child process, one run after another, and collects what shows how
 * a run went. start() ends the run before, makes a new folder and resets the state kept per run;
 * the other methods then ask the QProcess or read that folder's files. running() also notes which
 * program the process is executing, and backtrace() hands that name to gdb. It therefore has to be
 * called while the run is alive if a wrapper script starts the panel. Error output is read from
 * the file, so it can still be read after the run has ended.
 */
#include "PanelProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace tarnwick::testing {

namespace {

// A file that cannot be opened reads as empty text.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

} // namespace

// Signal 11 reads "killed by signal 11" with the system's name for it in brackets; a normal end
// with 1 reads "exit status 1".
QString PanelProcess::Ending::describe() const {
    return bySignal ? QStringLiteral("killed by signal %1 (%2)")
                          .arg(status)
                          .arg(QString::fromLocal8Bit(strsignal(status)))
                    : QStringLiteral("exit status %1").arg(status);
}

PanelProcess::PanelProcess(QString executable, QString folder, QProcessEnvironment environment)
    : m_executable(std::move(executable)), m_folder(std::move(folder)),
      m_environment(std::move(environment)) {}

PanelProcess::~PanelProcess() {
    kill();
}

// The number rises in start(), so the path moves on with each run. Before the first start it names
// panel-0, which is not created.
QString PanelProcess::folder() const {
    return QDir(m_folder).filePath(QStringLiteral("panel-%1").arg(m_runs));
}

bool PanelProcess::start(QString* why) {
    // The old run must end while m_process still refers to it, and the count must rise before
    // folder() is used below.
    kill();
    ++m_runs;
    QDir().mkpath(folder());
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    m_process->setWorkingDirectory(folder()); // where a core file lands
    m_process->setStandardOutputFile(QDir(folder()).filePath(QStringLiteral("stdout")));
    m_process->setStandardErrorFile(QDir(folder()).filePath(QStringLiteral("stderr")));
    // A crash leaves a core file for the backtrace (sanitizer builds turn
    // core files off themselves and print their own report).
    m_process->setChildProcessModifier([] {
        struct rlimit limit {};
        // This runs in the child before the executable is loaded. A process may raise its soft
        // limit up to the hard one without privileges; where the hard limit is 0, there is still
        // no core file.
        if (getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_CORE, &limit);
        }
    });
    m_process->start(m_executable, {});
    if (!m_process->waitForStarted(10000)) {
        if (why)
            *why = m_executable + QStringLiteral(": ") + m_process->errorString();
        m_pid = 0;
        return false;
    }
    m_pid = m_process->processId();
    m_runningExecutable = m_executable;
    m_endingTaken = false;
    // The offsets belong to the previous run's error file. Kept, they would make the search skip
    // the start of the new one.
    m_scanned = 0;
    m_reportAt = -1;
    return true;
}

bool PanelProcess::running() {
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return false;
    // Looks whether it has ended without waiting.
    if (m_process->waitForFinished(0))
        return false;
    // The program the process runs now (a wrapper script may have replaced
    // itself with the panel): the one a core file belongs to.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(m_pid));
    // The link reads as empty once the process is gone, so the last name seen is kept for the
    // backtrace.
    if (!exe.isEmpty())
        m_runningExecutable = exe;
    return true;
}

// Does nothing when no run is going. A run ended here counts as ended by a signal, so takeEnding()
// then reports signal 9.
void PanelProcess::kill() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

void PanelProcess::waitForEnd(int ms) {
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(ms);
}

std::optional<PanelProcess::Ending> PanelProcess::takeEnding() {
    // m_endingTaken starts out true, so before the first start this returns without touching the
    // null m_process.
    if (m_endingTaken || running())
        return std::nullopt;
    m_endingTaken = true;
    // QProcess gives the signal as the exit code of a crashed process.
    return Ending{m_process->exitStatus() == QProcess::CrashExit, m_process->exitCode()};
}

// Works in two stages: until a marker is found, each call searches the newly written output; from
// then on, each call returns up to 12000 bytes from the place where the report begins.
QString PanelProcess::sanitizerReport() {
    if (m_reportAt >= 0) {
        // Read again: the report may have grown since it was first seen.
        QFile file(QDir(folder()).filePath(QStringLiteral("stderr")));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_reportAt))
            return QStringLiteral("(the report went)");
        return QString::fromLocal8Bit(file.read(12000));
    }
    // Only what was written since the last look, with a little before it in
    // case a marker was cut in half then.
    QFile file(QDir(folder()).filePath(QStringLiteral("stderr")));
    if (!file.open(QIODevice::ReadOnly) || file.size() <= m_scanned)
        return {};
    // The longest marker has 33 characters, so 64 bytes back are enough. With 1000 bytes scanned
    // and 1500 in the file, reading starts at 936 and m_scanned becomes 936 + 564 = 1500.
    const qint64 from = qMax<qint64>(0, m_scanned - 64);
    file.seek(from);
    const QByteArray text = file.readAll();
    m_scanned = from + text.size();
    qsizetype at = -1;
    for (const char* marker :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "AddressSanitizer:DEADLYSIGNAL",
          "runtime error:", "ERROR: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer"}) {
        const qsizetype found = text.indexOf(marker);
        if (found >= 0 && (at < 0 || found < at))
            at = found;
    }
    if (at < 0)
        return {};
    // Goes back from the earliest marker to the start of its line. Without a newline before it, -1
    // + 1 gives 0, the start of the text just read. m_reportAt is now set, so the call below takes
    // the first branch and goes no deeper.
    m_reportAt = from + text.lastIndexOf('\n', at) + 1;
    return sanitizerReport();
}

QString PanelProcess::errorTail(int lines) const {
    const QStringList all = readFile(QDir(folder()).filePath(QStringLiteral("stderr")))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Blank lines were dropped in the split and do not count. With 5 lines and 20 asked for, the
    // start is held at 0 and the 5 are returned.
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

QString PanelProcess::backtrace() const {
    QDir dir(folder());
    // The run's folder is its working directory, so a core file written under a relative name is
    // found here.
    const QStringList cores =
        dir.entryList({QStringLiteral("core"), QStringLiteral("core.*")}, QDir::Files);
    if (cores.isEmpty())
        return QStringLiteral("(no core file in %1: core files off or sent elsewhere, see "
                              "/proc/sys/kernel/core_pattern)")
            .arg(folder());
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(core file %1; gdb is not installed)").arg(dir.filePath(cores[0]));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With -batch gdb leaves after the given commands; the wait below still sets a limit of two
    // minutes.
    p.start(gdb, {QStringLiteral("-q"), QStringLiteral("-batch"), QStringLiteral("-ex"),
                  QStringLiteral("bt 40"), QStringLiteral("-ex"), QStringLiteral("info threads"),
                  m_runningExecutable, dir.filePath(cores[0])});
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("(gdb did not finish on %1)").arg(dir.filePath(cores[0]));
    }
    return QString::fromLocal8Bit(p.readAll()) +
           QStringLiteral("(core file: %1)").arg(dir.filePath(cores[0]));
}

} // namespace tarnwick::testing
