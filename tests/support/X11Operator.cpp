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
    const QString call = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return ::testing::AssertionFailure()
               << call.toStdString() << ": " << p.errorString().toStdString();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return ::testing::AssertionFailure() << call.toStdString() << ": no end within 30 s";
    }
    const QString error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !error.isEmpty())
        return ::testing::AssertionFailure() << call.toStdString() << ": exit " << p.exitCode()
                                             << ", error output: " << error.toStdString();
    return ::testing::AssertionSuccess();
}

struct X11Operator::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t activeAtom = XCB_ATOM_NONE;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;

    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // The first 32-bit value of a property, or `fallback`.
    uint32_t cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                      uint32_t fallback) const {
        auto* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1), nullptr);
        uint32_t value = fallback;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return value;
    }
};

X11Operator::X11Operator() : m_x(std::make_unique<Connection>()) {
    int screenNumber = 0;
    m_x->c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_x->c))
        return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_x->c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    m_x->root = it.data->root;
    m_x->activeAtom = m_x->atom("_NET_ACTIVE_WINDOW");
    m_x->pidAtom = m_x->atom("_NET_WM_PID");
}

X11Operator::~X11Operator() {
    if (m_x->c)
        xcb_disconnect(m_x->c);
}

bool X11Operator::connected() const {
    return m_x->c && !xcb_connection_has_error(m_x->c) && m_x->root != XCB_WINDOW_NONE;
}

NativeWindow X11Operator::activeWindow() const {
    if (!connected())
        return 0;
    return m_x->cardinal(m_x->root, m_x->activeAtom, XCB_ATOM_WINDOW, 0);
}

::testing::AssertionResult X11Operator::activate(NativeWindow window) {
    if (!platform::setForegroundWindow(window))
        return ::testing::AssertionFailure() << "activation of " << window << " not sent";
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
    return shown ? found : 0;
}

bool X11Operator::waitUntilGone(const QString& windowClass, const QString& title,
                                int deadlineMs) const {
    return QTest::qWaitFor([&] { return platform::findTopLevelWindow(windowClass, title) == 0; },
                           deadlineMs);
}

QRect X11Operator::clientGeometry(NativeWindow window) const {
    if (!connected())
        return {};
    auto* geometry = xcb_get_geometry_reply(m_x->c, xcb_get_geometry(m_x->c, window), nullptr);
    auto* origin = xcb_translate_coordinates_reply(
        m_x->c, xcb_translate_coordinates(m_x->c, window, m_x->root, 0, 0), nullptr);
    QRect r;
    if (geometry && origin)
        r = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    return r;
}

QPoint X11Operator::framePosition(NativeWindow window) const {
    QString out;
    if (!runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QString::number(window)}, &out))
        return {-1, -1};
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const auto m = position.match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

int X11Operator::shownPopups(qint64 pid) const {
    if (!connected())
        return 0;
    auto* tree = xcb_query_tree_reply(m_x->c, xcb_query_tree(m_x->c, m_x->root), nullptr);
    if (!tree)
        return 0;
    int shown = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* attributes = xcb_get_window_attributes_reply(
            m_x->c, xcb_get_window_attributes(m_x->c, children[i]), nullptr);
        const bool popup = attributes && attributes->override_redirect &&
                           attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (popup && m_x->cardinal(children[i], m_x->pidAtom, XCB_ATOM_CARDINAL, 0) == pid)
            ++shown;
    }
    std::free(tree);
    return shown;
}

bool X11Operator::waitForPopup(qint64 pid, int deadlineMs) const {
    return QTest::qWaitFor([&] { return shownPopups(pid) > 0; }, deadlineMs);
}

::testing::AssertionResult X11Operator::clickAt(NativeWindow window, QPoint point) {
    if (activeWindow() != window)
        return ::testing::AssertionFailure() << "window " << window << " is not active";
    const QRect client = clientGeometry(window);
    if (!QRect(QPoint(0, 0), client.size()).contains(point))
        return ::testing::AssertionFailure()
               << "(" << point.x() << ", " << point.y() << ") lies outside the window's "
               << client.width() << "x" << client.height();
    // Root coordinates: the point of the screen the operator aims at.
    const QPoint at = client.topLeft() + point;
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

::testing::AssertionResult X11Operator::requestClose(NativeWindow window) {
    if (!connected())
        return ::testing::AssertionFailure() << "no X server";
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_x->atom("_NET_CLOSE_WINDOW");
    message.data.data32[1] = 2; // source: a pager or similar tool, as an operator's request
    const xcb_void_cookie_t sent = xcb_send_event_checked(m_x->c, 0, m_x->root,
                                                          XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                                              XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                                          reinterpret_cast<const char*>(&message));
    if (xcb_generic_error_t* error = xcb_request_check(m_x->c, sent)) {
        const int code = error->error_code;
        std::free(error);
        return ::testing::AssertionFailure() << "close request refused, X error " << code;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult X11Operator::pressKeys(const QStringList& keys) {
    if (auto r = runTool(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys); !r)
        return r;
    if (!QTest::qWaitFor([&] { return keysDown().isEmpty(); }, 20000))
        return ::testing::AssertionFailure() << keysDown().size() << " keys still held down";
    return ::testing::AssertionSuccess();
}

QList<int> X11Operator::keysDown() const {
    QList<int> down;
    if (!connected())
        return down;
    auto* reply = xcb_query_keymap_reply(m_x->c, xcb_query_keymap(m_x->c), nullptr);
    if (!reply)
        return down;
    for (int byte = 0; byte < 32; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (reply->keys[byte] & (1 << bit))
                down.append(byte * 8 + bit);
    std::free(reply);
    return down;
}

} // namespace tarnwick::testing
