/*
 * Lets a test look at an X screen and act on it. State is read and client messages are sent
 * through one private xcb connection opened in the constructor, while keys, clicks and frame
 * positions go through xdotool processes started by runTool(), which follow DISPLAY as it stands
 * at each call. Waits use QTest::qWaitFor, so the test's own event loop keeps running. If the
 * connection fails, construction still completes and reads over it give empty or zero values. A
 * ping spans several calls: sendPing() records window and serial, and a later pingAnswered()
 * collects the answer.
 */
#include "X11Operator.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tarnwick::testing {

::testing::AssertionResult runTool(const QString& program, const QStringList& arguments,
                                   QString* out) {
    // Used only in failure messages. The process receives the argument list itself, so an argument
    // containing spaces stays one argument.
    const QString call = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return ::testing::AssertionFailure()
               << call.toStdString() << ": " << p.errorString().toStdString();
    if (!p.waitForFinished(30000)) {
        // The second wait lets the killed process end before `p` is destroyed at the return.
        p.kill();
        p.waitForFinished(5000);
        return ::testing::AssertionFailure() << call.toStdString() << ": no end within 30 s";
    }
    const QString error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // An exit code means something only after a normal exit, so a tool ended by a signal is caught
    // by exitStatus(). The error text was trimmed above, so a lone newline does not count as a
    // failure.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !error.isEmpty())
        return ::testing::AssertionFailure() << call.toStdString() << ": exit " << p.exitCode()
                                             << ", error output: " << error.toStdString();
    return ::testing::AssertionSuccess();
}

namespace {

// xcb allocates replies, events and errors with malloc, so they must go back through free() and
// not through the delete that std::unique_ptr uses by default.
template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
// A reply or event from xcb, which the caller frees.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

} // namespace

// The connection and what was looked up on it. Atom numbers belong to the server that issued them,
// so they are kept beside the connection and not shared between operators.
struct X11Operator::Connection {
    xcb_connection_t* c = nullptr;
    int screenNumber = 0;
    // Stays XCB_WINDOW_NONE when the constructor gives up early; connected() relies on that.
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
    xcb_atom_t pid = XCB_ATOM_NONE;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t ping = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    xcb_atom_t closeWindow = XCB_ATOM_NONE;

    // The 0 asks the server to create the atom if no client has used the name yet, so
    // XCB_ATOM_NONE comes back only when the request itself fails. Each call waits for one round
    // trip.
    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // A property's bytes (at most 64 kB), null when absent or of another type.
    QByteArray property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) const {
        // The length is counted in 32-bit units: 16384 * 4 = 65536 bytes. The first 0 leaves the
        // property in place after reading.
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, property, type, 0, 16384), nullptr));
        // A property of another type passes this test, because the server reports its real type,
        // but it arrives without value bytes and so gives an empty result below.
        if (!reply || reply->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }
    // Reads a property of 32-bit items, window ids as well as numbers. An absent property gives an
    // empty list, which is why callers take the first item with value(0, 0) and get 0 then.
    QList<quint32> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) const {
        const QByteArray bytes = this->property(w, property, type);
        QList<quint32> values;
        // Only whole items are taken: 10 bytes give the items at 0 and 4, and the loop stops at 8
        // because 12 exceeds 10.
        for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
            quint32 v = 0;
            std::memcpy(&v, bytes.constData() + at, 4);
            values.append(v);
        }
        return values;
    }
    // Sends a 32-bit client message; the X error code, or 0 when sent.
    int sendClientMessage(xcb_window_t destination, uint32_t eventMask, xcb_window_t window,
                          xcb_atom_t type, std::initializer_list<uint32_t> data) const {
        // Zeroed first, so data words the caller does not give are sent as 0. The message has room
        // for five 32-bit words, and `data` must not hold more.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        int i = 0;
        for (uint32_t v : data)
            event.data.data32[i++] = v;
        // The checked request waits until the server has processed it, so an error returned here
        // belongs to this message. No error means the server accepted the event, not that the
        // receiver acted on it.
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_send_event_checked(c, 0, destination, eventMask,
                                                        reinterpret_cast<const char*>(&event))));
        xcb_flush(c);
        return error ? error->error_code : 0;
    }
};

X11Operator::X11Operator() : m_x(std::make_unique<Connection>()) {
    // A null name means DISPLAY. xcb_connect returns an object even on failure, so the error has
    // to be asked for separately.
    m_x->c = xcb_connect(nullptr, &m_x->screenNumber);
    if (xcb_connection_has_error(m_x->c))
        return;
    // The iterator starts at screen 0. For a display such as ":0.1" the screen number is 1, so one
    // step reaches the right root.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_x->c));
    for (int i = 0; i < m_x->screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_x->root = it.data->root;
    m_x->activeWindow = m_x->atom("_NET_ACTIVE_WINDOW");
    m_x->pid = m_x->atom("_NET_WM_PID");
    m_x->protocols = m_x->atom("WM_PROTOCOLS");
    m_x->ping = m_x->atom("_NET_WM_PING");
    m_x->deleteWindow = m_x->atom("WM_DELETE_WINDOW");
    m_x->closeWindow = m_x->atom("_NET_CLOSE_WINDOW");
    // Qt sends its answer to a ping to the root window, for clients that
    // select StructureNotify (or SubstructureRedirect, the window manager's) there.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // An event mask is kept per client, so this leaves the window manager's own selection on the
    // root alone. It also brings other events about the root, which pingAnswered() discards.
    xcb_change_window_attributes(m_x->c, m_x->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_x->c);
}

X11Operator::~X11Operator() {
    // Tests the pointer and not connected(), since a connection in error must be released too.
    if (m_x->c)
        xcb_disconnect(m_x->c);
}

bool X11Operator::connected() const {
    return m_x->c && !xcb_connection_has_error(m_x->c) && m_x->root != XCB_WINDOW_NONE;
}

NativeWindow X11Operator::activeWindow() const {
    if (!connected())
        return 0;
    return m_x->cardinals(m_x->root, m_x->activeWindow, XCB_ATOM_WINDOW).value(0, 0);
}

::testing::AssertionResult X11Operator::activate(NativeWindow window) {
    if (!platform::setForegroundWindow(window))
        return ::testing::AssertionFailure() << "activation of " << window << " not sent";
    // Sending the request proves nothing yet, so success is judged by the root window's property,
    // read afresh at each poll.
    if (!QTest::qWaitFor([&] { return activeWindow() == window; }, 20000))
        return ::testing::AssertionFailure()
               << "window " << window << " not active; the active one is " << activeWindow();
    return ::testing::AssertionSuccess();
}

NativeWindow X11Operator::waitForWindow(const QString& windowClass, const QString& title,
                                        NativeWindow other, int deadlineMs) const {
    NativeWindow found = 0;
    const bool shown = QTest::qWaitFor(
        [&] {
            found = platform::findTopLevelWindow(windowClass, title);
            return found != 0 && found != other;
        },
        deadlineMs);
    // At the deadline `found` may still hold `other`, so the outcome of the wait decides and not
    // `found` itself.
    return shown ? found : 0;
}

bool X11Operator::waitUntilGone(const QString& windowClass, const QString& title,
                                int deadlineMs) const {
    return QTest::qWaitFor([&] { return platform::findTopLevelWindow(windowClass, title) == 0; },
                           deadlineMs);
}

QList<X11Operator::ManagedWindow> X11Operator::managed() const {
    QList<ManagedWindow> windows;
    if (!connected())
        return windows;
    // The product's own listing, through this operator's connection (which
    // may be to another display than DISPLAY names now).
    for (const platform::TopLevelWindow& listed :
         platform::topLevelWindows(m_x->c, m_x->screenNumber)) {
        ManagedWindow w;
        w.id = listed.id;
        w.windowClass = listed.windowClass.value_or(QString());
        w.title = listed.title.value_or(QString());
        // This is a separate request after the listing, so a window destroyed in between gives 0,
        // as does one without the property.
        w.pid = m_x->cardinals(listed.id, m_x->pid, XCB_ATOM_CARDINAL).value(0, 0);
        windows.append(w);
    }
    return windows;
}

bool X11Operator::exists(NativeWindow window) const {
    if (!connected() || window == 0)
        return false;
    // For a destroyed window the server answers with an error, which leaves the reply null. A
    // window that is merely unmapped still counts as existing.
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        m_x->c, xcb_get_window_attributes(m_x->c, window), nullptr));
    return bool(reply);
}

QRect X11Operator::clientGeometry(NativeWindow window) const {
    if (!connected())
        return {};
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_x->c, xcb_get_geometry(m_x->c, window), nullptr));
    // The position in `geometry` is relative to the parent, which is the frame once a window
    // manager has reparented the window. Translating the client's own (0, 0) gives root
    // coordinates: a client at (4, 24) inside a frame at (100, 50) yields (104, 74).
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_x->c, xcb_translate_coordinates(m_x->c, window, m_x->root, 0, 0), nullptr));
    if (!geometry || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QPoint X11Operator::framePosition(NativeWindow window) const {
    QString out;
    if (!runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QString::number(window)}, &out))
        return {-1, -1};
    // Coordinates may be negative for a frame that starts left of or above the screen. (-1, -1) is
    // also what callers get when the tool fails or its output does not match.
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const auto m = position.match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

QList<QRect> X11Operator::popups(qint64 pid) const {
    QList<QRect> shown;
    if (!connected())
        return shown;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_x->c, xcb_query_tree(m_x->c, m_x->root), nullptr));
    if (!tree)
        return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Override-redirect windows are not reparented, so a menu is found among the root's direct
    // children. A child may vanish during the walk; its null attributes or invalid rectangle then
    // leave it out.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_x->c, xcb_get_window_attributes(m_x->c, children[i]), nullptr));
        if (!attributes || !attributes->override_redirect ||
            attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (m_x->cardinals(children[i], m_x->pid, XCB_ATOM_CARDINAL).value(0, 0) != pid)
            continue;
        const QRect r = clientGeometry(children[i]);
        if (r.isValid())
            shown.append(r);
    }
    return shown;
}

bool X11Operator::waitForPopup(qint64 pid, int deadlineMs) const {
    return QTest::qWaitFor([&] { return shownPopups(pid) > 0; }, deadlineMs);
}

::testing::AssertionResult X11Operator::clickAt(NativeWindow window, QPoint point) {
    if (activeWindow() != window)
        return ::testing::AssertionFailure() << "window " << window << " is not active";
    const QRect client = clientGeometry(window);
    // For an 800x600 client this accepts x from 0 to 799 and y from 0 to 599. If the geometry
    // could not be read the size is 0x0, which contains no point, so no click is sent.
    if (!QRect(QPoint(0, 0), client.size()).contains(point))
        return ::testing::AssertionFailure()
               << "(" << point.x() << ", " << point.y() << ") lies outside the window's "
               << client.width() << "x" << client.height();
    // Root coordinates: the point of the screen the operator aims at.
    return clickRoot(client.topLeft() + point);
}

QStringList X11Operator::clickArguments(QPoint at) {
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
            QStringLiteral("click"), QStringLiteral("1")};
}

::testing::AssertionResult X11Operator::clickRoot(QPoint at) {
    return runTool(QStringLiteral("xdotool"), clickArguments(at));
}

::testing::AssertionResult X11Operator::requestClose(NativeWindow window, CloseVia via) {
    if (!connected())
        return ::testing::AssertionFailure() << "no X server";
    // Through the window manager the event goes to the root, with the masks a manager listens for,
    // so a vanished `window` raises no X error. Sent directly with an empty mask it goes to the
    // client that created the window, and a vanished window is reported as an error.
    const int error =
        via == CloseVia::WindowManager
            // Source indication 2: a pager or similar tool, which the window
            // manager obeys as an operator's request, without checking timestamps.
            ? m_x->sendClientMessage(m_x->root,
                                     XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                     window, m_x->closeWindow, {XCB_CURRENT_TIME, 2})
            : m_x->sendClientMessage(window, XCB_EVENT_MASK_NO_EVENT, window, m_x->protocols,
                                     {m_x->deleteWindow, XCB_CURRENT_TIME});
    if (error)
        return ::testing::AssertionFailure() << "close request refused, X error " << error;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult X11Operator::pressKeys(const QStringList& keys) {
    if (auto r = runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys); !r)
        return r;
    // Looks at the whole keyboard and not just `keys`, so a key left down by an earlier action
    // also makes this fail.
    if (!QTest::qWaitFor([&] { return keysDown().isEmpty(); }, 20000))
        return ::testing::AssertionFailure() << keysDown().size() << " keys still held down";
    return ::testing::AssertionSuccess();
}

QList<int> X11Operator::keysDown() const {
    QList<int> down;
    if (!connected())
        return down;
    Reply<xcb_query_keymap_reply_t> reply(
        xcb_query_keymap_reply(m_x->c, xcb_query_keymap(m_x->c), nullptr));
    if (!reply)
        return down;
    // The keymap is 256 bits, one per keycode, lowest bit first: bit 6 of byte 4 is keycode 4 * 8
    // + 6 = 38.
    for (int byte = 0; byte < 32; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (reply->keys[byte] & (1 << bit))
                down.append(byte * 8 + bit);
    return down;
}

bool X11Operator::sendPing(NativeWindow window) {
    if (!connected())
        return false;
    pingAnswered(); // drains answers to pings given up on
    ++m_pingSerial;
    // The timestamp field carries a serial: the answer is the same message.
    if (m_x->sendClientMessage(window, XCB_EVENT_MASK_NO_EVENT, window, m_x->protocols,
                               {m_x->ping, m_pingSerial, window}) != 0) {
        // A failed send also gives up any earlier ping, whose serial no longer matches.
        m_pingWindow = 0;
        return false;
    }
    // Recording the window after sending loses nothing: an answer that is already here waits in
    // the connection's queue until pingAnswered() reads it.
    m_pingWindow = window;
    m_pingSent.start();
    return true;
}

bool X11Operator::pingAnswered() {
    if (!connected())
        return false;
    bool answered = false;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(m_x->c)}) {
        // The top bit marks events made by a client's send request: 161 & 0x7f = 33, the client
        // message code. Without the mask, answers to pings would be missed.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        // The window is compared with the third data word because an answer names the root as its
        // own window. With serial 7 outstanding, a late answer carrying 6 is ignored.
        if (message->type == m_x->protocols && message->format == 32 &&
            message->data.data32[0] == m_x->ping && m_pingWindow != 0 &&
            message->data.data32[1] == m_pingSerial && message->data.data32[2] == m_pingWindow)
            answered = true;
    }
    // Cleared only after the queue is empty, so one answer is reported as true once and later
    // calls return false until the next ping is answered.
    if (answered)
        m_pingWindow = 0;
    return answered;
}

} // namespace tarnwick::testing
