// The platform the panel asks Qt for, from the session it starts in.
#include "platform/DisplayPlatform.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <string>

using tarnwick::platform::currentDisplaySession;
using tarnwick::platform::DisplaySession;
using tarnwick::platform::preferredPlatform;
using tarnwick::testing::ScopedEnv;

namespace {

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
        argv.push_back(nullptr);
        const DisplaySession s = currentDisplaySession(int(c.words.size()), argv.data());
        EXPECT_EQ(s.platformArgument, c.platformArgument) << c.what;
        EXPECT_EQ(s.sessionType, "wayland");
        EXPECT_EQ(s.waylandDisplay, "wayland-7");
        EXPECT_EQ(s.x11Display, ":7");
        EXPECT_TRUE(s.qpaPlatform.isEmpty());
    }
}

} // namespace
