#pragma once

#include "AccessibilityBus.h"
#include "ExpectedRows.h"
#include "OperatorPlan.h"
#include "PanelProcess.h"
#include "SwitchLedger.h"
#include "platform/X11Windows.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::testing {

class OutsideClient;
class SimulatorProcess;
class X11Operator;
using platform::NativeWindow;

struct RunOptions {
    std::uint32_t seed = 1;
    long actions = 0;    // steps to take; 0: run for `minutes`
    double minutes = 0;  // used when `actions` is 0
    QString panel;       // the panel executable
    int hangBoundS = 60; // the longest the panel's event loop may keep silent
    bool verbose = false;
};

// One run of the random operator: drives the real panel through the X server
// step by step while the device server misbehaves, checks the invariants
// after every step, and at the end compares one Refresh of the window with
// the device server's routing.
class OperatorRun {
public:
    explicit OperatorRun(RunOptions options);
    ~OperatorRun();

    // 0 every invariant held, 1 one was broken, 2 the run could not be set up.
    int run();

private:
    // Set-up and the end.
    bool setUp();
    void finalCheck();
    // The audit trail of every run of the panel: each line whole, each
    // confirmed switch one the simulator carried out.
    void checkAuditTrail();
    QString auditTrailPath() const { return m_work.filePath(QStringLiteral("audit.jsonl")); }
    void report(int status);

    // The panel's windows now.
    struct Windows {
        NativeWindow main = 0;       // the window titled with the full caption
        QList<NativeWindow> boxes;   // its message boxes ("Tarnwick", "Error")
        QList<NativeWindow> foreign; // the window manager's own prompts
        int mainCount = 0;           // windows titled with the full caption
    };

    // Invariants, after every step and inside every wait.
    void housekeeping();
    void check(bool holds, const QString& what, const QString& details = {});
    void checkEnding();
    // Sends a ping to the panel's window or box `w` names, or checks the one
    // that is out.
    void checkPing(const Windows& w);
    // Holds the new switch lines of the panel's log against the simulator's
    // record; false when the log could not be read. A panel busy with a
    // switch is left for a later step unless `patient`.
    bool checkSwitchLines(bool patient);

    Windows windows() const;
    bool panelRunning();
    // Starts the panel and waits until it shows a window or a box, or ends.
    void startPanel();
    // Waits, with the invariants checked throughout, until `condition`
    // holds or the hang bound passes.
    bool waitFor(const std::function<bool()>& condition, int deadlineMs);
    // Answers the next ping or sees the panel end; false when the bound passed.
    bool waitUntilResponsive();

    // Operator input.
    QString perform(const Step& step);
    QString clickControl(const Step& step);
    QString clickOpenList(const Step& step);
    QString chooseCamera(const Step& step);
    QString burst(const Step& step);
    QString pressKey(const Step& step);
    QString typeText(const Step& step);
    QString closeRequest(const Step& step);
    QString moveOrResize(const Step& step);
    QString answerBox(const Step& step);
    QString clickAt(NativeWindow window, QPoint point, const QString& what);
    bool activate(NativeWindow window);

    // The device server and other clients.
    QString fault(const Step& step);
    bool simulatorAnswers() const;
    QString restartSimulator();
    QString simCommand(const QString& name, std::optional<int> argument);
    void expireFaults();

    void note(const QString& line);

    RunOptions m_options;
    QTemporaryDir m_work;
    std::unique_ptr<X11Operator> m_x;
    AccessibilityBus m_bus;
    std::unique_ptr<SimulatorProcess> m_sim;
    std::unique_ptr<OutsideClient> m_outside;
    std::unique_ptr<PanelProcess> m_panel;
    Installation m_installation;
    std::optional<SwitchLedger> m_ledger;
    OperatorPlan m_plan;
    long m_step = 0;
    QString m_stepAct = QStringLiteral("start"); // what the step being taken does
    long m_faults = 0; // steps that were faults or another client's actions

    // Faults in force.
    bool m_simPaused = false;
    bool m_simDown = false;
    long m_resumeAtStep = 0;
    long m_restartAtStep = 0;
    QDeadlineTimer m_hangEnds;
    // The window manager offered to kill the panel (its "not responding"
    // prompt): only then may the panel end by SIGTERM or SIGKILL.
    bool m_killOffered = false;
    // Since when the running panel has shown neither its window nor a box.
    QElapsedTimer m_windowless;

    // The outcome.
    long m_checks = 0; // checks passed
    QString m_failure;
    QString m_failureDetails;
    std::deque<QString> m_recent;
    QMap<QString, int> m_counts; // steps per act, and notable events
    QMap<QString, int> m_endings;
    qint64 m_longestSilenceMs = 0;
    long m_pingAnswers = 0;
    long m_logReadings = 0;
    long m_logReadingsLeft = 0; // the panel was busy or did not answer in time
    qint64 m_logReadingMs = 0;  // spent reading the log, the misses included
    QString m_logUnread;        // why the last reading failed
    std::optional<PanelProcess::Ending> m_lastEnding;
    QElapsedTimer m_clock;
};

} // namespace tarnwick::testing
