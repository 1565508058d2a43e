#include "platform/X11Windows.h"

#include <xcb/xcb.h>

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

// One short-lived connection to the X server named by DISPLAY. Every call
// opens its own so that nothing depends on the GUI toolkit's platform.
class Connection {
public:
    Connection() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0')
            return;
        int screenNumber = 0;
        m_conn = xcb_connect(display, &screenNumber);
        if (xcb_connection_has_error(m_conn)) {
            xcb_disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        for (int i = 0; it.rem > 0 && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (it.rem > 0)
            m_screen = it.data;
    }
    ~Connection() {
        if (m_conn != nullptr) {
            xcb_flush(m_conn);
            xcb_disconnect(m_conn);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_conn != nullptr && m_screen != nullptr; }
    xcb_connection_t* get() const { return m_conn; }
    xcb_window_t root() const { return m_screen->root; }

    xcb_atom_t atom(const char* name) const {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

private:
    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

// Properties are written by other clients: never trust their length, type or
// termination. A reply that does not fit in `maxBytes` counts as absent or,
// for a name, as a name that cannot match.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    QByteArray bytes;
    bool truncated = false;
};

xcb_get_property_cookie_t requestProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                          std::uint32_t maxBytes) {
    return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4);
}

std::optional<Property> takeProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    Property p;
    p.type = reply->type;
    p.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    if (length > 0)
        p.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    p.truncated = reply->bytes_after > 0;
    return p;
}

std::vector<xcb_window_t> windowsOf(const Property& p) {
    std::vector<xcb_window_t> windows;
    if (p.format != 32)
        return windows;
    const auto count = static_cast<std::size_t>(p.bytes.size()) / sizeof(xcb_window_t);
    if (count == 0)
        return windows;
    windows.resize(count);
    std::memcpy(windows.data(), p.bytes.constData(), count * sizeof(xcb_window_t));
    return windows;
}

// The windows the window manager lists as its clients, in its order, or
// nothing when no window manager publishes the list.
std::optional<std::vector<xcb_window_t>> clientList(const Connection& conn) {
    const xcb_atom_t listAtom = conn.atom("_NET_CLIENT_LIST");
    if (listAtom == XCB_ATOM_NONE)
        return std::nullopt;
    // A window id is 4 bytes; 1 Mi windows is far beyond any real desktop.
    auto p = takeProperty(conn.get(), requestProperty(conn.get(), conn.root(), listAtom, 4u << 20));
    if (!p || p->type != XCB_ATOM_WINDOW || p->format != 32)
        return std::nullopt;
    return windowsOf(*p);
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

// The class part of WM_CLASS: the second of two NUL-terminated strings.
std::optional<QByteArray> classPart(const Property& p) {
    if (p.type != XCB_ATOM_STRING || p.format != 8 || p.truncated)
        return std::nullopt;
    const qsizetype end = p.bytes.indexOf('\0');
    if (end < 0)
        return std::nullopt;
    QByteArray rest = p.bytes.mid(end + 1);
    const qsizetype classEnd = rest.indexOf('\0');
    if (classEnd >= 0)
        rest.truncate(classEnd);
    return rest;
}

// WM_CLASS is Latin-1 by the X conventions, but toolkits write their
// application name in UTF-8; either reading may equal the wanted class.
bool classMatches(const QByteArray& bytes, const QString& wanted) {
    if (QString::fromLatin1(bytes) == wanted)
        return true;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(bytes);
    return !utf8.hasError() && decoded == wanted;
}

std::optional<QString> decodeTitle(const Property& p, xcb_atom_t utf8String,
                                   xcb_atom_t compoundText) {
    if (p.format != 8 || p.truncated)
        return std::nullopt;
    if (p.type == utf8String) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(p.bytes);
        if (utf8.hasError())
            return std::nullopt;
        return decoded;
    }
    if (p.type == XCB_ATOM_STRING)
        return QString::fromLatin1(p.bytes);
    // Compound text without escape sequences is plain Latin-1; with them it
    // switches character sets, which no caption of ours needs.
    if (compoundText != XCB_ATOM_NONE && p.type == compoundText && !p.bytes.contains('\x1b'))
        return QString::fromLatin1(p.bytes);
    return std::nullopt;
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
bool ewmhManagerRuns(const Connection& conn) {
    const xcb_atom_t check = conn.atom("_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    auto onRoot = takeProperty(conn.get(), requestProperty(conn.get(), conn.root(), check, 4));
    if (!onRoot || onRoot->type != XCB_ATOM_WINDOW)
        return false;
    const auto windows = windowsOf(*onRoot);
    if (windows.empty())
        return false;
    auto onChild = takeProperty(conn.get(), requestProperty(conn.get(), windows[0], check, 4));
    if (!onChild || onChild->type != XCB_ATOM_WINDOW)
        return false;
    const auto self = windowsOf(*onChild);
    return !self.empty() && self[0] == windows[0];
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

} // namespace

NativeWindow findTopLevelWindow(const QString& windowClass, const QString& title) {
    Connection conn;
    if (!conn.ok())
        return 0;
    xcb_connection_t* c = conn.get();
    const xcb_atom_t netWmName = conn.atom("_NET_WM_NAME");
    const xcb_atom_t utf8String = conn.atom("UTF8_STRING");
    const xcb_atom_t compoundText = conn.atom("COMPOUND_TEXT");

    auto listed = clientList(conn);
    const std::vector<xcb_window_t> candidates = listed ? std::move(*listed) : windowTree(conn);

    // A title that matches is at most this long in any of its encodings; a
    // longer property cannot match and is not read in full.
    const auto titleBytes = static_cast<std::uint32_t>(title.toUtf8().size()) + 4;
    constexpr std::uint32_t classBytes = 64 * 1024;

    struct Pending {
        xcb_get_property_cookie_t wmClass, netName, wmName;
    };
    std::vector<Pending> pending;
    pending.reserve(candidates.size());
    for (xcb_window_t w : candidates) {
        pending.push_back({requestProperty(c, w, XCB_ATOM_WM_CLASS, classBytes),
                           requestProperty(c, w, netWmName, titleBytes),
                           requestProperty(c, w, XCB_ATOM_WM_NAME, titleBytes)});
    }

    NativeWindow found = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // Every reply is collected, also after a match, so none is left behind.
        auto wmClass = takeProperty(c, pending[i].wmClass);
        auto netName = takeProperty(c, pending[i].netName);
        auto wmName = takeProperty(c, pending[i].wmName);
        if (found != 0 || !wmClass)
            continue;
        const auto cls = classPart(*wmClass);
        if (!cls || !classMatches(*cls, windowClass))
            continue;
        // _NET_WM_NAME, when present, is the title; WM_NAME only stands in.
        const std::optional<Property>& nameProperty = netName ? netName : wmName;
        if (!nameProperty)
            continue;
        const auto text = decodeTitle(*nameProperty, utf8String, compoundText);
        if (text && *text == title)
            found = candidates[i];
    }
    return found;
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
        const xcb_atom_t activeWindow = conn.atom("_NET_ACTIVE_WINDOW");
        if (activeWindow == XCB_ATOM_NONE)
            return false;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = activeWindow;
        event.data.data32[0] = 1; // source indication: an application
        event.data.data32[1] = serverTime(conn);
        event.data.data32[2] = XCB_WINDOW_NONE; // we have no active window of our own
        return succeeded(c, xcb_send_event_checked(c, 0, conn.root(),
                                                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                                   reinterpret_cast<const char*>(&event)));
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
