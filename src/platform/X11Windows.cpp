#include "platform/X11Windows.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <QByteArray>
#include <QStringDecoder>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <vector>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// A connection to the X server with the EWMH atoms interned: by default a
// short-lived one of its own to the server named by DISPLAY, so that nothing
// depends on the GUI toolkit's platform; or one that a caller holds, which
// it leaves open.
class Connection {
public:
    Connection() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            return;
        xcb_connection_t* c = xcb_connect(display, &m_screenNumber);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        m_owned = true;
        attach(c);
    }
    Connection(xcb_connection_t* borrowed, int screenNumber) : m_screenNumber(screenNumber) {
        if (borrowed != nullptr && !xcb_connection_has_error(borrowed))
            attach(borrowed);
    }
    ~Connection() {
        if (m_ewmhReady)
            xcb_ewmh_connection_wipe(&m_ewmh);
        if (m_conn != nullptr) {
            xcb_flush(m_conn);
            if (m_owned)
                xcb_disconnect(m_conn);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_conn != nullptr && m_screen != nullptr; }
    xcb_connection_t* get() const { return m_conn; }
    xcb_ewmh_connection_t* ewmh() { return &m_ewmh; }
    int screenNumber() const { return m_screenNumber; }
    xcb_window_t root() const { return m_screen->root; }

    xcb_atom_t atom(const char* name) const {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

private:
    void attach(xcb_connection_t* c) {
        m_conn = c;
        // The replies call frees what the request call allocated, also when
        // it fails; only a successful one needs the wipe.
        if (xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &m_ewmh))
            m_ewmhReady = xcb_ewmh_init_atoms_replies(&m_ewmh, cookies, nullptr) != 0;
        if (m_ewmhReady && m_screenNumber >= 0 && m_screenNumber < m_ewmh.nb_screens)
            m_screen = m_ewmh.screens[m_screenNumber];
    }

    xcb_connection_t* m_conn = nullptr;
    bool m_owned = false;
    xcb_ewmh_connection_t m_ewmh{};
    bool m_ewmhReady = false;
    int m_screenNumber = 0;
    xcb_screen_t* m_screen = nullptr;
};

// Properties are written by other clients: never trust their length, type or
// termination. Names are read up to a bound; a longer one counts as a name
// that cannot match. The libraries parse what was read.
xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                          std::uint32_t maxBytes) {
    return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4);
}

XcbReply<xcb_get_property_reply_t> takeReply(xcb_connection_t* c,
                                             xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    return reply;
}

bool present(const xcb_get_property_reply_t* reply) {
    return reply != nullptr && reply->type != XCB_ATOM_NONE;
}

// The windows the window manager lists as its clients, in its order, or
// nothing when no window manager publishes the list.
std::optional<std::vector<xcb_window_t>> clientList(Connection& conn) {
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(conn.ewmh(),
                                       xcb_ewmh_get_client_list(conn.ewmh(), conn.screenNumber()),
                                       &list, nullptr) == 0)
        return std::nullopt;
    std::vector<xcb_window_t> windows(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return windows;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t parent) {
    XcbReply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!reply)
        return {};
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    // The server lists children bottom to top; take the topmost first, the
    // order in which a person sees them.
    std::vector<xcb_window_t> result(first, first + xcb_query_tree_children_length(reply.get()));
    return {result.rbegin(), result.rend()};
}

// Without a window manager's list: the root's children and, for frames of a
// reparenting manager that does not publish the list, their children too.
std::vector<xcb_window_t> windowTree(const Connection& conn) {
    std::vector<xcb_window_t> result;
    for (xcb_window_t top : children(conn.get(), conn.root())) {
        result.push_back(top);
        for (xcb_window_t inner : children(conn.get(), top))
            result.push_back(inner);
    }
    return result;
}

// Whole texts only: stateless, so that a sequence cut off at the end is an
// error too (a stateful decoder would keep it back and drop it silently).
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

// The class part of WM_CLASS, parsed by the ICCCM library (which copes with
// a missing final NUL); nothing when absent, malformed or cut off. WM_CLASS
// is Latin-1 by the X conventions, but toolkits write their application
// name in UTF-8: valid UTF-8 is read as such.
std::optional<QString> classPart(XcbReply<xcb_get_property_reply_t> reply) {
    if (!present(reply.get()) || reply->bytes_after > 0)
        return std::nullopt;
    xcb_icccm_get_wm_class_reply_t wmClass{};
    if (xcb_icccm_get_wm_class_from_reply(&wmClass, reply.get()) == 0)
        return std::nullopt;
    reply.release(); // the parsed class owns it now
    const QByteArray bytes(wmClass.class_name);
    xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    return decodeUtf8(bytes).value_or(QString::fromLatin1(bytes));
}

// A window's title, when it has one: _NET_WM_NAME, parsed by the EWMH library
// as UTF-8; WM_NAME stands in only where _NET_WM_NAME is absent. A title
// present but malformed or cut off is a title that matches nothing.
struct Title {
    bool present = false;
    std::optional<QString> text;
};

Title netWmName(Connection& conn, XcbReply<xcb_get_property_reply_t> reply) {
    if (!present(reply.get()))
        return {};
    if (reply->bytes_after > 0)
        return {true, std::nullopt};
    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_from_reply(conn.ewmh(), &name, reply.get()) == 0)
        return {true, std::nullopt};
    reply.release(); // the parsed name owns it now
    const QByteArray bytes(name.strings, static_cast<qsizetype>(name.strings_len));
    xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    return {true, decodeUtf8(bytes)};
}

std::optional<QString> wmName(Connection& conn, xcb_get_property_cookie_t cookie,
                              xcb_atom_t compoundText) {
    xcb_icccm_get_text_property_reply_t name{};
    if (xcb_icccm_get_text_property_reply(conn.get(), cookie, &name, nullptr) == 0)
        return std::nullopt;
    std::optional<QString> text;
    const QByteArray bytes(name.name, static_cast<qsizetype>(name.name_len));
    if (name.format == 8 && name._reply->bytes_after == 0) {
        if (name.encoding == conn.ewmh()->UTF8_STRING)
            text = decodeUtf8(bytes);
        else if (name.encoding == XCB_ATOM_STRING)
            text = QString::fromLatin1(bytes);
        // Compound text without escape sequences is plain Latin-1; with them
        // it switches character sets, which no caption of ours needs.
        else if (compoundText != XCB_ATOM_NONE && name.encoding == compoundText &&
                 !bytes.contains('\x1b'))
            text = QString::fromLatin1(bytes);
    }
    xcb_icccm_get_text_property_reply_wipe(&name);
    return text;
}

// Waits for one event of the given kind on the connection, up to a deadline.
XcbReply<xcb_generic_event_t> waitForEvent(xcb_connection_t* c, std::uint8_t responseType,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) == responseType)
                return event;
        }
        if (xcb_connection_has_error(c))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return nullptr;
        pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
    }
}

// The X server's present time: the time stamp of a PropertyNotify caused by
// an empty append to a property of a window of our own. Window managers with
// focus-stealing prevention judge an activation request by this stamp.
xcb_timestamp_t serverTime(const Connection& conn) {
    xcb_connection_t* c = conn.get();
    const xcb_window_t probe = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, conn.root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, probe, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    if (auto event = waitForEvent(c, XCB_PROPERTY_NOTIFY, 2s))
        time = reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
    xcb_destroy_window(c, probe);
    return time;
}

// An EWMH window manager runs when the root's _NET_SUPPORTING_WM_CHECK names
// a window whose own property names itself; a stale value left by a manager
// that has ended points to a window that is gone.
bool ewmhManagerRuns(Connection& conn) {
    const auto supportingWindow = [&](xcb_window_t w) -> std::optional<xcb_window_t> {
        xcb_window_t named = XCB_WINDOW_NONE;
        if (xcb_ewmh_get_supporting_wm_check_reply(conn.ewmh(),
                                                   xcb_ewmh_get_supporting_wm_check(conn.ewmh(), w),
                                                   &named, nullptr) == 0)
            return std::nullopt;
        return named;
    };
    const auto onRoot = supportingWindow(conn.root());
    if (!onRoot || *onRoot == XCB_WINDOW_NONE)
        return false;
    const auto onChild = supportingWindow(*onRoot);
    return onChild && *onChild == *onRoot;
}

bool windowExists(xcb_connection_t* c, xcb_window_t w) {
    XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    return reply != nullptr;
}

bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

// Every top-level window with its class and title. The requests for all
// windows go out before the first reply is read: one round trip in all.
QList<TopLevelWindow> listWindows(Connection& conn) {
    xcb_connection_t* c = conn.get();
    const xcb_atom_t compoundText = conn.atom("COMPOUND_TEXT");

    auto listed = clientList(conn);
    const std::vector<xcb_window_t> candidates = listed ? std::move(*listed) : windowTree(conn);

    // A class or title longer than this is not read in full and matches nothing.
    constexpr std::uint32_t maxBytes = 64 * 1024;
    struct Pending {
        xcb_get_property_cookie_t wmClass, netName, wmName;
    };
    std::vector<Pending> pending;
    pending.reserve(candidates.size());
    for (xcb_window_t w : candidates) {
        pending.push_back({requestProperty(c, w, XCB_ATOM_WM_CLASS, maxBytes),
                           requestProperty(c, w, conn.ewmh()->_NET_WM_NAME, maxBytes),
                           requestProperty(c, w, XCB_ATOM_WM_NAME, maxBytes)});
    }

    QList<TopLevelWindow> windows;
    windows.reserve(qsizetype(candidates.size()));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Every reply is collected, so that none is left behind.
        TopLevelWindow w;
        w.id = candidates[i];
        w.windowClass = classPart(takeReply(c, pending[i].wmClass));
        const Title net = netWmName(conn, takeReply(c, pending[i].netName));
        const auto old = wmName(conn, pending[i].wmName, compoundText);
        w.title = net.present ? net.text : old;
        windows.append(std::move(w));
    }
    return windows;
}

} // namespace

QList<TopLevelWindow> topLevelWindows(xcb_connection_t* connection, int screenNumber) {
    Connection conn(connection, screenNumber);
    return conn.ok() ? listWindows(conn) : QList<TopLevelWindow>{};
}

QList<TopLevelWindow> topLevelWindows() {
    Connection conn;
    return conn.ok() ? listWindows(conn) : QList<TopLevelWindow>{};
}

NativeWindow findTopLevelWindow(const QString& windowClass, const QString& title) {
    for (const TopLevelWindow& w : topLevelWindows()) {
        if (w.windowClass == windowClass && w.title == title)
            return w.id;
    }
    return 0;
}

bool setForegroundWindow(NativeWindow window) {
    if (window == 0)
        return false;
    Connection conn;
    if (!conn.ok())
        return false;
    xcb_connection_t* c = conn.get();
    if (!windowExists(c, window))
        return false;

    if (ewmhManagerRuns(conn)) {
        // We have no active window of our own to name.
        xcb_ewmh_request_change_active_window(conn.ewmh(), conn.screenNumber(), window,
                                              XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL, serverTime(conn),
                                              XCB_WINDOW_NONE);
        // A round trip: the server has taken the request once it answers.
        const XcbReply<xcb_get_input_focus_reply_t> synced(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return synced != nullptr;
    }

    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    const bool raised =
        succeeded(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, above));
    // Focus can only go to a viewable window; a minimised one keeps its state.
    const bool focused = succeeded(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
    return raised && focused;
}

} // namespace tarnwick::platform
