#include "access/tango/FailFastWindow.h"

#include <gtest/gtest.h>

namespace tarnwick::tango {
namespace {

using Clock = FailFastWindow::Clock;
using std::chrono::seconds;

// The window's clock: moved by the test alone.
Clock::time_point g_now;
Clock::time_point fakeNow() {
    return g_now;
}

class FailFastWindowTest : public ::testing::Test {
protected:
    void SetUp() override { g_now = Clock::time_point(seconds(1000)); }
    AnswerLog answers{&fakeNow};
    FailFastWindow window{seconds(5), &fakeNow, answers};
};

TEST_F(FailFastWindowTest, OpenUntilItsLengthHasPassedForThatPairOnly) {
    EXPECT_FALSE(window.active("ZELB/VIDMUX"));
    window.open("ZELB/VIDMUX");
    EXPECT_TRUE(window.active("ZELB/VIDMUX"));
    EXPECT_FALSE(window.active("LAB/MUX2"));

    g_now += seconds(5) - Clock::duration(1);
    EXPECT_TRUE(window.active("ZELB/VIDMUX"));
    g_now += Clock::duration(1);
    EXPECT_FALSE(window.active("ZELB/VIDMUX"));
    // Ended and forgotten: it stays closed even if the clock went back.
    g_now -= seconds(3);
    EXPECT_FALSE(window.active("ZELB/VIDMUX"));
}

TEST_F(FailFastWindowTest, OpeningAgainRestartsTheWindowFromNow) {
    window.open("ZELB/VIDMUX");
    window.open("LAB/MUX2");
    g_now += seconds(4);
    window.open("ZELB/VIDMUX");
    g_now += seconds(2);
    EXPECT_TRUE(window.active("ZELB/VIDMUX"));
    EXPECT_FALSE(window.active("LAB/MUX2"));
    g_now += seconds(3);
    EXPECT_FALSE(window.active("ZELB/VIDMUX"));
    // Every window ended: a new one still opens.
    window.open("LAB/MUX2");
    EXPECT_TRUE(window.active("LAB/MUX2"));
}

TEST_F(FailFastWindowTest, EndsOnceThatServerAnsweredAnyCallSinceItOpened) {
    answers.note("ZELB/VIDMUX"); // before the window: no news
    g_now += seconds(1);
    window.open("ZELB/VIDMUX");
    window.open("LAB/MUX2");
    g_now += seconds(1);
    EXPECT_TRUE(window.active("ZELB/VIDMUX"));
    answers.note("ZELB/VIDMUX"); // another instance's call, or a link's poll
    EXPECT_FALSE(window.active("ZELB/VIDMUX"));
    EXPECT_TRUE(window.active("LAB/MUX2"));
    // A new timeout opens it again, until the next answer.
    g_now += seconds(1);
    window.open("ZELB/VIDMUX");
    EXPECT_TRUE(window.active("ZELB/VIDMUX"));
}

TEST(FailFastWindowDefault, LastsFiveSeconds) {
    EXPECT_EQ(FailFastWindow().length(), seconds(5));
}

} // namespace
} // namespace tarnwick::tango
