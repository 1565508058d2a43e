// Window search and activation against a real X server: the one named by
// DISPLAY (with its window manager), and a private Xvfb without any.

#include "platform/X11Windows.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::platform::findTopLevelWindow;
using tarnwick::platform::NativeWindow;
using tarnwick::platform::setForegroundWindow;
using tarnwick::platform::TopLevelWindow;
using tarnwick::platform::topLevelWindows;
using tarnwick::testing::ScopedEnv;

namespace {

// Room for the window manager on a loaded machine: a deadline, not a measure.
constexpr int kWaitMs = 20000;

// What a test window carries. WM_CLASS is given as its raw bytes so that
// malformed values can be written too.
struct WindowShape {
    // An empty optional leaves the property off the window altogether, which is a different case
    // from a property with an empty value.
    std::optional<QByteArray> wmClass;
    std::optional<QByteArray> netWmName; // UTF-8
    std::optional<QByteArray> wmName;    // Latin-1 (STRING)
    // With no parent given, the window becomes a child of the root.
    xcb_window_t parent = XCB_WINDOW_NONE;
};

// The property holds two strings, instance first and class second, each ended by a NUL. QByteArray
// counts the NULs as content, so wmClass("t", "X") is 4 bytes long.
QByteArray wmClass(const QByteArray& instance, const QByteArray& cls) {
    return instance + '\0' + cls + '\0';
}

// A small X client of the test's own, on a display of its choice.
class TestClient {
public:
    explicit TestClient(const std::string& display) {
        // xcb_connect does not return null on failure but a connection in an error state, which
        // ok() reports and which must still be passed to xcb_disconnect.
        m_conn = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        // The root of the display's first screen; it stays XCB_WINDOW_NONE if the connection
        // failed.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~TestClient() {
        if (ok())
            for (xcb_window_t w : m_windows)
                xcb_destroy_window(m_conn, w);
        // xcb only queues requests, so the destroy requests are sent off before the connection
        // closes.
        xcb_flush(m_conn);
        xcb_disconnect(m_conn);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return !xcb_connection_has_error(m_conn); }
    xcb_connection_t* connection() const { return m_conn; }
    const std::vector<xcb_window_t>& windows() const { return m_windows; }
    xcb_window_t root() const { return m_root; }

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if nobody has used the name yet. The call waits
        // for the server's reply.
        auto* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }

    // The window is created but not shown. Its properties are sent ahead of any later map request,
    // so a window manager that learns of the window through that request finds its class and title
    // in place.
    xcb_window_t create(const WindowShape& shape) {
        const xcb_window_t w = xcb_generate_id(m_conn);
        const xcb_window_t parent = shape.parent ? shape.parent : m_root;
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, parent, 10, 10, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (shape.wmClass)
            setProperty(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *shape.wmClass);
        if (shape.netWmName)
            setProperty(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *shape.netWmName);
        if (shape.wmName)
            setProperty(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *shape.wmName);
        m_windows.push_back(w);
        xcb_flush(m_conn);
        return w;
    }

    // Under a window manager this is only a request, which the manager carries out in its own
    // time; callers wait for the result themselves.
    void map(xcb_window_t w) {
        xcb_map_window(m_conn, w);
        xcb_flush(m_conn);
    }

    void destroy(xcb_window_t w) {
        xcb_destroy_window(m_conn, w);
        // Forgotten here so that the destructor does not destroy the same id again.
        std::erase(m_windows, w);
        xcb_flush(m_conn);
    }

    // Reads a property holding a list of window ids. The result is empty if the property is
    // missing, is of another type or the window is gone. The length asked for counts 32-bit units,
    // so up to 65536 ids fit, while the length of the reply counts bytes: 12 bytes make 3 ids.
    std::vector<xcb_window_t> windowList(xcb_window_t w, const char* property) {
        auto* reply = xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, w, atom(property), XCB_ATOM_WINDOW, 0, 1 << 16),
            nullptr);
        std::vector<xcb_window_t> result;
        if (reply && reply->format == 32) {
            auto* first = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
            result.assign(first, first + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return result;
    }

    // XCB_WINDOW_NONE results both when the property is missing and when the manager names no
    // window as active.
    xcb_window_t activeWindow() {
        const auto list = windowList(m_root, "_NET_ACTIVE_WINDOW");
        return list.empty() ? xcb_window_t{XCB_WINDOW_NONE} : list.front();
    }

    bool listedByManager(xcb_window_t w) {
        const auto list = windowList(m_root, "_NET_CLIENT_LIST");
        return std::find(list.begin(), list.end(), w) != list.end();
    }

    // A window manager that follows EWMH sets this property on the root, so an empty list means
    // that none is at work.
    bool managerRuns() { return !windowList(m_root, "_NET_SUPPORTING_WM_CHECK").empty(); }

    // For a window that no longer exists the server sends an error and no reply, which gives
    // nullopt; a window that exists but is not shown gives XCB_MAP_STATE_UNMAPPED.
    std::optional<std::uint8_t> mapState(xcb_window_t w) {
        auto* reply =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, w), nullptr);
        if (!reply)
            return std::nullopt;
        const std::uint8_t state = reply->map_state;
        std::free(reply);
        return state;
    }

    xcb_window_t inputFocus() {
        auto* reply = xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return focus;
    }

    // The root's children, bottom to top.
    std::vector<xcb_window_t> stacking() {
        auto* reply = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
        std::vector<xcb_window_t> result;
        if (reply) {
            auto* first = xcb_query_tree_children(reply);
            // The children lie inside the reply, so they are copied out before it is freed.
            result.assign(first, first + xcb_query_tree_children_length(reply));
        }
        std::free(reply);
        return result;
    }

private:
    // The value goes out as raw bytes with its size given, so NULs inside it and bytes that are
    // not valid UTF-8 arrive unchanged.
    void setProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                     const QByteArray& value) {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, property, type, 8, value.size(),
                            value.constData());
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> m_windows;
};

// The listing's entry for `w`, if it lists it.
template <typename Windows>
std::optional<TopLevelWindow> listed(const Windows& windows, xcb_window_t w) {
    for (const TopLevelWindow& entry : windows)
        if (entry.id == w)
            return entry;
    return std::nullopt;
}

// The process number keeps windows of test runs on the same display apart. kClassText below is
// made from this value, so the two must stay in this order.
const QByteArray kClass = "TarnwickTest-" + QByteArray::number(::getpid());
const QString kClassText = QString::fromLatin1(kClass);
const QString kTitle = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");

// ---------------------------------------------------------------------------
// On the display named by DISPLAY, managed by its window manager.

class ManagedDisplay : public ::testing::Test {
protected:
    // A display that cannot be reached is a failure, but one without a window manager only skips
    // the test. TearDown runs even then and finds no windows to wait for.
    void SetUp() override {
        ASSERT_TRUE(client.ok()) << "cannot connect to " << std::getenv("DISPLAY");
        if (!client.managerRuns())
            GTEST_SKIP() << "no EWMH window manager on this display";
    }

    // Window ids come back in the next test's connection: wait until the
    // manager has forgotten these windows so that its list holds no stale
    // entry under a reused id.
    void TearDown() override {
        // A copy, because destroy() removes entries from the client's own list during the loop,
        // and because the wait below still needs the ids.
        const std::vector<xcb_window_t> windows = client.windows();
        for (xcb_window_t w : windows)
            client.destroy(w);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return std::none_of(windows.begin(), windows.end(),
                                    [&](xcb_window_t w) { return client.listedByManager(w); });
            },
            kWaitMs));
    }

    // Creates and maps a window and returns once the manager lists it. A timeout is recorded as a
    // failure but does not stop the test, and the id is returned all the same. In the message, 255
    // stands for a window that no longer exists.
    xcb_window_t showManaged(const WindowShape& shape) {
        const xcb_window_t w = client.create(shape);
        client.map(w);
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.listedByManager(w); }, kWaitMs))
            << "window manager did not list the window; its map state is "
            << int(client.mapState(w).value_or(255))
            << " (2: shown without a manager, 0: the map request is still with the manager); "
            << client.windows().size() << " windows of the test so far";
        return w;
    }

    // main has already left if DISPLAY is unset, so getenv does not hand a null pointer to the
    // string here.
    TestClient client{std::getenv("DISPLAY")};
};

TEST_F(ManagedDisplay, FindsByExactClassAndTitle) {
    const QByteArray title = kTitle.toUtf8();
    const QByteArray other = "OtherProgram-" + QByteArray::number(::getpid());
    const QString utf8Title = QStringLiteral("Kamera – Übersicht ") + kClassText;
    const QString latin1Title = QStringLiteral("Café ") + kClassText;
    const QString netTitle = QStringLiteral("Net title ") + kClassText;
    const QString oldTitle = QStringLiteral("Old title ") + kClassText;
    const QString unterminatedTitle = QStringLiteral("Unterminated ") + kClassText;
    const QString orphanTitle = QStringLiteral("Orphan ") + kClassText;

    // All these windows are up at the same time, so each lookup below has to pick the right one
    // from among the others.
    const xcb_window_t panel = showManaged({wmClass("tarnwick", kClass), title, title});
    const xcb_window_t otherProgram = showManaged({wmClass("tarnwick", other), title, {}});
    const xcb_window_t utf8 = showManaged({wmClass("tarnwick", kClass), utf8Title.toUtf8(), {}});
    const xcb_window_t latin1 =
        showManaged({wmClass("tarnwick", kClass), {}, latin1Title.toLatin1()});
    const xcb_window_t netOverOld =
        showManaged({wmClass("tarnwick", kClass), netTitle.toUtf8(), oldTitle.toLatin1()});
    const xcb_window_t unterminated =
        showManaged({QByteArray("tarnwick") + '\0' + kClass, unterminatedTitle.toUtf8(), {}});
    // The id is not kept because no lookup may return this window: without a class it cannot
    // match, even though its title does.
    showManaged({{}, orphanTitle.toUtf8(), {}});

    struct Case {
        const char* what;
        QString cls;
        QString title;
        xcb_window_t expected;
    };
    // An expected value of 0 means that nothing is found. Class and title must both match in full
    // and in the same case, and empty texts match no window rather than all of them.
    const Case cases[] = {
        {"class and title exact", kClassText, kTitle, panel},
        {"same title, other class", QString::fromLatin1(other), kTitle, otherProgram},
        {"class nobody has", QStringLiteral("Nope"), kTitle, 0},
        {"title differs in one char", kClassText,
         QStringLiteral("Tarnwick (v1.0 - September 7, 2007)"), 0},
        {"title prefix", kClassText, QStringLiteral("Tarnwick (v1.0"), 0},
        {"title with trailing blank", kClassText, kTitle + QLatin1Char(' '), 0},
        {"class in other case", kClassText.toLower(), kTitle, 0},
        {"instance part is not the class", QStringLiteral("tarnwick"), kTitle, 0},
        {"UTF-8 title", kClassText, utf8Title, utf8},
        {"Latin-1 WM_NAME when no _NET_WM_NAME", kClassText, latin1Title, latin1},
        {"_NET_WM_NAME wins", kClassText, netTitle, netOverOld},
        {"WM_NAME hidden by _NET_WM_NAME", kClassText, oldTitle, 0},
        {"class without final NUL", kClassText, unterminatedTitle, unterminated},
        {"window without WM_CLASS", kClassText, orphanTitle, 0},
        {"empty class and title", QString(), QString(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findTopLevelWindow(c.cls, c.title), c.expected) << c.what;
}

// What the listing says of each window: the texts as their program meant
// them, and nothing for a text that cannot be read.
TEST_F(ManagedDisplay, ListsEachWindowWithItsClassAndTitle) {
    const QString utf8Class = QStringLiteral("Überwachung-") + kClassText;
    const QByteArray latin1Class = "Caf\xe9-" + kClass; // not valid UTF-8
    const QByteArray title = "Listed " + kClass;
    struct Case {
        const char* what;
        WindowShape shape;
        std::optional<QString> cls;
        std::optional<QString> title;
    };
    // The two texts are treated differently when their bytes are not valid UTF-8: a class is then
    // read as Latin-1, but a bad _NET_WM_NAME leaves the window without a title, even though a
    // readable WM_NAME stands beside it.
    const Case cases[] = {
        {"UTF-8 class",
         {wmClass("t", utf8Class.toUtf8()), title, {}},
         utf8Class,
         QString::fromLatin1(title)},
        {"Latin-1 class",
         {wmClass("t", latin1Class), title, {}},
         QString::fromLatin1(latin1Class),
         QString::fromLatin1(title)},
        {"no WM_CLASS", {{}, title, {}}, std::nullopt, QString::fromLatin1(title)},
        {"no title at all", {wmClass("t", kClass), {}, {}}, kClassText, std::nullopt},
        {"_NET_WM_NAME not UTF-8",
         {wmClass("t", kClass), QByteArray("Caf\xe9"), title},
         kClassText,
         std::nullopt},
    };
    std::vector<xcb_window_t> shown;
    for (const Case& c : cases)
        shown.push_back(showManaged(c.shape));

    const auto windows = topLevelWindows();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto entry = listed(windows, shown[i]);
        // Stops the test here, since the lines below read through the optional.
        ASSERT_TRUE(entry) << cases[i].what << ": not listed";
        EXPECT_EQ(entry->windowClass, cases[i].cls) << cases[i].what;
        EXPECT_EQ(entry->title, cases[i].title) << cases[i].what;
    }
    // In the window manager's order.
    const auto list = client.windowList(client.root(), "_NET_CLIENT_LIST");
    // The listing covers the windows of other programs too, so it must be as long as the manager's
    // list. The sizes are compared first to keep the index below in range.
    ASSERT_EQ(std::size_t(windows.size()), list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(windows[qsizetype(i)].id, list[i]);
}

TEST_F(ManagedDisplay, SeveralMatchesGiveTheFirstInTheManagersList) {
    const QByteArray title = "Twin " + kClass;
    // Created in one order and mapped in the other, so that neither the
    // lower id nor the topmost window is the manager's first.
    const xcb_window_t older = client.create({wmClass("t", kClass), title, {}});
    // Ids from one connection are handed out in rising order here, so this window has the higher
    // id, and it is mapped first.
    const xcb_window_t newer = client.create({wmClass("t", kClass), title, {}});
    client.map(newer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.listedByManager(newer); }, kWaitMs));
    client.map(older);
    // Waiting for each window before going on fixes their order in the manager's list, which EWMH
    // defines by the time of first mapping.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.listedByManager(older); }, kWaitMs));

    const auto list = client.windowList(client.root(), "_NET_CLIENT_LIST");
    const auto first = std::find_if(list.begin(), list.end(),
                                    [&](xcb_window_t w) { return w == older || w == newer; });
    ASSERT_NE(first, list.end());
    EXPECT_EQ(*first, newer);
    // The lookup must return newer: a search by lowest id would return the other window.
    EXPECT_EQ(findTopLevelWindow(kClassText, QString::fromLatin1(title)), *first);
}

TEST_F(ManagedDisplay, ActivationMakesTheWindowActive) {
    const xcb_window_t a = showManaged({wmClass("t", kClass), "Activate A", {}});
    const xcb_window_t b = showManaged({wmClass("t", kClass), "Activate B", {}});
    // Back and forth: each request must take the focus from the other window.
    for (xcb_window_t target : {a, b, a}) {
        EXPECT_TRUE(setForegroundWindow(target));
        // The manager changes the active window in its own time, so the effect is waited for and
        // not read straight after the call.
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.activeWindow() == target; }, kWaitMs))
            << "active window is " << client.activeWindow() << ", wanted " << target;
    }
}

TEST_F(ManagedDisplay, BadWindowsAreRefused) {
    // An id that was once valid but whose window is gone, as opposed to 0, which never names a
    // window.
    const xcb_window_t gone = client.create({});
    client.destroy(gone);
    EXPECT_FALSE(setForegroundWindow(0));
    EXPECT_FALSE(setForegroundWindow(gone));
}

TEST(NoDisplay, NothingIsFoundAndNothingActivated) {
    struct Case {
        const char* what;
        const char* display;
    };
    const Case cases[] = {
        {"DISPLAY unset", nullptr},
        {"DISPLAY empty", ""},
        {"no server there", ":4999"},
        {"garbage", "no such display"},
    };
    // Earlier tests in this process may have used the real display, so a connection or display
    // name remembered from them would show up here as a window found. Each row sets the variable
    // for its own round only.
    for (const Case& c : cases) {
        ScopedEnv env("DISPLAY", c.display);
        EXPECT_EQ(findTopLevelWindow(kClassText, kTitle), 0u) << c.what;
        EXPECT_FALSE(setForegroundWindow(0x200001)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// On a private Xvfb with no window manager.

class Xvfb {
public:
    // Starts the server and waits up to 10 seconds for its name. With -displayfd the server picks
    // a free display number itself and writes it to that descriptor once it accepts clients, so
    // reading the number also shows that the server is ready. m_display stays empty if any of this
    // fails.
    Xvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
            // The server's own output is thrown away to keep it out of the test's log.
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten",
                     "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 100 ms so that the deadline is looked at again even if the server
            // never writes.
            pollfd pfd{fds[0], POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0)
                continue;
            char ch = 0;
            // Reads one byte at a time. If the exec failed, the child's exit closes the last
            // writing end and read returns 0, which ends the wait early.
            if (::read(fds[0], &ch, 1) != 1)
                break; // the server ended without naming a display
            if (ch == '\n') {
                // The name is set only when the line is complete: the bytes "9", "9" and a newline
                // give ":99".
                m_display = ":" + number;
                break;
            }
            number += ch;
        }
        ::close(fds[0]);
    }
    // SIGTERM, unlike SIGKILL, lets the server remove its socket and lock file; waiting then
    // leaves no zombie behind.
    ~Xvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

TEST(UnmanagedDisplay, TreeSearchAndRaiseWithFocus) {
    // Declared first and so destroyed last: the client disconnects while its server is still
    // running.
    Xvfb server;
    if (server.display().empty())
        GTEST_SKIP() << "could not start a private Xvfb";
    ScopedEnv env("DISPLAY", server.display().c_str());
    TestClient client(server.display());
    ASSERT_TRUE(client.ok());
    ASSERT_FALSE(client.managerRuns());

    const QByteArray title = kTitle.toUtf8();
    const xcb_window_t panel = client.create({wmClass("t", kClass), title, {}});
    // A frame as a reparenting manager would make, with the client inside.
    const xcb_window_t frame = client.create({});
    const QByteArray framedTitle = "Framed " + kClass;
    const xcb_window_t framed = client.create({wmClass("t", kClass), framedTitle, {}, frame});
    const xcb_window_t cover = client.create({wmClass("t", kClass), "Cover", {}});
    const xcb_window_t minimised = client.create({wmClass("t", kClass), "Minimised", {}});
    // The window called minimised is left out and stays unmapped. The server handles one
    // connection's requests in order, so once cover, the last one mapped, is viewable, the others
    // have been mapped too. The framed window can be seen only after its frame is mapped as well.
    for (xcb_window_t w : {panel, framed, frame, cover})
        client.map(w);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.mapState(cover) == XCB_MAP_STATE_VIEWABLE; }, kWaitMs));

    EXPECT_EQ(findTopLevelWindow(kClassText, kTitle), panel);
    EXPECT_EQ(findTopLevelWindow(kClassText, QString::fromLatin1(framedTitle)), framed);
    EXPECT_EQ(findTopLevelWindow(QStringLiteral("Nope"), kTitle), 0u);

    // Through a connection held elsewhere, whatever DISPLAY names now; the
    // connection stays open.
    {
        ScopedEnv noDisplay("DISPLAY", static_cast<const char*>(nullptr));
        // Without a connection passed in, the listing depends on DISPLAY and comes back empty; the
        // call below works on the client's own connection instead.
        EXPECT_TRUE(topLevelWindows().isEmpty());
        const auto windows = topLevelWindows(client.connection(), 0);
        for (xcb_window_t w : {panel, framed, cover}) {
            const auto entry = listed(windows, w);
            ASSERT_TRUE(entry) << w << " not listed";
            EXPECT_EQ(entry->windowClass, kClassText);
        }
        EXPECT_EQ(listed(windows, framed)->title, QString::fromLatin1(framedTitle));
        // The frame itself is listed too, but with no class, since it carries no WM_CLASS.
        EXPECT_FALSE(listed(windows, frame)->windowClass);
        EXPECT_TRUE(client.ok());
    }

    // New windows are placed on top, so panel, created first, starts below the others. Without
    // this check the raise tested next could pass without having moved anything.
    ASSERT_NE(client.stacking().back(), panel);
    EXPECT_TRUE(setForegroundWindow(panel));
    // Read at once, without waiting: with no manager to pass the request to, the window must
    // already be raised and have the focus when the call returns.
    EXPECT_EQ(client.stacking().back(), panel);
    EXPECT_EQ(client.inputFocus(), panel);

    // A window that is not shown is not shown by the request either, and it
    // cannot take the focus.
    EXPECT_FALSE(setForegroundWindow(minimised));
    EXPECT_EQ(client.mapState(minimised), XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(client.inputFocus(), panel);
}

} // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // An empty value counts as unset. Leaving before any test starts also spares the fixture,
    // which reads DISPLAY without checking for null.
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "DISPLAY is not set: skipping the X11 tests\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
