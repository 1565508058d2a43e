// The platform the panel asks Qt for, from the session it starts in.
#include "platform/DisplayPlatform.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QSet>
#include <QStringList>

#include <optional>
#include <string>

using tarnwick::platform::currentDisplaySession;
using tarnwick::platform::DisplaySession;
using tarnwick::platform::displaySessionName;
using tarnwick::platform::instanceLockName;
using tarnwick::platform::preferredPlatform;
using tarnwick::testing::ScopedEnv;

namespace {

// The answer is "xcb;wayland", a list Qt tries from left to right, only if three things hold: the
// session type or a socket name points to Wayland, an X display is named, and neither the
// environment nor the command line has chosen a platform. In the other rows there is no answer,
// which leaves the choice as it was.
TEST(PreferredPlatform, X11OnAWaylandDesktopWithXwaylandUnlessChosen) {
    const struct {
        const char* what;
        DisplaySession session;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"X11 desktop", {{}, "x11", {}, ":0", false}, std::nullopt},
        {"Wayland session with Xwayland", {{}, "wayland", "wayland-0", ":0", false}, "xcb;wayland"},
        {"Wayland socket without session type", {{}, {}, "wayland-0", ":1", false}, "xcb;wayland"},
        {"Wayland session type, socket not named", {{}, "wayland", {}, ":0", false}, "xcb;wayland"},
        {"Wayland without an X server", {{}, "wayland", "wayland-0", {}, false}, std::nullopt},
        {"QT_QPA_PLATFORM chosen", {"wayland", "wayland", "wayland-0", ":0", false}, std::nullopt},
        {"-platform on the command line", {{}, "wayland", "wayland-0", ":0", true}, std::nullopt},
        {"no display at all", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preferredPlatform(c.session), c.expected) << c.what;
}

TEST(CurrentDisplaySession, ReadsTheEnvironmentAndBothSpellingsOfThePlatformOption) {
    // The run's own environment may name a platform, so the variable is removed first; otherwise
    // the last check of the loop would depend on where the test is run.
    ScopedEnv qpa("QT_QPA_PLATFORM", static_cast<const char*>(nullptr));
    ScopedEnv type("XDG_SESSION_TYPE", "wayland");
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-7");
    ScopedEnv x11("DISPLAY", ":7");
    const struct {
        const char* what;
        std::vector<std::string> words;
        bool platformArgument;
    } cases[] = {
        {"none", {"tarnwick", "LAB", "MUX"}, false},
        {"-platform", {"tarnwick", "-platform", "wayland"}, true},
        {"--platform", {"tarnwick", "--platform", "xcb"}, true},
        {"a word that only contains it", {"tarnwick", "-platforms"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const auto& w : c.words)
            argv.push_back(const_cast<char*>(w.c_str()));
        // The closing null is not part of the count, which is taken from the words alone.
        argv.push_back(nullptr);
        const DisplaySession s = currentDisplaySession(int(c.words.size()), argv.data());
        EXPECT_EQ(s.platformArgument, c.platformArgument) << c.what;
        EXPECT_EQ(s.sessionType, "wayland");
        EXPECT_EQ(s.waylandDisplay, "wayland-7");
        EXPECT_EQ(s.x11Display, ":7");
        // The option on the command line is reported by the flag alone and does not show up as the
        // environment's platform.
        EXPECT_TRUE(s.qpaPlatform.isEmpty());
    }
}

// One lock per display session: spellings of one X server share a name, and
// every other session (another server, a forwarded display, a Wayland
// socket, another platform) has one of its own.
TEST(DisplaySessionName, OneNamePerServerOrSocket) {
    // The x11 and wayland fields stand for the two display variables, and {} for one that is not
    // set. For X, the screen after the dot is dropped and the host "unix" counts as local, so
    // ":0.1" and "unix:0.0" both become ":0", while the server number is kept whole, as in ":10".
    const struct {
        const char* what;
        const char* platform;
        QByteArray x11, wayland;
        const char* kind;
        const char* name;
    } cases[] = {
        {"local X server", "xcb", ":0", "wayland-0", "x11", ":0"},
        {"a screen of it", "xcb", ":0.1", {}, "x11", ":0"},
        {"its socket spelled out", "xcb", "unix:0.0", {}, "x11", ":0"},
        {"another local server", "xcb", ":10", {}, "x11", ":10"},
        {"forwarded over ssh", "xcb", "localhost:10.0", {}, "x11", "localhost:10"},
        {"host names ignore case", "xcb", "Console.Lab:1", {}, "x11", "console.lab:1"},
        {"not host:number, kept whole",
         "xcb",
         "/tmp/launch/org.x:x",
         {},
         "x11",
         "/tmp/launch/org.x:x"},
        {"Wayland socket", "wayland", ":0", "wayland-1", "wayland", "wayland-1"},
        {"Wayland default socket", "wayland", {}, {}, "wayland", "wayland-0"},
        {"Wayland socket by path",
         "wayland-egl",
         {},
         "/run/user/1000/wl-remote",
         "wayland",
         "/run/user/1000/wl-remote"},
        {"another platform", "offscreen", ":0", "wayland-0", "offscreen", "offscreen"},
    };
    // The platform decides which variable counts: the first Wayland row gives ":0" as well, and it
    // is ignored. An unset socket name becomes "wayland-0", the default of the Wayland library,
    // and a platform that is neither X nor Wayland serves as both kind and name.
    for (const auto& c : cases) {
        const auto session = displaySessionName(QString::fromLatin1(c.platform), c.x11, c.wayland);
        EXPECT_EQ(session.kind, QString::fromLatin1(c.kind)) << c.what;
        EXPECT_EQ(session.name, QString::fromLatin1(c.name)) << c.what;
    }
}

TEST(InstanceLockName, IsOneFileNamePerSessionAndNeverAPath) {
    EXPECT_EQ(instanceLockName("tarnwick", {"x11", ":0"}), "tarnwick-x11-:0");
    EXPECT_EQ(instanceLockName("tarnwick", {"wayland", "wayland-0"}), "tarnwick-wayland-wayland-0");
    // Distinct sessions keep distinct names, however they are spelled.
    const QStringList names = {
        instanceLockName("tarnwick", {"x11", ":0"}),
        instanceLockName("tarnwick", {"wayland", ":0"}),
        instanceLockName("tarnwick", {"wayland", "/run/a"}),
        instanceLockName("tarnwick", {"wayland", "_run_a"}),
        instanceLockName("tarnwick", {"wayland", "%2Frun%2Fa"}),
        instanceLockName("tarnwick", {"wayland", "../../a"}),
        instanceLockName("tarnwick", {"x11", QString(300, 'h') + ":0"}),
        instanceLockName("tarnwick", {"x11", QString(300, 'h') + ":1"}),
    };
    // Linux file systems commonly take at most 255 bytes for a name, so the bound of 200 leaves
    // room for an ending such as ".lock". The size is taken in UTF-8 because the limit counts
    // bytes, not characters.
    for (const QString& name : names) {
        EXPECT_FALSE(name.contains('/')) << name.toStdString();
        EXPECT_LE(name.toUtf8().size(), 200) << name.toStdString();
    }
    // Equal names collapse in the set, so 8 names must leave 8 entries. Turning "/" into "_" would
    // merge "/run/a" with "_run_a", percent signs left as they are would merge it with
    // "%2Frun%2Fa", and plain cutting would merge the two 300-letter hosts, which differ only in
    // their last character.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

} // namespace
