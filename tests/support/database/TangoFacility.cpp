/*
 * Brings up a chain of servers for a test and takes it down again: MariaDB, a private copy of the
 * TANGO schema, the database server on a loopback port, and the simulator registered there. The
 * steps run in that order because each one talks to the one before, and stop() goes through them
 * backwards. Flags and process pointers record what was really started, so a partial start can be
 * undone. The helper tools go through run(), which enforces a deadline and leaves the reason for a
 * failure in m_error. A file lock, held from start() to stop(), keeps other test processes
 * waiting.
 */
#include "TangoFacility.h"

#include "LoopbackPort.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::testing {
namespace {

constexpr const char* kDatabaseServer = "/usr/lib/tango/DataBaseds";
constexpr const char* kSchemaScript = "/usr/share/dbconfig-common/data/tango-db/install/mysql";
// Only its presence is checked; the server itself is started through the service script or
// mysqld_safe.
constexpr const char* kMariaDbServer = "/usr/sbin/mariadbd";
// The facility's own database: never the site's "tango".
constexpr const char* kDatabaseName = "tarnwick_e2e";
// One facility per machine at a time: runs from other build folders wait.
constexpr const char* kLockName = "tarnwick-database-e2e.lock";

// Gives an empty path when the tool is not found, which callers use as the test for its presence.
QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Children get SIGTERM when the test process dies, even by a crash or a
// timeout's SIGKILL, so that no server outlives the test.
void endWithParent(QProcess& process) {
    // The modifier runs in the child before the program is executed, and the setting survives
    // that. The kernel ties the signal to the thread that started the child, so that thread has to
    // live as long as the server is needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// SIGTERM first, with 15 s to exit, then SIGKILL with 5 s to be reaped. A null pointer is accepted
// and the pointer is null afterwards, so a second call does nothing.
void stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(15000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

// The package's schema script, with the files it sources inlined and the
// database name "tango" replaced by the facility's own.
QByteArray schemaScript(QString* problem) {
    QFile file(QString::fromLatin1(kSchemaScript));
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read %1").arg(file.fileName());
        return {};
    }
    QString script;
    // For "source /a/b.sql;" the capture is /a/b.sql: the lazy group leaves the optional semicolon
    // outside.
    static const QRegularExpression source(QStringLiteral("^\\s*source\\s+(\\S+?);?\\s*$"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const auto m = source.match(line);
        if (!m.hasMatch()) {
            script += line + QLatin1Char('\n');
            continue;
        }
        QFile sourced(m.captured(1));
        if (!sourced.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("cannot read %1").arg(sourced.fileName());
            return {};
        }
        script += QString::fromUtf8(sourced.readAll()) + QLatin1Char('\n');
    }
    const QString name = QString::fromLatin1(kDatabaseName);
    // Runs after the inlining so that the sourced files are covered as well. "tango.device"
    // becomes "tarnwick_e2e.device", while "mytango.device" stays, as no word starts at its
    // "tango".
    script.replace(QRegularExpression(QStringLiteral("\\btango\\.")), name + QLatin1Char('.'));
    // Here the name is a quoted value with no dot behind it, which the pattern above does not
    // match.
    script.replace(QStringLiteral("ROUTINE_SCHEMA = 'tango'"),
                   QStringLiteral("ROUTINE_SCHEMA = '%1'").arg(name));
    return script.toUtf8();
}

// Holds the machine-wide lock while a facility is up.
int takeLock(int deadlineMs, QString* problem) {
    const QString folder = QFileInfo::exists(QStringLiteral("/run/lock"))
                               ? QStringLiteral("/run/lock")
                               : QStringLiteral("/tmp");
    const QString path = folder + QLatin1Char('/') + QLatin1String(kLockName);
    // A flock belongs to the open file, so a copy inherited by a server would keep the lock held
    // after this process closed its own. O_CLOEXEC prevents that.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = QStringLiteral("cannot open %1").arg(path);
        return -1;
    }
    const QDeadlineTimer deadline(deadlineMs);
    // LOCK_NB with a 200 ms pause keeps the wait bounded; a plain LOCK_EX would block with no
    // deadline.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (deadline.hasExpired()) {
            ::close(fd);
            *problem = QStringLiteral("another run holds %1").arg(path);
            return -1;
        }
        QThread::msleep(200);
    }
    return fd;
}

// Descriptor of the held lock, -1 when there is none. It is tested before takeLock(), because a
// second open of the same file would conflict with the first even inside one process.
int g_lockFd = -1;

} // namespace

TangoFacility::TangoFacility() = default;

TangoFacility::~TangoFacility() {
    stop();
}

QString TangoFacility::missingPrerequisite() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root (it starts MariaDB and the TANGO database server)");
    for (const char* path : {kDatabaseServer, kSchemaScript})
        if (!QFileInfo::exists(QString::fromLatin1(path)))
            return QStringLiteral("%1 is missing: install tango-db").arg(QString::fromLatin1(path));
    if (!QFileInfo::exists(QString::fromLatin1(kMariaDbServer)) || tool("mysql").isEmpty() ||
        tool("mysqladmin").isEmpty())
        return QStringLiteral("MariaDB is missing: install mariadb-server");
    if (tool("tango_admin").isEmpty())
        return QStringLiteral("tango_admin is missing: install libtango-tools");
    return {};
}

QString TangoFacility::tangoHost() const {
    return QStringLiteral("127.0.0.1:%1").arg(m_dbPort);
}

bool TangoFacility::start() {
    m_error.clear();
    if (g_lockFd < 0) {
        g_lockFd = takeLock(240000, &m_error);
        if (g_lockFd < 0)
            return false;
    }
    // The schema needs a running MariaDB, the database server needs the schema, and both the
    // registration and the simulator need the database server. The first failing step ends the
    // chain with its reason in m_error.
    if (startMariaDb() && createDatabase() && startDatabaseServer() && registerSimulator() &&
        startSimulator())
        return true;
    // stop() uses run() too, and a failure there would overwrite the reason that matters.
    const QString reason = m_error;
    stop();
    m_error = reason;
    return false;
}

void TangoFacility::stop() {
    // TANGO servers take a while to exit: ask both first, then wait.
    if (m_simulator)
        m_simulator->requestStop();
    if (m_databaseServer && m_databaseServer->state() != QProcess::NotRunning)
        m_databaseServer->terminate();
    if (m_simulator)
        m_simulator->stop();
    stopProcess(m_databaseServer);
    // The database goes only after the server that uses it has ended, and before MariaDB is shut
    // down, since dropping it needs MariaDB.
    if (m_createdDatabase) {
        run(tool("mysql"),
            {QStringLiteral("-e"), QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kDatabaseName)},
            60000);
        m_createdDatabase = false;
    }
    if (m_startedMariaDb) {
        run(tool("mysqladmin"), {QStringLiteral("shutdown")}, 60000);
        m_startedMariaDb = false;
    }
    // Released last, so that a waiting run does not begin while this one is still dropping the
    // database or stopping MariaDB.
    if (g_lockFd >= 0) {
        ::close(g_lockFd);
        g_lockFd = -1;
    }
}

bool TangoFacility::fail(const QString& text) {
    m_error = text;
    return false;
}

bool TangoFacility::run(const QString& program, const QStringList& arguments, int deadlineMs,
                        const QByteArray& input, QByteArray* output) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Port 0 means that no database server has been given a port yet; the child then keeps
    // whatever TANGO_HOST it inherits.
    if (m_dbPort != 0)
        env.insert(QStringLiteral("TANGO_HOST"), tangoHost());
    process.setProcessEnvironment(env);
    // Brings the tool's error output into the text that a failure reports.
    process.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(process);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return fail(QStringLiteral("%1 did not start: %2").arg(program, process.errorString()));
    if (!input.isEmpty())
        process.write(input);
    // Signals end of input. A tool that reads its standard input to the end, as mysql does with
    // the schema, would otherwise wait until the deadline.
    process.closeWriteChannel();
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished(5000);
        return fail(QStringLiteral("%1 %2 did not end within %3 s")
                        .arg(program, arguments.join(QLatin1Char(' ')))
                        .arg(deadlineMs / 1000));
    }
    const QByteArray out = process.readAll();
    if (output)
        *output = out;
    // The exit code means nothing after a crash, so the exit status is checked as well. The output
    // has already been handed over by then, even for a failed run.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(QStringLiteral("%1 %2 failed (status %3): %4")
                        .arg(program, arguments.join(QLatin1Char(' ')))
                        .arg(process.exitCode())
                        .arg(QString::fromUtf8(out).trimmed()));
    return true;
}

bool TangoFacility::startMariaDb() {
    const QString admin = tool("mysqladmin");
    const QStringList ping{QStringLiteral("--connect-timeout=2"), QStringLiteral("ping")};
    if (run(admin, ping, 15000))
        return true; // already running: used, and left running
    // Package installs do not start services here; start it the usual way,
    // or directly where there is no service script.
    bool started = false;
    if (QFileInfo::exists(QStringLiteral("/etc/init.d/mariadb")) && !tool("service").isEmpty())
        started =
            run(tool("service"), {QStringLiteral("mariadb"), QStringLiteral("start")}, 120000);
    // Started detached because mysqld_safe stays alive beside the server, and run() would wait for
    // it to end. It is no longer a child then, so stop() ends it through mysqladmin.
    if (!started && !tool("mysqld_safe").isEmpty())
        started = QProcess::startDetached(tool("mysqld_safe"), {});
    if (!started)
        return fail(QStringLiteral("cannot start MariaDB: ") + m_error);
    // Set before the wait, so that stop() also tries to shut down a server that never answered.
    m_startedMariaDb = true;
    const QDeadlineTimer deadline(60000);
    while (!run(admin, ping, 15000)) {
        if (deadline.hasExpired())
            return fail(QStringLiteral("MariaDB did not answer within 60 s: ") + m_error);
        QThread::msleep(250);
    }
    return true;
}

bool TangoFacility::createDatabase() {
    QString problem;
    const QByteArray script = schemaScript(&problem);
    if (script.isEmpty())
        return fail(problem);
    // A database left by a run that crashed is replaced.
    const QString name = QString::fromLatin1(kDatabaseName);
    if (!run(tool("mysql"),
             {QStringLiteral("-e"),
              QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1").arg(name)},
             60000))
        return false;
    // Set before the schema is loaded, so that a half-loaded database is dropped too.
    m_createdDatabase = true;
    return run(tool("mysql"), {name}, 120000, script);
}

bool TangoFacility::startDatabaseServer() {
    QString lastProblem;
    // Another process can take the port between the search and the server's bind, so each attempt
    // picks a new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_dbPort = freeLoopbackPort();
        if (m_dbPort == 0)
            return fail(QStringLiteral("no free loopback port"));
        m_databaseServer = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_DATABASE"), QString::fromLatin1(kDatabaseName));
        m_databaseServer->setProcessEnvironment(env);
        m_databaseServer->setProcessChannelMode(QProcess::MergedChannels);
        endWithParent(*m_databaseServer);
        m_databaseServer->start(QString::fromLatin1(kDatabaseServer),
                                {QStringLiteral("2"), QStringLiteral("-ORBendPoint"),
                                 QStringLiteral("giop:tcp:127.0.0.1:%1").arg(m_dbPort)});
        QByteArray out;
        const QDeadlineTimer deadline(30000);
        // The output is collected because the message may arrive split over two reads. Each wait
        // lasts at most 250 ms, so an early exit or the deadline is noticed soon.
        while (!out.contains("Ready to accept request") &&
               m_databaseServer->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            m_databaseServer->waitForReadyRead(250);
            out += m_databaseServer->readAll();
        }
        // The printed message alone is not enough: a client must also reach the server, through
        // the TANGO_HOST that run() sets from m_dbPort.
        if (out.contains("Ready to accept request") &&
            run(tool("tango_admin"), {QStringLiteral("--ping-database"), QStringLiteral("20")},
                30000))
            return true;
        lastProblem = QString::fromUtf8(out + m_databaseServer->readAll()).trimmed();
        stopProcess(m_databaseServer);
    }
    m_dbPort = 0;
    return fail(QStringLiteral("DataBaseds did not come up: ") + lastProblem);
}

bool TangoFacility::registerSimulator() {
    QByteArray commands;
    if (!run(QStringLiteral(VIDMUX_SIM),
             {QStringLiteral("--topology"), QStringLiteral(DEMO_TOPOLOGY),
              QStringLiteral("--registration"), QString::fromLatin1(kInstance)},
             30000, {}, &commands))
        return false;
    // Each line is one tango_admin command of plain words: run it directly,
    // with no shell in between.
    for (const QString& line : QString::fromUtf8(commands).split(QLatin1Char('\n'))) {
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // Removes the program name and leaves the arguments. run() merges error output into the
        // text, so a stray message among the commands ends here as a failure.
        if (words.takeFirst() != QLatin1String("tango_admin"))
            return fail(QStringLiteral("unexpected registration line: ") + line);
        if (!run(tool("tango_admin"), words, 30000))
            return false;
    }
    return true;
}

// Needs a database server that start() has brought up, since run() takes the address from its
// port.
bool TangoFacility::registerDevices(const QString& server, const QString& className,
                                    const QString& devices) {
    return run(tool("tango_admin"), {QStringLiteral("--add-server"), server, className, devices},
               30000);
}

bool TangoFacility::startSimulator() {
    m_simulator = std::make_unique<SimulatorProcess>(
        QStringList{QStringLiteral("--database"), QString::fromLatin1(kInstance),
                    QStringLiteral("--switch-delay-ms"), QStringLiteral("300")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The simulator does not go through run(), so it gets the address here, before it starts.
    env.insert(QStringLiteral("TANGO_HOST"), tangoHost());
    m_simulator->setEnvironment(env);
    if (!m_simulator->start(30000))
        return fail(QStringLiteral("vidmux-sim --database: ") + m_simulator->error());
    return true;
}

QString TangoFacility::runClient(const QString& statements, bool* ok) const {
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TANGO_HOST"), tangoHost());
    python.setProcessEnvironment(env);
    // The statements follow at top level, so they must begin unindented; they can use tango, time
    // and mp.
    const QString script =
        QStringLiteral("import tango, time\nmp = tango.DeviceProxy('ZELB/VIDMUX/MPServer')\n") +
        statements + QLatin1Char('\n');
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    const bool finished = python.waitForFinished(30000);
    if (ok)
        *ok = finished && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    if (!finished) {
        python.kill();
        python.waitForFinished(5000);
    }
    // A Python traceback goes to the error output and is not in this text, so only `ok` tells a
    // failed script from one that printed nothing. After a timeout this is what was printed until
    // then.
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

} // namespace tarnwick::testing
