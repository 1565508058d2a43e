// The head of the load step: address from the command line, log line, first
// contact, the fatal box, the previous monitor link and the second copy.
#include "PanelFixture.h"

#include <QPlainTextEdit>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Runs Form1's load against a scripted device engine and checks what happened through four
// records: the engine's journal of property settings and calls, the shared state, the message
// boxes and the log text. A test prepares the engine or the startup data first, then loads, then
// compares. Order is the point: context and server are set before the other connection properties
// and Execute, and a reload closes the previous link before it sets anything. The failure and
// second-copy tests check equally what the load must leave undone.
class StartupTest : public PanelFixture {};

// Takes the text before the first line break, so entries that a load adds further down do not
// disturb the comparison.
QString firstLogLine(const Form1& form) {
    return form.controls().ErrorMessages->toPlainText().section(QLatin1Char('\n'), 0, 0);
}

struct AddressCase {
    const char* arguments;
    const char* context;
    const char* server;
};

class CommandLineAddress : public PanelFixture,
                           public ::testing::WithParamInterface<AddressCase> {};

TEST_P(CommandLineAddress, ChoosesTheDeviceServerAndLogsIt) {
    const AddressCase c = GetParam();
    // The engine answers at the expected address. An argument split the wrong way would reach for
    // another address and the load would not end as Loaded.
    engine.setAddress(c.context, c.server);
    ASSERT_EQ(load(QString::fromUtf8(c.arguments)), Form1::LoadResult::Loaded);
    EXPECT_EQ(state.TargetContext, QString::fromUtf8(c.context));
    EXPECT_EQ(state.TargetServer, QString::fromUtf8(c.server));
    EXPECT_EQ(firstLogLine(*form),
              QStringLiteral("12/16/26 9:30:15 AM: Using server /") + QString::fromUtf8(c.context) +
                  "/" + QString::fromUtf8(c.server) + " (/device context/device server)");
    EXPECT_EQ(engine.journal().mid(0, 2),
              QStringList({QStringLiteral("RASK1.DeviceContext ") + QString::fromUtf8(c.context),
                           QStringLiteral("RASK1.DeviceServer ") + QString::fromUtf8(c.server)}));
}

// The words are cut at single spaces. No word at all keeps ZELB and VIDMUX, one word replaces the
// context only, and a third is ignored. Two spaces enclose an empty second word, so the server
// becomes empty instead of VIDMUX; a leading space empties the context in the same way. Quotes do
// not group: "A B" in quotes still gives two words, each with its quote mark.
INSTANTIATE_TEST_SUITE_P(Words, CommandLineAddress,
                         ::testing::Values(AddressCase{"", "ZELB", "VIDMUX"},
                                           AddressCase{"LAB", "LAB", "VIDMUX"},
                                           AddressCase{"LAB MUX2 EXTRA", "LAB", "MUX2"},
                                           AddressCase{"LAB  MUX2", "LAB", ""},
                                           AddressCase{" LAB", "", "LAB"},
                                           AddressCase{"\"A B\"", "\"A", "B\""}));

TEST_F(StartupTest, FirstContactPutsInOrderThenReadsNumCameras) {
    addSmallInstallation();
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(engine.journal().mid(0, 8),
              QStringList({"RASK1.DeviceContext ZELB", "RASK1.DeviceServer VIDMUX",
                           "RASK1.DeviceName MPServer", "RASK1.DeviceProperty NumCameras",
                           "RASK1.AccessMode READ", "RASK1.AccessInterval 1000",
                           "RASK1.Protocol OLIX", "RASK1.Execute"}));
    EXPECT_EQ(state.CameraCount, 5);
    EXPECT_EQ(form->windowTitle(), "Tarnwick (v1.0 - September 7, 2006)");
    EXPECT_EQ(state.CameraPrefix, "Camera");
    EXPECT_EQ(state.ServerPrefix, "Server");
    EXPECT_EQ(state.MultiplexerDeviceName, "MPServer");
}

TEST_F(StartupTest, FailedFirstContactShowsTheFatalBoxAndNothingElse) {
    engine.setUnreachable(true, "API_ServerNotRunning: the device server is not running");
    ASSERT_EQ(load(), Form1::LoadResult::ContactFailed);
    // The whole journal is compared, not just its head, so any further read or link call after the
    // error text was fetched would fail here.
    EXPECT_EQ(engine.journal(),
              QStringList({"RASK1.DeviceContext ZELB", "RASK1.DeviceServer VIDMUX",
                           "RASK1.DeviceName MPServer", "RASK1.DeviceProperty NumCameras",
                           "RASK1.AccessMode READ", "RASK1.AccessInterval 1000",
                           "RASK1.Protocol OLIX", "RASK1.Execute", "RASK1.LastErrorText"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Stop);
    EXPECT_EQ(boxes[0].text,
              "Tarnwick: Unable to contact Video and Multiplexer server at /ZELB/VIDMUX\r\n"
              " (Error was: API_ServerNotRunning: the device server is not running)\r\n\r\n"
              "This is a severe error. The Tarnwick can not be shown.");
    EXPECT_TRUE(form->isUnloaded());
    // The load gives up with Updating still at 1 and no monitor attached.
    EXPECT_EQ(state.Updating, 1);
    EXPECT_EQ(state.MonitorAttached, 0);
    EXPECT_EQ(engine.instancesAlive(), 0);
}

TEST_F(StartupTest, UnusualWordsReachTheFirstContactAndTheFatalBox) {
    const QString longWord(300, QLatin1Char('x'));
    // Each entry holds exactly one space, so the split below yields the two parts that are
    // compared.
    for (const QString& words :
         {QStringLiteral("a/b c:d#e"), longWord + " " + longWord, QStringLiteral("Zürich Mux²")}) {
        // Boxes and journal are emptied each round, because the checks look at the first journal
        // entries and expect a single box.
        boxes.clear();
        engine.clearRecords();
        ASSERT_EQ(load(words), Form1::LoadResult::ContactFailed) << words.toStdString();
        const QStringList parts = words.split(' ');
        EXPECT_EQ(engine.journal().at(0), "RASK1.DeviceContext " + parts[0]);
        EXPECT_EQ(engine.journal().at(1), "RASK1.DeviceServer " + parts[1]);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(
            "Tarnwick: Unable to contact Video and Multiplexer server at /" + parts[0] + "/" +
            parts[1] + "\r\n (Error was: no device server /"));
    }
}

TEST_F(StartupTest, ReloadClosesThePreviousLinkBeforeAnythingElse) {
    addSmallInstallation();
    // Links are numbered upwards from here: the first load gets 41 and the reload 42, which tells
    // the closed link from the new one.
    engine.setNextLinkId(41);
    ASSERT_EQ(load(), Form1::LoadResult::Loaded);
    EXPECT_EQ(state.MonitorLinkId, 41);
    // This entry must be gone after the reload; the line count of 2 below shows that the log was
    // emptied.
    form->AddMessage("an entry of the first load");
    engine.clearRecords();

    ASSERT_EQ(reload(), Form1::LoadResult::Loaded);
    EXPECT_EQ(engine.journal().first(), "RASK2.CloseLink 41");
    EXPECT_EQ(engine.journal().filter("CloseLink").size(), 1);
    EXPECT_EQ(state.MonitorLinkId, 42);
    EXPECT_EQ(state.MonitorAttached, 1);
    const QStringList log = form->controls().ErrorMessages->toPlainText().split('\n');
    EXPECT_EQ(log.size(), 2); // the new "Using server" line and the empty line after it
    EXPECT_TRUE(log[0].endsWith("Using server /ZELB/VIDMUX (/device context/device server)"));
}

TEST_F(StartupTest, SecondCopyHandsOverWithoutTouchingAnything) {
    startup.anotherCopyRunning = true;
    form = std::make_unique<Form1>(state, startup);
    EXPECT_EQ(form->Form_Load(), Form1::LoadResult::SecondCopy);
    EXPECT_TRUE(engine.journal().isEmpty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form->controls().ErrorMessages->toPlainText().isEmpty());
    // The title is still the plain one; a completed load would have added the version and date.
    EXPECT_EQ(form->windowTitle(), "Tarnwick");
}

} // namespace
