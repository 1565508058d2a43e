// panel_driver: the real panel (window code, TANGO transport, real pauses)
// in a process of its own, offscreen, driven by a script instead of an
// operator, so that tests can run several panels as separate TANGO clients
// and read what each one logged.
//
//   panel_driver [--wait-go] [--server-id ROW=ID]... [--choose ROW:INDEX]...
//   panel_driver --soak N --outside tango://HOST:PORT/CONTEXT/SERVER/ [--max-growth-kb KB]
//
// ROW is p1..p6 (output ports) or d1..d5 (dedicated servers).
// --wait-go waits for a line on stdin after the load (READY is printed then).
// The device server comes from TARNWICK_DEVICE_SERVERS, as for the panel itself; the
// instance lock is taken as the panel takes it, under XDG_RUNTIME_DIR.
//
// Prints, one per line: ROW (each row that shows a server), CHOICE (each
// scripted choice with its IDs and the log line a confirmation gives), LOG
// (the message log), BOX (each message box), ROUTE (what the window shows at
// the end), and for a soak its figures. Exit status: 0 when the script ran
// (and a soak met its checks), 1 when a soak check failed, 2 for a bad
// command line, 3 when the panel did not load.
#include "BoxAnswerer.h"
#include "ProgramRun.h"
#include "ReliabilitySupport.h"

#include "access/tango/TangoRask.h"
#include "platform/InstanceLock.h"
#include "window/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextStream>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

QTextStream out(stdout);

struct Script {
    QList<QPair<int, QString>> serverIds;
    QList<QPair<int, int>> choices;
    int soak = 0;
    QString outside;
    long maxGrowthKb = 2048;
    bool waitGo = false;
};

bool parse(const QStringList& args, Script& script) {
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == "--wait-go") {
            script.waitGo = true;
            continue;
        }
        const QString value = args.value(i + 1);
        if (i + 1 >= args.size())
            return false;
        ++i;
        bool ok = true;
        if (a == "--server-id") {
            const int row = rowIndexByName(value.section('=', 0, 0));
            ok = row >= 0 && value.contains('=');
            script.serverIds.append({row, value.section('=', 1)});
        } else if (a == "--choose") {
            const int row = rowIndexByName(value.section(':', 0, 0));
            const int index = value.section(':', 1).toInt(&ok);
            ok = ok && row >= 0 && index >= 0;
            script.choices.append({row, index});
        } else if (a == "--soak") {
            script.soak = value.toInt(&ok);
            ok = ok && script.soak > 0;
        } else if (a == "--outside") {
            script.outside = value;
        } else if (a == "--max-growth-kb") {
            script.maxGrowthKb = value.toLong(&ok);
        } else {
            ok = false;
        }
        if (!ok)
            return false;
    }
    return script.soak == 0 || !script.outside.isEmpty();
}

QString expectedLine(const RowView& row, int index) {
    return QStringLiteral("Switched server ") + row.serverName + QStringLiteral(" to camera ") +
           row.combo->itemText(index);
}

void printWindow(Form1Controls& c, const BoxAnswerer& boxes) {
    for (const QString& line : c.ErrorMessages->toPlainText().split('\n'))
        out << "LOG " << line << '\n';
    for (int i = 0; i < boxes.texts.size(); ++i)
        out << "BOX " << boxes.titles.at(i) << '|'
            << QString(boxes.texts.at(i)).replace('\n', ' ').replace('\r', ' ') << '\n';
    const QMap<QString, QString> routing = windowRouting(c);
    for (auto it = routing.begin(); it != routing.end(); ++it)
        out << "ROUTE " << it.key() << '=' << it.value() << '\n';
}

void runChoices(Form1Controls& c, const Script& script) {
    for (const auto& [rowIndex, index] : script.choices) {
        const RowView row = rowView(c, rowIndex);
        if (index >= row.combo->count()) {
            out << "CHOICE " << selectionRowKey(rowIndex) << ' ' << index << " no such entry\n";
            continue;
        }
        out << "CHOICE " << selectionRowKey(rowIndex) << ' ' << row.serverId << ' '
            << row.cameraIds->entry(index) << '|' << expectedLine(row, index) << '\n';
        out.flush();
        chooseEntry(row.combo, index);
    }
}

// Switches chosen in the window, each followed by one made by another TANGO
// client that the window must follow; then the checks.
bool runSoak(Form1Controls& c, const Script& script) {
    OutsideClient client(script.outside);
    if (!client.start()) {
        out << "SOAK no outside client\n";
        return false;
    }
    QList<int> rows;
    for (int r = 0; r < kSelectionRows; ++r)
        if (!rowView(c, r).serverName.isNull() && rowView(c, r).combo->count() >= 2)
            rows.append(r);
    if (rows.isEmpty()) {
        out << "SOAK no row to switch\n";
        return false;
    }

    QStringList expected;
    int confirmed = 0, outsideConfirmed = 0, followed = 0;
    long rssAt100 = -1;
    const int n = int(rows.size());
    for (int i = 0; i < script.soak; ++i) {
        const RowView row = rowView(c, rows.at(i % n));
        const int count = row.combo->count();
        const int shown = qMax(0, row.combo->currentIndex());
        const int target = (shown + 1 + (i / n) % (count - 1)) % count;
        const QString line = expectedLine(row, target);
        const qsizetype before = switchLines(c).size();
        chooseEntry(row.combo, target);
        const QStringList lines = switchLines(c);
        if (lines.size() == before + 1 && lines.last() == line) {
            ++confirmed;
            expected.append(line);
        } else {
            out << "SOAK switch " << i + 1 << " not confirmed: " << line << '\n';
        }
        if (i + 1 == 100)
            rssAt100 = residentKb();

        const RowView other = rowView(c, rows.at((i + 1 + n / 2) % n));
        const int otherCount = other.combo->count();
        const int otherShown = qMax(0, other.combo->currentIndex());
        const QString camera =
            other.cameraIds->entry((otherShown + 1 + i % (otherCount - 1)) % otherCount);
        const QString answer = client.switchCamera(camera, other.serverId);
        if (answer == "confirmed") {
            ++outsideConfirmed;
            if (QTest::qWaitFor(
                    [&] { return other.cameraIds->entry(other.combo->currentIndex()) == camera; },
                    15000))
                ++followed;
            else
                out << "SOAK outside switch " << i + 1 << " not followed\n";
        } else {
            out << "SOAK outside switch " << i + 1 << ": " << answer << '\n';
        }
        if ((i + 1) % 100 == 0) {
            out << "SOAK progress " << i + 1 << " rss_kb " << residentKb() << '\n';
            out.flush();
        }
    }
    const long rssAtEnd = residentKb();

    // The window's routing against the server's, for every server it shows.
    QStringList mismatches;
    const bool routingEqual = QTest::qWaitFor(
        [&] {
            mismatches.clear();
            const QMap<QString, QString> shown = windowRouting(c);
            for (const auto& [server, camera] : client.routing())
                if (!camera.isEmpty() && shown.contains(server) && shown.value(server) != camera)
                    mismatches << server + "=" + camera + " shown " + shown.value(server);
            return mismatches.isEmpty() && !shown.isEmpty();
        },
        15000);
    const bool logExact = switchLines(c) == expected;
    const bool memoryChecked = rssAt100 > 0;
    const long growth = memoryChecked ? rssAtEnd - rssAt100 : 0;

    out << "SOAK switches " << script.soak << " confirmed " << confirmed << '\n'
        << "SOAK outside_switches " << script.soak << " confirmed " << outsideConfirmed
        << " followed " << followed << '\n'
        << "SOAK log_lines " << switchLines(c).size() << " exact " << (logExact ? "yes" : "no")
        << '\n'
        << "SOAK final_routing_equal " << (routingEqual ? "yes" : "no") << ' '
        << mismatches.join(',') << '\n'
        << "SOAK rss_kb_at_100 " << rssAt100 << " rss_kb_at_end " << rssAtEnd << " growth_kb "
        << (memoryChecked ? QString::number(growth) : QStringLiteral("n/a")) << '\n';
    return confirmed == script.soak && outsideConfirmed == script.soak && followed == script.soak &&
           logExact && routingEqual && (!memoryChecked || growth < script.maxGrowthKb);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    const platform::InstanceLock lock(QStringLiteral("tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    Script script;
    if (!parse(QCoreApplication::arguments(), script)) {
        std::fputs("panel_driver: bad command line (see the head of panel_driver.cpp)\n", stderr);
        return 2;
    }
    registerTangoRask();
    BoxAnswerer boxes;
    Program program(StartupContext{QString(), lock.anotherCopyRunning()});
    if (const auto status = startProgram(program)) {
        for (int i = 0; i < boxes.texts.size(); ++i)
            out << "BOX " << boxes.titles.at(i) << '|' << boxes.texts.at(i) << '\n';
        out << "EXIT " << *status << '\n';
        return 3;
    }
    Form1Controls& c = program.form()->controls();
    for (int r = 0; r < kSelectionRows; ++r) {
        const RowView row = rowView(c, r);
        if (!row.serverName.isNull())
            out << "ROW " << selectionRowKey(r) << ' ' << row.serverId << ' ' << row.serverName
                << '\n';
    }
    for (const auto& [rowIndex, id] : script.serverIds) {
        if (rowIndex < kOutputPortRows)
            c.SrvIDPort[rowIndex].setText(id);
        else
            c.DedSrvID[rowIndex - kOutputPortRows].setText(id);
    }
    out << "READY " << QDateTime::currentMSecsSinceEpoch() << '\n';
    out.flush();
    if (script.waitGo) {
        // Blocks until the test says go, so that several panels start at once.
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }

    runChoices(c, script);
    const bool soakOk = script.soak == 0 || runSoak(c, script);
    printWindow(c, boxes);
    out.flush();
    return soakOk ? 0 : 1;
}
