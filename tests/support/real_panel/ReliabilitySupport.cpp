/*
 * Gives the reliability tests three ways to look at a running panel: snapshots of its window,
 * readings of this process's memory, and a second TANGO client in a Python child process. The
 * window functions go through rowView, so routing and digest agree on which rows show a server.
 * windowRouting and OutsideClient::routing both pair server IDs with camera IDs, one from the
 * panel's side and one from the device server's. OutsideClient must be started before its first
 * request, and it matches answers to requests by their order alone.
 */
#include "ReliabilitySupport.h"

#include "access/RaskFactory.h"
#include "access/tango/TangoRask.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

namespace tarnwick::testing {

RowView rowView(Form1Controls& c, int rowIndex) {
    const SelectionRow row = selectionRow(c, rowIndex);
    // A disabled name field gives a null QString, not just an empty one: windowRouting tests
    // isNull() to leave such rows out.
    return {row.combo, row.cameraIds, row.serverId->text(),
            row.serverName->isEnabled() ? row.serverName->text() : QString()};
}

int rowIndexByName(const QString& name) {
    for (int rowIndex = 0; rowIndex < kSelectionRows; ++rowIndex)
        if (selectionRowKey(rowIndex) == name)
            return rowIndex;
    return -1;
}

// The map is sorted by server ID, not by row, and if two rows show the same ID the later row's
// camera replaces the earlier one.
QMap<QString, QString> windowRouting(Form1Controls& c) {
    QMap<QString, QString> routing;
    for (int r = 0; r < kSelectionRows; ++r) {
        const RowView row = rowView(c, r);
        if (row.serverName.isNull())
            continue;
        // A row with no entry says its server shows no camera (entry(-1) is
        // empty, as the server's CurCamID is then).
        routing.insert(row.serverId, row.cameraIds->entry(row.combo->currentIndex()));
    }
    return routing;
}

// The order of the lines is part of the result: the same entries in another order make a different
// digest. The prefixes keep equal texts from different lists apart.
QStringList windowDigest(Form1Controls& c) {
    QStringList lines;
    for (int i = 0; i < c.CameraList1->count(); ++i)
        lines << QStringLiteral("camera ") + c.CameraList1->item(i)->text();
    lines << QStringLiteral("ids ") + c.MPlexCamIDList.entries().join(QLatin1Char('|'));
    for (int i = 0; i < c.DedicatedCameraList->count(); ++i)
        lines << QStringLiteral("dedicated ") + c.DedicatedCameraList->item(i)->text();
    for (int r = 0; r < kSelectionRows; ++r) {
        const RowView row = rowView(c, r);
        QStringList entries;
        for (int i = 0; i < row.combo->count(); ++i)
            entries << row.combo->itemText(i);
        // Gives a line such as "p1 NAME [ID] on {A|B} B", where the last text is the current
        // choice. All six texts go into one arg() call, so a percent sign followed by a digit
        // inside a name is not taken for a placeholder.
        lines << QStringLiteral("%1 %2 [%3] %4 {%5} %6")
                     .arg(selectionRowKey(r), row.serverName, row.serverId,
                          row.combo->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
                          entries.join(QLatin1Char('|')), row.combo->currentText());
    }
    return lines;
}

QStringList switchLines(const Form1Controls& c) {
    QStringList lines;
    for (const QString& line : c.ErrorMessages->toPlainText().split(QLatin1Char('\n'))) {
        // Whatever stands before the phrase in a log line is cut off, so two logs compare equal
        // when only those prefixes differ.
        const int at = line.indexOf(QStringLiteral("Switched server "));
        if (at >= 0)
            lines << line.mid(at);
    }
    return lines;
}

namespace {

// A "Vm...:" line of /proc/self/status, in kB; -1 when it is not there.
long ownStatusKb(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // With field "VmRSS:", the line "VmRSS:   5120 kB" is cut to "5120 kB" and then to 5120. The
    // field is passed with its colon, so the cut leaves only padding and the value.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

long residentKb() {
    return ownStatusKb("VmRSS:");
}

// The kernel's high-water mark does not fall when memory is freed, so it also shows a short peak
// that residentKb(), read afterwards, would miss.
long peakResidentKb() {
    return ownStatusKb("VmHWM:");
}

bool waitUntilTheServerAnswers(int deadlineMs) {
    // Registration comes first because createRask needs a creator for the identifier.
    registerTangoRask();
    std::unique_ptr<Rask> probe = createRask(kRaskProgId);
    probe->DeviceContext(QStringLiteral("ZELB"));
    probe->DeviceServer(QStringLiteral("VIDMUX"));
    probe->DeviceName(QStringLiteral("MPServer"));
    probe->DeviceProperty(QStringLiteral("NumCameras"));
    probe->AccessMode(QStringLiteral("READ"));
    std::int32_t cameras = 0;
    // qWaitFor looks at the deadline between tries, so an Execute that blocks can make the wait
    // longer than deadlineMs. It also runs the event loop, so timers and slots of a panel in this
    // process may fire meanwhile.
    return QTest::qWaitFor([&] { return probe->Execute(cameras) == 0; }, deadlineMs);
}

namespace {

// Requests come one per line on stdin, answers one per line on stdout.
// Texts are Latin-1 on the TANGO side; this client is used with ASCII IDs.
const char* const kClientScript = R"PY(
import sys, time, tango
base = sys.argv[1]
proxies = {}
def dev(name):
    if name not in proxies:
        # A plain base ("ZELB/VIDMUX/") goes through the TANGO database.
        direct = base.startswith('tango://')
        proxies[name] = tango.DeviceProxy(base + name + ('#dbase=no' if direct else ''))
    return proxies[name]
for line in sys.stdin:
    words = line.split()
    try:
        mp = dev('MPServer')
        if words[0] == 'switch':
            if len(words) > 3:
                time.sleep(int(words[3]) / 1000.0)
            mp.NewCamID = words[1]
            mp.NewServerID = words[2]
            mp.Select = 1
            answer = 'not confirmed'
            for _ in range(200):
                readback = mp.SelectReadback
                if readback == 1:
                    answer = 'confirmed'
                    break
                if readback == -1:
                    answer = 'refused'
                    break
                time.sleep(0.05)
            print(answer, flush=True)
        elif words[0] == 'routing':
            parts = []
            for i in range(1, mp.NumServers + 1):
                server = dev('Server%03d' % i)
                parts.append(server.ServerID + '=' + server.CurCamID)
            print('routing ' + ';'.join(parts), flush=True)
        elif words[0] == 'command':
            if len(words) > 2:
                mp.command_inout(words[1], int(words[2]))
            else:
                mp.command_inout(words[1])
            print('done', flush=True)
        else:
            print('error unknown request', flush=True)
    except Exception as e:
        print('error ' + ' '.join(str(e).split())[:300], flush=True)
)PY";

} // namespace

OutsideClient::OutsideClient(QString base) : m_base(std::move(base)) {}

OutsideClient::~OutsideClient() {
    if (m_process.state() != QProcess::NotRunning) {
        // End of input finishes the script's read loop, so an idle client exits by itself. One
        // still polling a switch can need 200 x 0.05 s = 10 s, more than the 5 s allowed here, and
        // is killed.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool OutsideClient::start() {
    // The script's stderr goes to the test's own, which keeps Python and TANGO messages out of the
    // answers read from stdout.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromUtf8(kClientScript), m_base});
    // True means that the interpreter runs, not that the script could import tango; a failed
    // import shows as "error no answer" at the first request.
    return m_process.waitForStarted(10000);
}

// The script splits the line at white space, so no ID or command name may contain a blank.
void OutsideClient::send(const QString& line) {
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    m_process.waitForBytesWritten(5000);
}

// The answer of an earlier startSwitch must be taken with pendingAnswer() first, or it would be
// returned here as the answer to this request.
QString OutsideClient::ask(const QString& line, int deadlineMs) {
    send(line);
    return pendingAnswer(deadlineMs);
}

QString OutsideClient::pendingAnswer(int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    // A complete line is looked for before the process state, so an answer printed just before the
    // client ended is still delivered. Waiting in slices of at most 100 ms lets the loop notice an
    // ended client early.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return QStringLiteral("error no answer");
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 100)));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}

QString OutsideClient::switchCamera(const QString& cameraId, const QString& serverId) {
    return ask(QStringLiteral("switch ") + cameraId + QLatin1Char(' ') + serverId);
}

// The delay runs in the client's process, so it passes even while this thread is blocked: "switch
// C S 250" sleeps 0.25 s before the first write.
void OutsideClient::startSwitch(const QString& cameraId, const QString& serverId, int delayMs) {
    send(QStringLiteral("switch %1 %2 %3").arg(cameraId, serverId).arg(delayMs));
}

QList<QPair<QString, QString>> OutsideClient::routing() {
    const QString answer = ask(QStringLiteral("routing"));
    QList<QPair<QString, QString>> result;
    if (!answer.startsWith(QStringLiteral("routing")))
        return result;
    // Skips the eight characters of "routing ". "routing 1=C4;2=" gives (1, C4) and (2, empty), so
    // a server without a camera stays in the list. With no servers the trimmed answer is just
    // "routing" and the list is empty.
    for (const QString& part : answer.mid(8).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        result.append({part.left(eq), part.mid(eq + 1)});
    }
    return result;
}

bool OutsideClient::command(const QString& name, int argument) {
    return ask(QStringLiteral("command %1 %2").arg(name).arg(argument)) == QStringLiteral("done");
}

// Sends no third word, which makes the script call the command without an argument; an argument of
// 0 would be a different call.
bool OutsideClient::command(const QString& name) {
    return ask(QStringLiteral("command ") + name) == QStringLiteral("done");
}

} // namespace tarnwick::testing
