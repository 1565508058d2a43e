#include "OperatorRun.h"

#include "ReliabilitySupport.h"
#include "SimulatorProcess.h"
#include "X11Operator.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

namespace tarnwick::testing {

namespace {

const QString kCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");
const QString kClass = QStringLiteral("Tarnwick");
const QSize kClientSize(846, 659);
constexpr std::size_t kRecentSteps = 30;

// Client coordinates of the controls as the window creates them at 96 dpi
// (src/panel/layout/Form1Layout.cpp: twips / 15, inside their group boxes at
// (16, 8) and (16, 304)).
struct Control {
    const char* name;
    QRect at;
};

QList<Control> controls() {
    QList<Control> list;
    static const std::array<QByteArray, 6> portCombos = {"ComboCameraPort1", "ComboCameraPort2",
                                                         "ComboCameraPort3", "ComboCameraPort4",
                                                         "ComboCameraPort5", "ComboCameraPort6"};
    static const std::array<QByteArray, 6> portNames = {"SrvNamePort1", "SrvNamePort2",
                                                        "SrvNamePort3", "SrvNamePort4",
                                                        "SrvNamePort5", "SrvNamePort6"};
    static const std::array<QByteArray, 5> dedicatedCombos = {
        "ComboCameraDedSrv1", "ComboCameraDedSrv2", "ComboCameraDedSrv3", "ComboCameraDedSrv4",
        "ComboCameraDedSrv5"};
    static const std::array<QByteArray, 5> dedicatedNames = {
        "DedSrvName1", "DedSrvName2", "DedSrvName3", "DedSrvName4", "DedSrvName5"};
    // The combo boxes twice: choosing a camera is what the panel is for.
    for (int twice = 0; twice < 2; ++twice) {
        for (int i = 0; i < 6; ++i)
            list.append({portCombos[i].constData(), QRect(664, 64 + 32 * i, 153, 21)});
        for (int i = 0; i < 5; ++i)
            list.append({dedicatedCombos[i].constData(), QRect(448, 352 + 32 * i, 153, 21)});
    }
    for (int i = 0; i < 6; ++i)
        list.append({portNames[i].constData(), QRect(504, 64 + 32 * i, 145, 25)});
    for (int i = 0; i < 5; ++i)
        list.append({dedicatedNames[i].constData(), QRect(296, 352 + 32 * i, 129, 25)});
    list.append({"CameraList1", QRect(32, 64, 225, 173)});
    list.append({"DedicatedCameraList", QRect(32, 352, 225, 147)});
    list.append({"Picture1", QRect(272, 64, 152, 184)});
    list.append({"ErrorMessages", QRect(24, 552, 737, 89)});
    list.append({"RefreshButton", QRect(776, 536, 65, 25)});
    list.append({"CloseButton", QRect(776, 624, 65, 25)});
    list.append({"window", QRect(QPoint(0, 0), kClientSize)});
    return list;
}

const QPoint kRefreshButton(808, 548);
const QPoint kCloseButton(808, 636);

// xdotool key names.
const std::array<const char*, 18> kKeys = {
    "Tab",  "shift+Tab", "Up",     "Down",  "Left",     "Right",  "Home",      "End",    "Prior",
    "Next", "Return",    "Escape", "space", "alt+Down", "ctrl+a", "BackSpace", "Delete", "F1"};
const std::array<const char*, 6> kWords = {"abc", "Kiln", "x", "42", "Gate", "Press"};

QString keyName(QChar c) {
    return c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c);
}

// Moves the pointer to `at` (root coordinates) and clicks the left button.
::testing::AssertionResult clickRoot(QPoint at) {
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

QString describe(const ::testing::AssertionResult& r) {
    return r ? QStringLiteral("done") : QString::fromStdString(r.message());
}

// True when a server could listen on the loopback port now. A killed
// simulator's connections can hold its port for a while (a client that has
// not closed its end keeps the server's side waiting).
bool portFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// The switch delay of the run's simulator: most runs switch quickly, some so
// slowly that the panel gives up before the multiplexer carries the switch out.
int switchDelayMs(std::uint32_t seed) {
    static const std::array<int, 4> delays = {300, 300, 2500, 7500};
    return delays[seed % delays.size()];
}

} // namespace

OperatorRun::OperatorRun(RunOptions options)
    : m_options(std::move(options)), m_work(QDir::tempPath() + "/random-operator-XXXXXX"),
      m_plan(m_options.seed), m_hangEnds(0) {}

OperatorRun::~OperatorRun() = default;

int OperatorRun::run() {
    std::printf("random_operator: seed %u\n", m_options.seed);
    std::fflush(stdout);
    m_clock.start();
    if (!setUp()) {
        std::printf("random_operator: cannot run: %s\n", qPrintable(m_failureDetails));
        return 2;
    }
    while (m_failure.isEmpty()) {
        if (m_options.actions > 0 ? m_step >= m_options.actions
                                  : m_clock.elapsed() >= qint64(m_options.minutes * 60000))
            break;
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
    }
    m_stepAct = QStringLiteral("final check");
    if (m_failure.isEmpty())
        finalCheck();
    const int status = m_failure.isEmpty() ? 0 : 1;
    report(status);
    if (m_panel)
        m_panel->kill();
    return status;
}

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

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARNWICK_DEVICE_SERVERS"), m_sim->directoryEntry());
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
    QCoreApplication::processEvents();
    if (!m_failure.isEmpty())
        return;
    checkEnding();
    if (panelRunning() && !m_panel->sanitizerReport().isEmpty()) {
        // Let it finish the report (it ends after it with these options).
        m_panel->waitForEnd(10000);
        check(false, QStringLiteral("the panel prints no sanitizer report"),
              m_panel->sanitizerReport());
    }
    const Windows w = windows();
    check(w.mainCount <= 1, QStringLiteral("at most one panel window is shown"),
          QStringLiteral("%1 windows titled \"%2\"").arg(w.mainCount).arg(kCaption));
    // A running panel without a window or a box can only be loading (after
    // a Refresh), and a load is bounded.
    if (panelRunning() && !w.main && w.boxes.isEmpty()) {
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
        m_killOffered = true;
        ++m_counts[QStringLiteral("(window manager prompts declined)")];
        note(QStringLiteral("   the window manager offers to end the panel: declined"));
        if (activate(prompt))
            m_x->pressKeys({QStringLiteral("Escape")});
    }
    checkPing();
}

void OperatorRun::checkEnding() {
    const auto ending = m_panel ? m_panel->takeEnding() : std::nullopt;
    if (!ending)
        return;
    m_lastEnding = ending;
    ++m_endings[ending->describe()];
    note(QStringLiteral("   panel %1 ended: %2").arg(m_panel->runs()).arg(ending->describe()));
    m_x->dropPing();
    const QString report = m_panel->sanitizerReport();
    check(report.isEmpty(), QStringLiteral("the panel prints no sanitizer report"), report);
    bool clean = !ending->bySignal && ending->status >= 0 && ending->status <= 2;
    // Ended from outside, on the operator's word to the window manager.
    if (ending->bySignal && (ending->status == SIGTERM || ending->status == SIGKILL) &&
        m_killOffered)
        clean = true;
    if (!clean)
        check(false, QStringLiteral("the panel ends only by exit status 0, 1 or 2"),
              ending->describe() + QStringLiteral("\n--- its error output (last lines)\n") +
                  m_panel->errorTail(40) + QStringLiteral("\n--- backtrace\n") +
                  m_panel->backtrace());
    m_killOffered = false;
    m_windowless.invalidate();
}

void OperatorRun::checkPing() {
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
    const Windows w = windows();
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (target)
        m_x->sendPing(target);
}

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
    m_recent.push_back(line);
    while (m_recent.size() > kRecentSteps)
        m_recent.pop_front();
}

// ---- the operator --------------------------------------------------------

QString OperatorRun::perform(const Step& step) {
    switch (step.act) {
    case Act::ClickControl:
        return clickControl(step);
    case Act::ChooseCamera:
        return chooseCamera(step);
    case Act::Burst:
        return burst(step);
    case Act::ClickOpenList:
        return clickOpenList(step);
    case Act::Key:
        return pressKey(step);
    case Act::TypeText:
        return typeText(step);
    case Act::CloseRequest:
        return closeRequest(step);
    case Act::MoveWindow:
    case Act::ResizeWindow:
        return moveOrResize(step);
    case Act::AnswerBox:
        return answerBox(step);
    case Act::WaitForPanel:
        return waitUntilResponsive() ? QStringLiteral("wait: the panel answers")
                                     : QStringLiteral("wait: no answer");
    default:
        return fault(step);
    }
}

bool OperatorRun::activate(NativeWindow window) {
    if (m_x->activeWindow() == window)
        return true;
    if (!platform::setForegroundWindow(window))
        return false;
    const QDeadlineTimer deadline(5000);
    while (m_x->activeWindow() != window && !deadline.hasExpired())
        QThread::msleep(10);
    return m_x->activeWindow() == window;
}

QString OperatorRun::clickAt(NativeWindow window, QPoint point, const QString& what) {
    const QRect client = m_x->clientGeometry(window);
    if (!client.isValid())
        return what + QStringLiteral(": the window went");
    const bool inside = QRect(QPoint(0, 0), client.size()).contains(point);
    check(inside, QStringLiteral("clicks land inside the window"),
          QStringLiteral("%1 at (%2, %3) of a %4x%5 window")
              .arg(what)
              .arg(point.x())
              .arg(point.y())
              .arg(client.width())
              .arg(client.height()));
    if (!inside)
        return what + QStringLiteral(": outside");
    return what + QStringLiteral(": ") + describe(clickRoot(client.topLeft() + point));
}

QString OperatorRun::clickControl(const Step& step) {
    static const QList<Control> targets = controls();
    const Control& control = targets[step.a % targets.size()];
    const QPoint point =
        control.at.topLeft() + QPoint(step.b % control.at.width(), step.c % control.at.height());
    const QString what = QStringLiteral("click %1 (+%2,+%3)")
                             .arg(QLatin1String(control.name))
                             .arg(point.x() - control.at.left())
                             .arg(point.y() - control.at.top());
    const NativeWindow main = windows().main;
    if (!main)
        return what + QStringLiteral(": no panel window");
    const QSize size = m_x->clientGeometry(main).size();
    check(size == kClientSize || size.isEmpty(),
          QStringLiteral("the window keeps its fixed size 846x659"),
          QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    // Now and then the operator brings the window to the front first.
    if (step.d % 4 == 0)
        activate(main);
    return clickAt(main, point, what);
}

QString OperatorRun::clickOpenList(const Step& step) {
    const QList<QRect> lists = m_x->popups(m_panel->pid());
    if (lists.isEmpty()) {
        // Nothing open: open one (one of the eleven combo boxes).
        Step open = step;
        open.a = step.a % 11;
        return QStringLiteral("click-list (none open) -> ") + clickControl(open);
    }
    const QRect list = lists.first();
    const QPoint at = list.topLeft() + QPoint(step.b % list.width(), step.c % list.height());
    return QStringLiteral("click in the open list at (+%1,+%2): ")
               .arg(at.x() - list.left())
               .arg(at.y() - list.top()) +
           describe(clickRoot(at));
}

QString OperatorRun::chooseCamera(const Step& step) {
    // The operator answers a shown box first (another step) and closes a
    // list left open before opening another.
    if (!windows().boxes.isEmpty())
        return QStringLiteral("choose: a box is shown");
    if (!m_x->popups(m_panel->pid()).isEmpty()) {
        m_x->pressKeys({QStringLiteral("Escape")});
        waitFor([&] { return m_x->popups(m_panel->pid()).isEmpty() || !panelRunning(); }, 5000);
    }
    Step open = step;
    open.a = step.a % 11; // one of the eleven combo boxes
    open.d = 0;           // the window brought to the front first
    const QString opened = clickControl(open);
    if (!opened.endsWith(QLatin1String(": done")))
        return QStringLiteral("choose: ") + opened;
    // The list opens once the panel handles the click; a panel busy with a
    // switch drops the click, and the operator moves on.
    if (!waitFor([&] { return !m_x->popups(m_panel->pid()).isEmpty() || !panelRunning(); }, 5000))
        return QStringLiteral("choose: ") + opened + QStringLiteral(" -> no list opened");
    return QStringLiteral("choose: ") + opened + QStringLiteral(" -> ") + clickOpenList(step);
}

QString OperatorRun::burst(const Step& step) {
    const Windows w = windows();
    if (!w.main)
        return QStringLiteral("burst: no panel window");
    const QRect client = m_x->clientGeometry(w.main);
    if (!client.isValid())
        return QStringLiteral("burst: the window went");
    // Both inputs go out in one xdotool call, so that they reach the panel
    // together: the second is queued before the panel has handled the first.
    QStringList arguments, parts;
    const QList<QRect> lists = m_x->popups(m_panel->pid());
    if (!lists.isEmpty()) {
        const QRect list = lists.first();
        const QPoint at = list.topLeft() + QPoint(step.b % list.width(), step.c % list.height());
        arguments << QStringLiteral("mousemove") << QString::number(at.x())
                  << QString::number(at.y()) << QStringLiteral("click") << QStringLiteral("1");
        parts << QStringLiteral("click in the open list at (+%1,+%2)")
                     .arg(at.x() - list.left())
                     .arg(at.y() - list.top());
    } else {
        const QString key = step.b % 2 ? QStringLiteral("Down") : QStringLiteral("Up");
        arguments << QStringLiteral("key") << key;
        parts << QStringLiteral("key ") + key;
    }
    static const QList<Control> targets = controls();
    const auto clickOn = [&](const Control& control, QPoint offset) {
        const QPoint point = control.at.topLeft() + offset;
        check(QRect(QPoint(0, 0), client.size()).contains(point),
              QStringLiteral("clicks land inside the window"), QLatin1String(control.name));
        const QPoint at = client.topLeft() + point;
        arguments << QStringLiteral("mousemove") << QString::number(at.x())
                  << QString::number(at.y()) << QStringLiteral("click") << QStringLiteral("1");
        parts << QStringLiteral("click %1").arg(QLatin1String(control.name));
    };
    switch (step.a % 5) {
    case 0:
        clickOn({"RefreshButton", QRect(kRefreshButton, QSize(1, 1))}, {});
        break;
    case 1:
        clickOn({"CloseButton", QRect(kCloseButton, QSize(1, 1))}, {});
        break;
    case 2:
        arguments << QStringLiteral("key") << QStringLiteral("alt+F4");
        parts << QStringLiteral("key alt+F4");
        break;
    case 3:
        arguments << QStringLiteral("key") << QStringLiteral("Return");
        parts << QStringLiteral("key Return");
        break;
    default: {
        const Control& combo = targets[step.d % 11];
        clickOn(combo, QPoint(step.c % combo.at.width(), step.d % combo.at.height()));
        break;
    }
    }
    const auto result = runTool(QStringLiteral("xdotool"), arguments);
    // xdotool releases every key it presses; wait until the server agrees.
    waitFor([&] { return m_x->keysDown().isEmpty(); }, 5000);
    return QStringLiteral("burst: ") + parts.join(QStringLiteral(" + ")) + QStringLiteral(": ") +
           describe(result);
}

QString OperatorRun::pressKey(const Step& step) {
    const QString key = QLatin1String(kKeys[step.a % kKeys.size()]);
    if (step.d % 3 == 0)
        if (const NativeWindow main = windows().main)
            activate(main);
    return QStringLiteral("key %1: ").arg(key) + describe(m_x->pressKeys({key}));
}

QString OperatorRun::typeText(const Step& step) {
    const QString word = QLatin1String(kWords[step.a % kWords.size()]);
    QStringList keys;
    for (QChar c : word)
        keys << keyName(c);
    return QStringLiteral("type \"%1\": ").arg(word) + describe(m_x->pressKeys(keys));
}

QString OperatorRun::closeRequest(const Step& step) {
    const Windows w = windows();
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (!target)
        return QStringLiteral("close request: no panel window");
    const QString which = target == w.main ? QStringLiteral("the window") : QStringLiteral("a box");
    switch (step.a % 3) {
    case 0:
        activate(target);
        return QStringLiteral("Alt+F4 on %1: ").arg(which) +
               describe(m_x->pressKeys({QStringLiteral("alt+F4")}));
    case 1:
        return QStringLiteral("close box of %1 (_NET_CLOSE_WINDOW): ").arg(which) +
               (m_x->requestClose(target, X11Operator::CloseVia::WindowManager)
                    ? QStringLiteral("sent")
                    : QStringLiteral("window gone"));
    default:
        return QStringLiteral("WM_DELETE_WINDOW to %1: ").arg(which) +
               (m_x->requestClose(target, X11Operator::CloseVia::Client)
                    ? QStringLiteral("sent")
                    : QStringLiteral("window gone"));
    }
}

QString OperatorRun::moveOrResize(const Step& step) {
    const Windows w = windows();
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (!target)
        return actName(step.act) + QStringLiteral(": no panel window");
    QStringList arguments;
    if (step.act == Act::MoveWindow)
        arguments = {QStringLiteral("windowmove"), QString::number(target),
                     QString::number(step.a % 500), QString::number(step.b % 400)};
    else
        arguments = {QStringLiteral("windowsize"), QString::number(target),
                     QString::number(300 + step.a % 800), QString::number(200 + step.b % 700)};
    // The window may go while the tool works on it: not the panel's fault.
    const auto result = runTool(QStringLiteral("xdotool"), arguments);
    return QStringList(arguments).mid(2).join(QLatin1Char(' ')).prepend(arguments.first() + ' ') +
           (result ? QStringLiteral(": done") : QStringLiteral(": refused"));
}

QString OperatorRun::answerBox(const Step& step) {
    const QList<NativeWindow> boxes = windows().boxes;
    if (boxes.isEmpty())
        return QStringLiteral("answer box: none shown");
    const NativeWindow box = boxes.first();
    static const std::array<const char*, 7> ways = {"Return", "Return", "Return",   "space",
                                                    "Escape", "alt+F4", "close box"};
    const QString way = QLatin1String(ways[step.a % ways.size()]);
    const QString what = QStringLiteral("answer box 0x%1 by %2: ").arg(box, 0, 16).arg(way);
    ++m_counts[QStringLiteral("(boxes answered)")];
    if (way == QLatin1String("close box"))
        return what + (m_x->requestClose(box, X11Operator::CloseVia::WindowManager)
                           ? QStringLiteral("sent")
                           : QStringLiteral("box gone"));
    const bool active = activate(box);
    return what + (active ? QString() : QStringLiteral("(not active) ")) +
           describe(m_x->pressKeys({way}));
}

// ---- the device server and other clients ---------------------------------

bool OperatorRun::simulatorAnswers() const {
    return m_sim->isRunning() && !m_simPaused && !m_simDown;
}

QString OperatorRun::simCommand(const QString& name, std::optional<int> argument) {
    const QString call = argument ? QStringLiteral("%1 %2").arg(name).arg(*argument) : name;
    if (!simulatorAnswers())
        return call + QStringLiteral(": skipped, the simulator is stopped");
    const bool done = argument ? m_outside->command(name, *argument) : m_outside->command(name);
    return call + (done ? QStringLiteral(": done") : QStringLiteral(": failed"));
}

QString OperatorRun::restartSimulator() {
    if (!portFree(m_sim->port())) {
        m_restartAtStep = m_step + 1;
        return QStringLiteral("simulator not started again yet: port %1 still held")
            .arg(m_sim->port());
    }
    if (m_sim->start()) {
        m_simDown = false;
        m_simPaused = false;
        m_hangEnds = QDeadlineTimer(0);
        return QStringLiteral("simulator started again on port %1").arg(m_sim->port());
    }
    m_restartAtStep = m_step + 1;
    return QStringLiteral("simulator did not start again: ") +
           m_sim->error().split(QLatin1Char('\n')).last().left(200);
}

void OperatorRun::expireFaults() {
    if (m_simPaused && m_step >= m_resumeAtStep) {
        m_simPaused = false;
        note(m_sim->resume() ? QStringLiteral("   simulator resumed")
                             : QStringLiteral("   simulator did not resume"));
    }
    if (m_simDown && m_step >= m_restartAtStep)
        note(QStringLiteral("   ") + restartSimulator());
}

QString OperatorRun::fault(const Step& step) {
    switch (step.act) {
    case Act::PauseSimulator: {
        if (!simulatorAnswers())
            return QStringLiteral("sim-pause: skipped, already stopped");
        const long steps = 2 + step.a % 25;
        if (!m_sim->pause())
            return QStringLiteral("sim-pause: failed");
        m_simPaused = true;
        m_resumeAtStep = m_step + steps;
        return QStringLiteral("sim-pause (SIGSTOP) for %1 steps").arg(steps);
    }
    case Act::ResumeSimulator:
        if (!m_simPaused)
            return QStringLiteral("sim-resume: not paused");
        m_simPaused = false;
        return m_sim->resume() ? QStringLiteral("sim-resume (SIGCONT)")
                               : QStringLiteral("sim-resume: failed");
    case Act::KillSimulator: {
        if (m_simDown)
            return QStringLiteral("sim-kill: already down");
        const long steps = step.a % 15;
        m_sim->kill();
        // The other client's connections to the dead server would hold its
        // port until that client closes them: it starts afresh, as a tool
        // that noticed the outage would.
        m_outside = std::make_unique<OutsideClient>(m_sim->base());
        m_outside->start();
        m_simDown = true;
        m_simPaused = false;
        m_restartAtStep = m_step + steps;
        if (steps == 0)
            return QStringLiteral("sim-kill, at once ") + restartSimulator();
        return QStringLiteral("sim-kill (SIGKILL), down for %1 steps").arg(steps);
    }
    case Act::NeverConfirm:
        return simCommand(QStringLiteral("SimNeverConfirm"), int(step.a % 2));
    case Act::ReadDelay: {
        static const std::array<int, 4> delays = {0, 20, 60, 120};
        return simCommand(QStringLiteral("SimReadDelay"), delays[step.a % delays.size()]);
    }
    case Act::Hang: {
        static const std::array<int, 3> hangs = {500, 2000, 6000};
        const int ms = hangs[step.a % hangs.size()];
        const QString result = simCommand(QStringLiteral("SimHang"), ms);
        if (result.endsWith(QLatin1String(": done")))
            m_hangEnds = QDeadlineTimer(ms);
        return result;
    }
    case Act::OutsideSwitch: {
        const auto& servers = m_installation.servers;
        const auto& server = servers[step.b % servers.size()];
        // Mostly a camera that may go there; now and then any camera, which
        // the multiplexer refuses unless it happens to fit.
        QList<const Installation::Camera*> cameras = m_installation.camerasFor(server);
        if (step.c % 4 == 0 || cameras.isEmpty()) {
            cameras.clear();
            for (const auto& camera : m_installation.cameras)
                cameras.append(&camera);
        }
        const auto* camera = cameras[step.a % cameras.size()];
        const QString what =
            QStringLiteral("outside-switch %1 to %2").arg(camera->id).arg(server.id);
        if (!simulatorAnswers() || !m_hangEnds.hasExpired())
            return what + QStringLiteral(": skipped, the simulator does not answer");
        return what + QStringLiteral(": ") + m_outside->switchCamera(camera->id, server.id);
    }
    case Act::CompleteSwitches:
        return simCommand(QStringLiteral("SimCompleteSwitches"), std::nullopt);
    case Act::ClearFaults: {
        const QString result = simCommand(QStringLiteral("SimClearFaults"), std::nullopt);
        if (result.endsWith(QLatin1String(": done")))
            m_hangEnds = QDeadlineTimer(0);
        return result;
    }
    default:
        return QStringLiteral("?");
    }
}

// ---- the end -------------------------------------------------------------

void OperatorRun::finalCheck() {
    note(QStringLiteral("   final check: the simulator healthy, one Refresh, the rows compared"));
    if (m_simPaused) {
        m_simPaused = false;
        m_sim->resume();
    }
    if (m_simDown)
        waitFor([&] { return portFree(m_sim->port()); }, 120000);
    for (int attempt = 0; attempt < 3 && m_simDown; ++attempt)
        note(QStringLiteral("   ") + restartSimulator());
    check(!m_simDown, QStringLiteral("the simulator starts again on its port"),
          m_sim->error().left(2000));
    if (!m_failure.isEmpty())
        return;
    bool cleared = false;
    for (int attempt = 0; attempt < 5 && !cleared; ++attempt)
        cleared = m_outside->command(QStringLiteral("SimClearFaults"));
    check(cleared, QStringLiteral("the simulator takes SimClearFaults"));
    m_hangEnds = QDeadlineTimer(0);

    // Answer what is open and let every switch in flight end, until the panel
    // shows its window, no box, and answers twice in a row.
    int quiet = 0;
    for (int round = 0; round < 60 && quiet < 2 && m_failure.isEmpty(); ++round) {
        housekeeping();
        if (!panelRunning()) {
            quiet = 0;
            startPanel();
            continue;
        }
        const Windows w = windows();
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
        quiet = (windows().main && windows().boxes.isEmpty()) ? quiet + 1 : 0;
    }
    check(quiet >= 2, QStringLiteral("the panel settles once the device server is healthy"));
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
            waitFor([&] { return windows().boxes.isEmpty() || !panelRunning(); },
                    m_options.hangBoundS * 1000);
            continue;
        }
        if (!before.main) {
            waitFor([&] { return windows().main || !windows().boxes.isEmpty() || !panelRunning(); },
                    m_options.hangBoundS * 1000);
            continue;
        }
        ++refreshes;
        activate(before.main);
        note(QStringLiteral("   final: ") +
             clickAt(before.main, kRefreshButton, QStringLiteral("click RefreshButton")));
        waitFor(
            [&] {
                const Windows now = windows();
                return (now.main && now.main != before.main) || !now.boxes.isEmpty() ||
                       !panelRunning();
            },
            m_options.hangBoundS * 1000);
        refreshed = windows().main && windows().main != before.main && waitUntilResponsive() &&
                    windows().boxes.isEmpty() && panelRunning();
    }
    check(refreshed,
          QStringLiteral("Refresh shows the window again once the device server is healthy"),
          QStringLiteral("%1 Refresh clicks").arg(refreshes));
    if (!m_failure.isEmpty())
        return;

    QMap<QString, QString> carried;
    const auto routing = m_outside->routing();
    for (const auto& [server, camera] : routing)
        carried.insert(server, camera);
    check(!routing.isEmpty(), QStringLiteral("the simulator's routing can be read"));
    std::optional<ShownRows> shown;
    QString why;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        shown = m_bus.readRows(m_panel->pid(), kCaption, &why);
        if (!shown)
            waitUntilResponsive();
    }
    check(shown.has_value(),
          QStringLiteral("the window's rows can be read through its accessibility interface"), why);
    if (!m_failure.isEmpty())
        return;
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
    m_lastEnding.reset();
    waitFor([&] { return !panelRunning(); }, m_options.hangBoundS * 1000);
    housekeeping();
    check(m_lastEnding && !m_lastEnding->bySignal && m_lastEnding->status == 0,
          QStringLiteral("Close ends the panel with status 0"),
          m_lastEnding ? m_lastEnding->describe() : QStringLiteral("still running"));
    check(m_x->keysDown().isEmpty(), QStringLiteral("every key pressed is released"),
          QStringLiteral("%1 keys held down").arg(m_x->keysDown().size()));
}

void OperatorRun::report(int status) {
    if (status != 0) {
        m_work.setAutoRemove(false);
        std::printf("\nINVARIANT BROKEN at step %ld (%s): %s\n%s\n", m_step, qPrintable(m_stepAct),
                    qPrintable(m_failure), qPrintable(m_failureDetails));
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
    std::printf("checks: %ld passed, %d failed\n", m_checks, status ? 1 : 0);
    std::fflush(stdout);
}

} // namespace tarnwick::testing
