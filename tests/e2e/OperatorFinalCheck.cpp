// The end of a random-operator run: with the simulator healthy, one Refresh
// must show exactly its routing, as a screen reader reads it, and Close must
// end the panel with status 0.
#include "OperatorKit.h"
#include "OperatorRun.h"

#include "LoopbackPort.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::testing {

// Brings a run whose invariants held back to a quiet state, then judges what the panel shows and
// what it recorded. finalCheck() ends the faults, settles the panel, reads the message log a last
// time and lets pending switches finish before it clicks Refresh, compares the rows, clicks Close
// and goes on to checkAuditTrail(). The order matters: Refresh starts a new log, and a switch
// still pending could change the routing during the comparison. check() keeps the first failure in
// m_failure, so the stages return early once that is set.
void OperatorRun::finalCheck() {
    note(QStringLiteral("   final check: the simulator healthy, one Refresh, the rows compared"));
    if (m_simPaused) {
        m_simPaused = false;
        m_sim->resume();
    }
    // The simulator must come back on the same port, so this gives the system up to 120 s to free
    // it. The result is not used: the restarts below are tried either way, and the check after
    // them decides.
    if (m_simDown)
        waitFor([&] { return loopbackPortFree(m_sim->port()); }, 120000);
    for (int attempt = 0; attempt < 3 && m_simDown; ++attempt)
        note(QStringLiteral("   ") + restartSimulator());
    check(!m_simDown, QStringLiteral("the simulator starts again on its port"),
          m_sim->error().left(2000));
    if (!m_failure.isEmpty())
        return;
    bool cleared = false;
    // The command goes through the outside client and may fail just after a restart, so it gets up
    // to five tries.
    for (int attempt = 0; attempt < 5 && !cleared; ++attempt)
        cleared = m_outside->command(QStringLiteral("SimClearFaults"));
    check(cleared, QStringLiteral("the simulator takes SimClearFaults"));
    // A timer of 0 has already expired, as in the constructor, so no earlier hang counts as still
    // in force.
    m_hangEnds = QDeadlineTimer(0);

    // Answer what is open and let every switch in flight end, until the panel
    // shows its window, no box, and answers twice in a row.
    int quiet = 0;
    // Two good rounds in a row are needed, because a single one may fall between a box being
    // answered and the next one opening. Anything that had to be started, closed or answered sets
    // the count back to 0.
    for (int round = 0; round < 60 && quiet < 2 && m_failure.isEmpty(); ++round) {
        housekeeping();
        if (!panelRunning()) {
            quiet = 0;
            startPanel();
            continue;
        }
        const Windows w = windows();
        // An open popup is closed before any box is answered, since it would take the Return meant
        // for the box.
        if (!m_x->popups(m_panel->pid()).isEmpty()) {
            quiet = 0;
            m_x->pressKeys({QStringLiteral("Escape")});
            continue;
        }
        if (!w.boxes.isEmpty()) {
            quiet = 0;
            activate(w.boxes.first());
            note(QStringLiteral("   final: answer box by Return: ") +
                 describe(m_x->pressKeys({QStringLiteral("Return")})));
            continue;
        }
        if (!waitUntilResponsive())
            continue;
        // The windows are read again because waitUntilResponsive() takes time and also returns
        // true when the panel ends. A panel that ended has no main window here, so the round does
        // not count as quiet.
        const Windows now = windows();
        quiet = (now.main && now.boxes.isEmpty()) ? quiet + 1 : 0;
    }
    check(quiet >= 2, QStringLiteral("the panel settles once the device server is healthy"));
    if (!m_failure.isEmpty())
        return;
    // The Refresh below starts a new log: the last lines of this one now.
    bool logRead = false;
    // The patient reading gives the panel 5 s per call instead of 200 ms. A true result only means
    // the log was read; a line without a matching switch is already in m_failure by then.
    for (int attempt = 0; attempt < 3 && !logRead && m_failure.isEmpty(); ++attempt) {
        logRead = checkSwitchLines(true);
        if (!logRead)
            waitUntilResponsive();
    }
    check(
        logRead,
        QStringLiteral("the window's message log can be read through its accessibility interface"),
        m_logUnread);
    if (!m_failure.isEmpty())
        return;
    // Switches the multiplexer accepted but has not carried out yet (a slow
    // switch the panel gave up on) end now, before the window is read.
    check(m_outside->command(QStringLiteral("SimCompleteSwitches")),
          QStringLiteral("the simulator takes SimCompleteSwitches"));

    // A load right after the outage may still fail (the transport refuses
    // calls for a few seconds after a timeout) and show its box: the
    // operator answers it, starts the panel again if it ended, and refreshes
    // again.
    bool refreshed = false;
    // Clicks are counted apart from rounds: starting the panel, answering a box or waiting for a
    // load uses up one of the 30 rounds but none of the 6 clicks.
    int refreshes = 0;
    for (int round = 0; round < 30 && !refreshed && refreshes < 6 && m_failure.isEmpty(); ++round) {
        if (!panelRunning()) {
            startPanel();
            continue;
        }
        const Windows before = windows();
        if (!before.boxes.isEmpty()) {
            activate(before.boxes.first());
            note(QStringLiteral("   final: answer box by Return: ") +
                 describe(m_x->pressKeys({QStringLiteral("Return")})));
            // A timeout here is no failure by itself. The next round looks at the windows afresh
            // and answers whatever box is still there.
            waitFor([&] { return windows().boxes.isEmpty() || !panelRunning(); },
                    m_options.hangBoundS * 1000);
            continue;
        }
        // Without a window or a box the panel is still loading, so there is nothing to click until
        // one appears or the process ends.
        if (!before.main) {
            waitFor(
                [&] {
                    const Windows now = windows();
                    return now.main || !now.boxes.isEmpty() || !panelRunning();
                },
                m_options.hangBoundS * 1000);
            continue;
        }
        ++refreshes;
        activate(before.main);
        note(QStringLiteral("   final: ") +
             clickAt(before.main, kRefreshButton, QStringLiteral("click RefreshButton")));
        waitFor(
            [&] {
                // A finished Refresh is recognised by a new window id. The old window may stay up
                // for a while after the click, so seeing a main window is not enough.
                const Windows now = windows();
                return (now.main && now.main != before.main) || !now.boxes.isEmpty() ||
                       !panelRunning();
            },
            m_options.hangBoundS * 1000);
        // The new window counts only if the panel also answers a ping and shows no box.
        // panelRunning() comes last because waitUntilResponsive() is also true for a panel that
        // ended.
        const NativeWindow shown = windows().main;
        refreshed = shown && shown != before.main && waitUntilResponsive() &&
                    windows().boxes.isEmpty() && panelRunning();
    }
    check(refreshed,
          QStringLiteral("Refresh shows the window again once the device server is healthy"),
          QStringLiteral("%1 Refresh clicks").arg(refreshes));
    if (!m_failure.isEmpty())
        return;

    // The map holds one camera per server, the last one if routing() names a server twice. The
    // list `routed` further down keeps every pair for the messages.
    QMap<QString, QString> carried;
    const auto routing = m_outside->routing();
    for (const auto& [server, camera] : routing)
        carried.insert(server, camera);
    check(!routing.isEmpty(), QStringLiteral("the simulator's routing can be read"));
    std::optional<ShownRows> shown;
    QString why;
    // `why` is passed to each attempt, so the check below can give a reason if all three fail.
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        shown = m_bus.readRows(m_panel->pid(), kCaption, &why);
        if (!shown)
            waitUntilResponsive();
    }
    check(shown.has_value(),
          QStringLiteral("the window's rows can be read through its accessibility interface"), why);
    if (!m_failure.isEmpty())
        return;
    // The expected rows are built from the installation read at set-up and the routing read just
    // now, so the panel's own data plays no part in them.
    const QStringList differences = compareRows(expectedRows(m_installation, carried), *shown);
    QStringList routed;
    for (const auto& [server, camera] : routing)
        routed << server + QLatin1Char('=') + camera;
    check(differences.isEmpty(),
          QStringLiteral("after a Refresh the window shows the simulator's routing"),
          differences.join(QLatin1Char('\n')) + QStringLiteral("\nthe simulator routes: ") +
              routed.join(QLatin1Char(' ')));
    note(QStringLiteral("   final: %1 rows compared with %2")
             .arg(shown->ports.size() + shown->dedicated.size())
             .arg(routed.join(QLatin1Char(' '))));
    if (!m_failure.isEmpty())
        return;

    // Close ends the panel with status 0.
    const NativeWindow main = windows().main;
    activate(main);
    note(QStringLiteral("   final: ") +
         clickAt(main, kCloseButton, QStringLiteral("click CloseButton")));
    // Forgets the endings of earlier runs. Otherwise an old status 0 could pass for the result of
    // this Close.
    m_lastEnding.reset();
    waitFor([&] { return !panelRunning(); }, m_options.hangBoundS * 1000);
    // The panel may end between the housekeeping() and the condition inside waitFor(). This extra
    // pass picks up such an ending and fills m_lastEnding.
    housekeeping();
    check(m_lastEnding && !m_lastEnding->bySignal && m_lastEnding->status == 0,
          QStringLiteral("Close ends the panel with status 0"),
          m_lastEnding ? m_lastEnding->describe() : QStringLiteral("still running"));
    check(m_x->keysDown().isEmpty(), QStringLiteral("every key pressed is released"),
          QStringLiteral("%1 keys held down").arg(m_x->keysDown().size()));
    // Comes after the panel has ended, so no record is still being written while the file is read.
    checkAuditTrail();
}

// Reads the one file that all panel runs of this session share, so a record left by a run that was
// killed is checked too. It collects the confirmed switches in file order and lets the ledger hold
// them against the simulator's log.
void OperatorRun::checkAuditTrail() {
    if (!m_failure.isEmpty())
        return;
    QFile file(auditTrailPath());
    check(file.open(QIODevice::ReadOnly), QStringLiteral("the panel keeps an audit trail"),
          file.fileName() + QStringLiteral(": ") + file.errorString());
    if (!m_failure.isEmpty())
        return;
    QList<QPair<QString, QString>> confirmed;
    int records = 0;
    // A file that ends in a newline yields an empty last piece: "a\nb\n" splits into three, of
    // which two are records. Empty pieces are skipped and not counted.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        ++records;
        // A record cut off in the middle does not parse and gives a null document, for which
        // isObject() is false.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        check(document.isObject(),
              QStringLiteral("every line of the audit trail is a whole record, SIGKILL or not"),
              QString::fromUtf8(line));
        if (!m_failure.isEmpty())
            return;
        const QJsonObject record = document.object();
        // A missing field reads as an empty string, so an incomplete confirmation still reaches
        // the ledger rather than being dropped here.
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("switch-confirmed"))
            confirmed.append({record.value(QStringLiteral("server_id")).toString(),
                              record.value(QStringLiteral("camera_id")).toString()});
    }
    const QStringList wrong = m_ledger->checkTrail(confirmed, m_sim->logLines());
    check(wrong.isEmpty(),
          QStringLiteral("every confirmed switch of the audit trail is one the simulator carried "
                         "out"),
          wrong.join(QLatin1Char('\n')));
    note(QStringLiteral("   final: the audit trail holds %1 records, %2 confirmed switches")
             .arg(records)
             .arg(confirmed.size()));
}

} // namespace tarnwick::testing
