// One random-operator run: set-up, the loop of steps, the invariants checked
// after every step and inside every wait, and the report. The operator's acts
// are in OperatorActs.cpp, the device server's faults in OperatorFaults.cpp,
// the check at the end in OperatorFinalCheck.cpp.
#include "OperatorRun.h"

#include "OperatorKit.h"
#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <array>
#include <csignal>
#include <cstdio>

namespace tarnwick::testing {

namespace {

// Drives one seeded session against the real panel and turns the first broken invariant into the
// exit status. run() calls setUp(), then alternates drawn steps with housekeeping(), and ends with
// finalCheck() and report(). waitFor() calls housekeeping() on every pass, so the invariants are
// watched during waits as well as between steps. check() writes the first failure to m_failure,
// which the loops and waits test in order to stop. Endings, pings and the windowless timer are
// shared between the checks and must be reset when a panel process ends.
constexpr std::size_t kRecentSteps = 30;

// The switch delay of the run's simulator: most runs switch quickly, some so
// slowly that the panel gives up before the multiplexer carries the switch out.
int switchDelayMs(std::uint32_t seed) {
    // The delay follows from the seed alone, so a replay gets the same one. Seed 6 gives 6 % 4 = 2
    // and so 2500 ms; seeds with remainder 0 or 1 both get 300 ms.
    static const std::array<int, 4> delays = {300, 300, 2500, 7500};
    return delays[seed % delays.size()];
}

} // namespace

// Members are initialised in the order of their declaration, and m_options comes first. The plan
// must take its seed from m_options because `options` has been moved from by then.
OperatorRun::OperatorRun(RunOptions options)
    : m_options(std::move(options)), m_work(QDir::tempPath() + "/random-operator-XXXXXX"),
      m_plan(m_options.seed), m_hangEnds(0) {}

// Defined here and not in the header, which only declares the client, simulator and X11 classes.
// Their unique_ptr members need the full types to delete them.
OperatorRun::~OperatorRun() = default;

int OperatorRun::run() {
    std::printf("random_operator: seed %u\n", m_options.seed);
    std::fflush(stdout);
    m_clock.start();
    // A failed set-up returns 2 without a report. It leaves its reason in m_failureDetails while
    // m_failure stays empty, because no invariant was broken.
    if (!setUp()) {
        std::printf("random_operator: cannot run: %s\n", qPrintable(m_failureDetails));
        return 2;
    }
    while (m_failure.isEmpty()) {
        // A positive step count takes precedence over the time limit: with 3 actions, steps 1 to 3
        // are taken. Otherwise the time counts, so 0.5 minutes is 30000 ms. With both at 0 no step
        // is taken and the final check starts the panel itself.
        if (m_options.actions > 0 ? m_step >= m_options.actions
                                  : m_clock.elapsed() >= qint64(m_options.minutes * 60000))
            break;
        // Comes before the start below, so the ending of the last process is recorded while its
        // output is still at hand.
        housekeeping();
        expireFaults();
        if (m_failure.isEmpty() && !panelRunning())
            startPanel();
        if (!m_failure.isEmpty())
            break;
        const Step step = m_plan.next();
        m_step = step.index;
        m_stepAct = actName(step.act);
        ++m_counts[actName(step.act)];
        if (isFault(step.act))
            ++m_faults;
        const QString outcome = perform(step);
        note(QStringLiteral("#%1 %2").arg(step.index).arg(outcome));
        if (!m_options.verbose && m_step % 100 == 0)
            std::printf("random_operator: step %ld, %lld s, %d panel starts\n", m_step,
                        m_clock.elapsed() / 1000, m_panel->runs());
        std::fflush(stdout);
        housekeeping();
        // The result is ignored on purpose: a log that could not be read now is read at a later
        // step, and finalCheck() insists on a last reading.
        checkSwitchLines(false);
    }
    if (m_failure.isEmpty()) {
        m_stepAct = QStringLiteral("final check");
        finalCheck();
    }
    const int status = m_failure.isEmpty() ? 0 : 1;
    report(status);
    if (m_panel)
        m_panel->kill();
    return status;
}

// Builds the parts in the order they depend on each other: the client needs the simulator's
// address, the ledger needs the installation, and the panel's environment needs the simulator and
// the bus. The panel is only prepared here; the loop in run() starts it.
bool OperatorRun::setUp() {
    if (!m_work.isValid()) {
        m_failureDetails = QStringLiteral("no work folder: ") + m_work.errorString();
        return false;
    }
    m_x = std::make_unique<X11Operator>();
    if (!m_x->connected()) {
        m_failureDetails = QStringLiteral("no X server (run it under scripts/with-x11)");
        return false;
    }
    if (!m_bus.start(m_work.path())) {
        m_failureDetails = m_bus.error();
        return false;
    }
    m_sim = std::make_unique<SimulatorProcess>(QStringList{
        QStringLiteral("--switch-delay-ms"), QString::number(switchDelayMs(m_options.seed))});
    if (!m_sim->start()) {
        m_failureDetails = m_sim->error();
        return false;
    }
    m_outside = std::make_unique<OutsideClient>(m_sim->base());
    if (!m_outside->start()) {
        m_failureDetails = QStringLiteral("the outside TANGO client did not start");
        return false;
    }
    QString why;
    const auto installation = readInstallation(*m_sim, &why);
    if (!installation || installation->servers.isEmpty()) {
        m_failureDetails = why;
        return false;
    }
    m_installation = *installation;
    m_ledger.emplace(m_installation);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_DEVICE_SERVERS"), m_sim->directoryEntry());
    // Every run of the panel keeps its audit trail in the work folder, and
    // only there.
    env.insert(QStringLiteral("TARNWICK_AUDIT_FILE"), auditTrailPath());
    env.insert(QStringLiteral("TARNWICK_AUDIT_JOURNAL"), QStringLiteral("off"));
    // An inherited value such as "offscreen" would give a panel without X windows, and the
    // operator would have nothing to click.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_bus.exportTo(env);
    // A sanitizer build ends at its first report, with a signal.
    if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   QStringLiteral("detect_leaks=0:abort_on_error=1"));
    if (!env.contains(QStringLiteral("UBSAN_OPTIONS")))
        env.insert(QStringLiteral("UBSAN_OPTIONS"),
                   QStringLiteral("print_stacktrace=1:halt_on_error=1"));
    m_panel = std::make_unique<PanelProcess>(m_options.panel, m_work.path(), env);
    std::printf("random_operator: simulator on port %d, switch delay %d ms, work folder %s\n",
                m_sim->port(), switchDelayMs(m_options.seed), qPrintable(m_work.path()));
    return true;
}

// ---- invariants ----------------------------------------------------------

void OperatorRun::check(bool holds, const QString& what, const QString& details) {
    // The first failure stays. Later ones are often just its consequences and would hide the
    // cause.
    if (!m_failure.isEmpty())
        return;
    if (holds) {
        ++m_checks;
        return;
    }
    m_failure = what;
    m_failureDetails = details;
}

void OperatorRun::housekeeping() {
    // Runs even after a failure, so pending Qt events are still delivered.
    QCoreApplication::processEvents();
    if (!m_failure.isEmpty())
        return;
    checkEnding();
    // A report can show up while the process is still writing it. Waiting up to 10 s for the end
    // lets the failure quote the whole text.
    if (panelRunning() && !m_panel->sanitizerReport().isEmpty()) {
        // Let it finish the report (it ends after it with these options).
        m_panel->waitForEnd(10000);
        check(false, QStringLiteral("the panel prints no sanitizer report"),
              m_panel->sanitizerReport());
    }
    const Windows w = windows();
    // mainCount includes windows of any process with the panel's class and caption, so a window
    // left behind by an earlier run is noticed too.
    check(w.mainCount <= 1, QStringLiteral("at most one panel window is shown"),
          QStringLiteral("%1 windows titled \"%2\"").arg(w.mainCount).arg(kCaption));
    // A running panel without a window or a box can only be loading (after
    // a Refresh), and a load is bounded.
    if (panelRunning() && !w.main && w.boxes.isEmpty()) {
        // The timer starts on the first pass that finds neither window nor box and runs on over
        // later passes. With a bound of 60 s the check fails once more than 60000 ms have gone by
        // without either.
        if (!m_windowless.isValid())
            m_windowless.start();
        check(m_windowless.elapsed() <= qint64(m_options.hangBoundS) * 1000,
              QStringLiteral("the running panel shows its window or a box (a load ends within "
                             "%1 s)")
                  .arg(m_options.hangBoundS),
              QStringLiteral("process %1 has shown neither for %2 s\n--- its error output (last "
                             "lines)\n%3")
                  .arg(m_panel->pid())
                  .arg(m_windowless.elapsed() / 1000)
                  .arg(m_panel->errorTail(20)));
    } else {
        m_windowless.invalidate();
    }
    // The window manager's prompt to kill a window that does not answer its
    // pings: the operator declines it.
    for (NativeWindow prompt : w.foreign) {
        // Set before the answer is sent, because the prompt may end the panel even though the
        // operator declines.
        m_killOffered = true;
        ++m_counts[QStringLiteral("(window manager prompts declined)")];
        note(QStringLiteral("   the window manager offers to end the panel: declined"));
        // Escape is pressed only once the prompt is active; otherwise the key would go to whatever
        // window has the focus.
        if (activate(prompt))
            m_x->pressKeys({QStringLiteral("Escape")});
    }
    checkPing(w);
}

// Does the bookkeeping for one ended process and decides whether the ending was allowed. It runs
// from housekeeping() and startPanel(), so it relies on takeEnding() giving each ending once;
// otherwise the counts would grow with every pass.
void OperatorRun::checkEnding() {
    const auto ending = m_panel ? m_panel->takeEnding() : std::nullopt;
    if (!ending)
        return;
    m_lastEnding = ending;
    ++m_endings[ending->describe()];
    note(QStringLiteral("   panel %1 ended: %2").arg(m_panel->runs()).arg(ending->describe()));
    // The window that was pinged went with its process. A ping kept here would go on ageing and be
    // held against the next run.
    m_x->dropPing();
    const QString report = m_panel->sanitizerReport();
    check(report.isEmpty(), QStringLiteral("the panel prints no sanitizer report"), report);
    // Statuses 0 to 2 are accepted. A signal is accepted only for SIGTERM or SIGKILL after the
    // window manager offered to end the panel, so a segmentation fault fails even then.
    bool clean = !ending->bySignal && ending->status >= 0 && ending->status <= 2;
    // Ended from outside, on the operator's word to the window manager.
    if (ending->bySignal && (ending->status == SIGTERM || ending->status == SIGKILL) &&
        m_killOffered)
        clean = true;
    // The test stands outside check() because arguments are evaluated first: the backtrace is
    // fetched only when there is something to report.
    if (!clean)
        check(false, QStringLiteral("the panel ends only by exit status 0, 1 or 2"),
              ending->describe() + QStringLiteral("\n--- its error output (last lines)\n") +
                  m_panel->errorTail(40) + QStringLiteral("\n--- backtrace\n") +
                  m_panel->backtrace());
    // An offer excuses one ending only, and the next process gets its full time to show a window.
    m_killOffered = false;
    m_windowless.invalidate();
}

// Keeps at most one ping out. A pass that finds one outstanding judges it and returns; a new ping
// goes out only on a pass that finds none.
void OperatorRun::checkPing(const Windows& w) {
    if (!m_failure.isEmpty())
        return;
    if (!panelRunning()) {
        m_x->dropPing();
        return;
    }
    if (m_x->pingOutstanding()) {
        const qint64 age = m_x->pingAgeMs();
        if (m_x->pingAnswered()) {
            ++m_pingAnswers;
            ++m_checks;
            m_longestSilenceMs = qMax(m_longestSilenceMs, age);
        } else if (!m_x->exists(m_x->pingWindow())) {
            m_x->dropPing(); // the window went (a Refresh, a box answered)
        } else if (age > qint64(m_options.hangBoundS) * 1000) {
            check(false,
                  QStringLiteral("the panel's event loop answers within %1 s")
                      .arg(m_options.hangBoundS),
                  QStringLiteral("window 0x%1 of process %2 has not answered a _NET_WM_PING "
                                 "for %3 s\n--- its error output (last lines)\n%4")
                      .arg(m_x->pingWindow(), 0, 16)
                      .arg(m_panel->pid())
                      .arg(age / 1000)
                      .arg(m_panel->errorTail(20)));
        }
        return;
    }
    // The main window is preferred. value(0) gives 0 for an empty list, so no ping is sent while
    // the panel shows neither window nor box.
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (target)
        m_x->sendPing(target);
}

bool OperatorRun::checkSwitchLines(bool patient) {
    if (!m_failure.isEmpty() || !panelRunning())
        return false;
    // A healthy panel answers a reading within milliseconds. One inside a
    // switch (its last ping unanswered, or the switch began with the step)
    // is left for a later step after a short wait at most.
    constexpr int kBusyMs = 200;
    // A ping without an answer for 350 ms, say, exceeds the 200 ms limit, so the reading is put
    // off and counted. A patient caller skips this test and waits in the call itself.
    if (!patient && m_x->pingOutstanding() && m_x->pingAgeMs() > kBusyMs) {
        ++m_logReadingsLeft;
        return false;
    }
    const int callMs = patient ? 5000 : kBusyMs;
    QElapsedTimer took;
    took.start();
    const QDateTime started = QDateTime::currentDateTime();
    // Taken before the reading, like the start time. Together with the full log fetched
    // afterwards, it lets the ledger tell records that were already there from those that arrived
    // while the panel's log was being read.
    const qsizetype simBefore = m_sim->logLines().size();
    const auto log = m_bus.readLog(m_panel->pid(), kCaption, callMs, &m_logUnread);
    m_logReadingMs += took.elapsed();
    if (!log) {
        ++m_logReadingsLeft;
        return false;
    }
    ++m_logReadings;
    const QStringList unmatched =
        m_ledger->take(*log, simBefore, m_sim->logLines(), started, QDateTime::currentDateTime());
    check(unmatched.isEmpty(),
          QStringLiteral("every \"Switched server\" line of the panel's log is a switch the "
                         "simulator carried out"),
          unmatched.join(QLatin1Char('\n')));
    // True means the log was read, not that all lines matched. Callers have to look at m_failure
    // for that.
    return true;
}

// Sorts the managed windows by class, caption and process. Another class means the window
// manager's own prompt; the caption makes a main window, but `main` is set only for the current
// process; other titles of that process are boxes. Windows of the panel's class from other
// processes with other titles are left out.
OperatorRun::Windows OperatorRun::windows() const {
    Windows w;
    const qint64 pid = m_panel ? m_panel->pid() : 0;
    for (const X11Operator::ManagedWindow& window : m_x->managed()) {
        if (window.windowClass != kClass) {
            w.foreign.append(window.id);
        } else if (window.title == kCaption) {
            ++w.mainCount;
            if (window.pid == pid)
                w.main = window.id;
        } else if (window.pid == pid) {
            w.boxes.append(window.id);
        }
    }
    return w;
}

bool OperatorRun::panelRunning() {
    return m_panel && m_panel->running();
}

// Each pass checks the invariants, then the condition, then the deadline, so the condition is
// tried at least once even with a deadline of 0. False can mean a timeout or a broken invariant;
// m_failure tells which. The wait can overrun when housekeeping() itself waits.
bool OperatorRun::waitFor(const std::function<bool()>& condition, int deadlineMs) {
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        housekeeping();
        if (!m_failure.isEmpty())
            return false;
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

// Waits for the answer count to rise, which an answer to a ping already out can do as well. The
// limit is 10 s above the hang bound, 70 s for a bound of 60, so that checkPing() can fail first
// with its fuller message. True also covers a panel that ended.
bool OperatorRun::waitUntilResponsive() {
    const long before = m_pingAnswers;
    return waitFor([&] { return m_pingAnswers > before || !panelRunning(); },
                   (m_options.hangBoundS + 10) * 1000);
}

void OperatorRun::startPanel() {
    // How the previous run ended is checked before a new one replaces it.
    checkEnding();
    if (!m_failure.isEmpty())
        return;
    QString why;
    if (!m_panel->start(&why)) {
        check(false, QStringLiteral("the panel starts"), why);
        return;
    }
    note(QStringLiteral("   panel %1 started (pid %2)").arg(m_panel->runs()).arg(m_panel->pid()));
    const bool shown = waitFor(
        [&] {
            const Windows w = windows();
            return w.main || !w.boxes.isEmpty() || !panelRunning();
        },
        m_options.hangBoundS * 1000);
    // An early end satisfies this check; whether its status was allowed is up to checkEnding(). If
    // an invariant broke during the wait, `shown` is false but check() keeps the earlier failure.
    check(shown,
          QStringLiteral("the panel shows its window or a box, or ends, within %1 s of its start")
              .arg(m_options.hangBoundS),
          m_panel->errorTail(20));
}

void OperatorRun::note(const QString& line) {
    if (m_options.verbose) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    // Lines are kept whether or not they were printed, so that a failure report can show what led
    // up to it. The oldest go first once there are more than 30.
    m_recent.push_back(line);
    while (m_recent.size() > kRecentSteps)
        m_recent.pop_front();
}

void OperatorRun::report(int status) {
    if (status != 0) {
        // The folder holds the audit trail and would be deleted with m_work, so it is kept for a
        // look after a failure.
        m_work.setAutoRemove(false);
        std::printf("\nINVARIANT BROKEN at step %ld (%s): %s\n%s\n", m_step, qPrintable(m_stepAct),
                    qPrintable(m_failure), qPrintable(m_failureDetails));
        // A failure before the first step leaves m_step at 0, and 0 actions would mean a run by
        // time. The printed count is therefore at least 1; a failure at step 57 prints 57.
        std::printf("\nseed %u; replay: random_operator --seed %u --actions %ld --panel %s\n",
                    m_options.seed, m_options.seed, qMax(m_step, 1L), qPrintable(m_options.panel));
        std::printf("the last %zu steps and events:\n", m_recent.size());
        for (const QString& line : m_recent)
            std::printf("  %s\n", qPrintable(line));
        std::printf("work folder kept: %s\n", qPrintable(m_work.path()));
    }
    QStringList acts, endings;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
        acts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    // Every switch request reaches the simulator's log, the panel's and the
    // outside client's alike.
    int requests = 0, refused = 0;
    // A refused request counts in both numbers, as the comparison adds 1 or 0: five requests with
    // two refused print as 5 (2 refused).
    for (const QString& line : m_sim ? m_sim->logLines() : QStringList())
        if (line.contains(QLatin1String("Select = 1 with"))) {
            ++requests;
            refused += line.endsWith(QLatin1String("refused"));
        }
    for (auto it = m_endings.cbegin(); it != m_endings.cend(); ++it)
        endings << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    std::printf("\nrandom_operator: seed %u, %ld steps (%ld faults and outside actions) in %lld s, "
                "panel started %d times\n",
                m_options.seed, m_step, m_faults, m_clock.elapsed() / 1000,
                m_panel ? m_panel->runs() : 0);
    std::printf("  switch requests at the simulator: %d (%d refused), outside-switch steps %d\n",
                requests, refused, m_counts.value(actName(Act::OutsideSwitch)));
    std::printf("  steps: %s\n", qPrintable(acts.join(QStringLiteral(", "))));
    std::printf("  panel endings: %s\n", qPrintable(endings.join(QStringLiteral(", "))));
    std::printf("  longest wait seen for a _NET_WM_PING answer: %lld ms\n", m_longestSilenceMs);
    if (m_ledger)
        std::printf("  message log read %ld times in %lld ms (%ld left for a later step): %d "
                    "switch lines matched a switch the simulator carried out, %d set aside as "
                    "the operator's edits\n",
                    m_logReadings, m_logReadingMs, m_logReadingsLeft, m_ledger->matched(),
                    m_ledger->setAside());
    // The failed count is at most 1, since the run stops at the first broken invariant.
    std::printf("checks: %ld passed, %d failed\n", m_checks, status ? 1 : 0);
    std::fflush(stdout);
}

} // namespace tarnwick::testing
