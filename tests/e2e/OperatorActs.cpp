// The random operator's acts: clicks, camera lists, keys, typing, close
// requests, moving and resizing, answering boxes.
#include "OperatorKit.h"
#include "OperatorRun.h"

#include "ReliabilitySupport.h"
#include "X11Operator.h"

#include <QThread>

#include <array>

namespace tarnwick::testing {

namespace {

// Client coordinates of the controls as the window creates them at 96 dpi
// (src/window_parts/layout/Form1Layout.cpp: twips / 15, inside their group boxes at
// (16, 8) and (16, 304)).
struct Control {
    // Not owned. It points to a string literal or into the static arrays of controls(), which
    // outlive the lists that hold it.
    const char* name;
    QRect at;
};

// Builds the click targets. The order matters: indexes 0 to 5 must be the port combo boxes and 6
// to 10 the dedicated ones, because clickOpenList, chooseCamera and burst reach them with a
// remainder of 11. The combo boxes fill 22 of the 40 places, so a plain click picks one of them
// more than half the time.
QList<Control> controls() {
    QList<Control> list;
    // Static because the returned controls keep raw pointers into these names; with local arrays
    // the pointers would dangle after the return.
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
        // Rows lie 32 pixels apart, so the sixth port combo box starts at y = 64 + 32 * 5 = 224.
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
    // Covers the whole client area, so a click on it can land between the controls or on one of
    // them.
    list.append({"window", QRect(QPoint(0, 0), kClientSize)});
    return list;
}

// xdotool key names.
const std::array<const char*, 18> kKeys = {
    "Tab",  "shift+Tab", "Up",     "Down",  "Left",     "Right",  "Home",      "End",    "Prior",
    "Next", "Return",    "Escape", "space", "alt+Down", "ctrl+a", "BackSpace", "Delete", "F1"};
const std::array<const char*, 6> kWords = {"abc", "Kiln", "x", "42", "Gate", "Press"};

// xdotool takes a letter or digit as its own key name, but a blank has to be spelled out.
QString keyName(QChar c) {
    return c == QLatin1Char(' ') ? QStringLiteral("space") : QString(c);
}

} // namespace

// Returns the line of text that describes what the act did. Acts without a case here go to
// fault(), which handles the simulator and the other client.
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

// Asks for the window to come to the front and polls for up to 5 seconds, since the window manager
// carries out the request in its own time. Returns at once when the window is already active.
bool OperatorRun::activate(NativeWindow window) {
    if (m_x->activeWindow() == window)
        return true;
    if (!platform::setForegroundWindow(window))
        return false;
    const QDeadlineTimer deadline(5000);
    while (m_x->activeWindow() != window && !deadline.hasExpired())
        QThread::msleep(10);
    // Asks once more after the loop, so a window that became active just as the time ran out still
    // counts.
    return m_x->activeWindow() == window;
}

// Takes a point in client coordinates and adds the window's position on the screen before
// clicking. The returned text ends with the outcome, and chooseCamera reads that ending to learn
// whether the click went out.
QString OperatorRun::clickAt(NativeWindow window, QPoint point, const QString& what) {
    const QRect client = m_x->clientGeometry(window);
    // The window can close between being looked up and being measured, which is reported as an
    // outcome of the step.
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
    // A point outside is not clicked, since it could hit something else on the screen. In an 846
    // pixel wide window x runs from 0 to 845.
    if (!inside)
        return what + QStringLiteral(": outside");
    return what + QStringLiteral(": ") + describe(X11Operator::clickRoot(client.topLeft() + point));
}

// Each number of the step picks one thing: a the control, b and c the offset inside it, d whether
// the window is raised first. With a = 45, b = 160 and c = 30 the control is index 5,
// ComboCameraPort6, the offset (7, 9) and the point (671, 233).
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
    // An empty size means the window went in the meantime, not that it was resized, so it passes
    // here and clickAt reports it.
    check(size == kClientSize || size.isEmpty(),
          QStringLiteral("the window keeps its fixed size 846x659"),
          QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    // Now and then the operator brings the window to the front first.
    if (step.d % 4 == 0)
        activate(main);
    // The click is made whether or not the window could be activated.
    return clickAt(main, point, what);
}

QString OperatorRun::clickOpenList(const Step& step) {
    const QList<QRect> lists = m_x->popups(m_panel->pid());
    if (lists.isEmpty()) {
        // Nothing open: open one (one of the eleven combo boxes).
        Step open = step;
        // Keeps the index within the first eleven targets, the combo boxes.
        open.a = step.a % 11;
        return QStringLiteral("click-list (none open) -> ") + clickControl(open);
    }
    const QRect list = lists.first();
    // The list's rectangle is already in screen coordinates, so no window position is added as
    // clickAt does.
    const QPoint at = list.topLeft() + QPoint(step.b % list.width(), step.c % list.height());
    return QStringLiteral("click in the open list at (+%1,+%2): ")
               .arg(at.x() - list.left())
               .arg(at.y() - list.top()) +
           describe(X11Operator::clickRoot(at));
}

QString OperatorRun::chooseCamera(const Step& step) {
    // The operator answers a shown box first (another step) and closes a
    // list left open before opening another.
    if (!windows().boxes.isEmpty())
        return QStringLiteral("choose: a box is shown");
    // An open list would be taken for the new one in the wait further down, so it is closed first.
    // The wait also ends if the panel stops, rather than using up its 5 seconds.
    if (!m_x->popups(m_panel->pid()).isEmpty()) {
        m_x->pressKeys({QStringLiteral("Escape")});
        waitFor([&] { return m_x->popups(m_panel->pid()).isEmpty() || !panelRunning(); }, 5000);
    }
    // Only a and d are changed. The offsets b and c serve twice, for the click on the combo box
    // and then for the click in its list.
    Step open = step;
    open.a = step.a % 11; // one of the eleven combo boxes
    open.d = 0;           // the window brought to the front first
    const QString opened = clickControl(open);
    // The outcome is known only from the text, so this depends on the wording of a successful
    // click.
    if (!opened.endsWith(QLatin1String(": done")))
        return QStringLiteral("choose: ") + opened;
    // The list opens once the panel handles the click; a panel busy with a
    // switch drops the click, and the operator moves on.
    if (!waitFor([&] { return !m_x->popups(m_panel->pid()).isEmpty() || !panelRunning(); }, 5000))
        return QStringLiteral("choose: ") + opened + QStringLiteral(" -> no list opened");
    // If no list is open any more at this point, clickOpenList falls back to clicking a combo box.
    return QStringLiteral("choose: ") + opened + QStringLiteral(" -> ") + clickOpenList(step);
}

// Sends two inputs back to back: first a click in the open list or an arrow key, then one of five
// follow-ups chosen by step.a. Arguments collects what xdotool gets and parts the matching words
// for the log.
QString OperatorRun::burst(const Step& step) {
    const Windows w = windows();
    if (!w.main)
        return QStringLiteral("burst: no panel window");
    // Measured once; a click on a control is worked out from this position, even if the first
    // input changes the window.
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
        arguments << X11Operator::clickArguments(at);
        parts << QStringLiteral("click in the open list at (+%1,+%2)")
                     .arg(at.x() - list.left())
                     .arg(at.y() - list.top());
    } else {
        // Goes to whatever holds the keyboard focus, since no window is activated here.
        const QString key = step.b % 2 ? QStringLiteral("Down") : QStringLiteral("Up");
        arguments << QStringLiteral("key") << key;
        parts << QStringLiteral("key ") + key;
    }
    static const QList<Control> targets = controls();
    // Only adds the click to the pending arguments. Sending it here would split the two inputs
    // into separate calls.
    const auto clickOn = [&](const Control& control, QPoint offset) {
        const QPoint point = control.at.topLeft() + offset;
        check(QRect(QPoint(0, 0), client.size()).contains(point),
              QStringLiteral("clicks land inside the window"), QLatin1String(control.name));
        const QPoint at = client.topLeft() + point;
        arguments << X11Operator::clickArguments(at);
        parts << QStringLiteral("click %1").arg(QLatin1String(control.name));
    };
    switch (step.a % 5) {
    case 0:
        // A rectangle of one pixel with a zero offset puts the click exactly on the button's
        // point.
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
        // d picks both the combo box and the height within it: d = 25 gives index 3,
        // ComboCameraPort4, and 4 pixels down.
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
    // One step in three, by the remainder, raises the panel first; otherwise the key goes to the
    // window that has the focus, which may be a box.
    if (step.d % 3 == 0)
        if (const NativeWindow main = windows().main)
            activate(main);
    return QStringLiteral("key %1: ").arg(key) + describe(m_x->pressKeys({key}));
}

QString OperatorRun::typeText(const Step& step) {
    const QString word = QLatin1String(kWords[step.a % kWords.size()]);
    QStringList keys;
    // One key per character: "Kiln" becomes K, i, l, n. The keys go to the current focus.
    for (QChar c : word)
        keys << keyName(c);
    return QStringLiteral("type \"%1\": ").arg(word) + describe(m_x->pressKeys(keys));
}

// Aims at the panel window, or at the first box when there is no panel window, and asks it to
// close in one of three ways.
QString OperatorRun::closeRequest(const Step& step) {
    const Windows w = windows();
    // value(0) gives a zero window when the list is empty, which the next check catches; at(0)
    // would not allow an empty list.
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (!target)
        return QStringLiteral("close request: no panel window");
    const QString which = target == w.main ? QStringLiteral("the window") : QStringLiteral("a box");
    switch (step.a % 3) {
    case 0:
        // Alt+F4 reaches the active window, so the target is activated first. The other two ways
        // name their target and need no focus.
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

// Handles both acts, told apart by step.act, and falls back to a box like closeRequest.
QString OperatorRun::moveOrResize(const Step& step) {
    const Windows w = windows();
    const NativeWindow target = w.main ? w.main : w.boxes.value(0);
    if (!target)
        return actName(step.act) + QStringLiteral(": no panel window");
    QStringList arguments;
    // Moves go to x 0 to 499 and y 0 to 399; sizes run from 300x200 to 1099x899. For a resize, a =
    // 1000 and b = 1500 give 500x300.
    if (step.act == Act::MoveWindow)
        arguments = {QStringLiteral("windowmove"), QString::number(target),
                     QString::number(step.a % 500), QString::number(step.b % 400)};
    else
        arguments = {QStringLiteral("windowsize"), QString::number(target),
                     QString::number(300 + step.a % 800), QString::number(200 + step.b % 700)};
    // The window may go while the tool works on it: not the panel's fault.
    const auto result = runTool(QStringLiteral("xdotool"), arguments);
    // Leaves the window number out of the log: a move with a = 620 and b = 480 reads "windowmove
    // 120 80".
    return QStringList(arguments).mid(2).join(QLatin1Char(' ')).prepend(arguments.first() + ' ') +
           (result ? QStringLiteral(": done") : QStringLiteral(": refused"));
}

QString OperatorRun::answerBox(const Step& step) {
    const QList<NativeWindow> boxes = windows().boxes;
    if (boxes.isEmpty())
        return QStringLiteral("answer box: none shown");
    const NativeWindow box = boxes.first();
    // Return is listed three times to make it the commonest answer, 3 of 7.
    static const std::array<const char*, 7> ways = {"Return", "Return", "Return",   "space",
                                                    "Escape", "alt+F4", "close box"};
    const QString way = QLatin1String(ways[step.a % ways.size()]);
    const QString what = QStringLiteral("answer box 0x%1 by %2: ").arg(box, 0, 16).arg(way);
    // Counted before the answer is sent, so the number includes answers to a box that has gone by
    // then.
    ++m_counts[QStringLiteral("(boxes answered)")];
    // This entry is not a key name, so it has to be handled before the rest are passed to
    // pressKeys.
    if (way == QLatin1String("close box"))
        return what + (m_x->requestClose(box, X11Operator::CloseVia::WindowManager)
                           ? QStringLiteral("sent")
                           : QStringLiteral("box gone"));
    // The key is sent even if the box did not become active; the log then says so, as the key may
    // have gone elsewhere.
    const bool active = activate(box);
    return what + (active ? QString() : QStringLiteral("(not active) ")) +
           describe(m_x->pressKeys({way}));
}

} // namespace tarnwick::testing
