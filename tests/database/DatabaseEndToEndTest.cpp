// The real panel (window code, TANGO transport) in a TANGO facility with a
// database: the pair is in no directory of the panel, so every name goes
// through the TANGO database that TANGO_HOST names, where the simulator is
// registered. Needs root and the packages mariadb-server and tango-db; exits
// 77 (skipped) without them.
#include "BoxAnswerer.h"
#include "ChooseEntry.h"
#include "QtPrinters.h"
#include "TangoFacility.h"

#include "access/tango/TangoRask.h"
#include "panel/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

class DatabaseEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        facility = std::make_unique<TangoFacility>();
        started = facility->start();
        if (!started)
            return;
        // Nothing listed in the panel's own directory (set but empty also
        // keeps a user's directory file out): the database answers for all.
        qputenv("TARNWICK_DEVICE_SERVERS", QByteArray(""));
        qputenv("TANGO_HOST", facility->tangoHost().toUtf8());
        registerTangoRask();
    }
    static void TearDownTestSuite() { facility.reset(); }

    void SetUp() override { ASSERT_TRUE(started) << facility->error().toStdString(); }
    void TearDown() override { program.reset(); }

    void startPanel() {
        program = std::make_unique<Program>(StartupContext{QString(), false});
        ASSERT_FALSE(program->start().has_value()) << answerer.texts.join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(program->form()));
    }
    Form1* form() const { return program->form(); }
    Form1Controls& c() const { return form()->controls(); }
    QString log() const { return c().ErrorMessages->toPlainText(); }
    QString currentCamera(const QString& server) const {
        return facility->runClient(
            QStringLiteral("print(tango.DeviceProxy('ZELB/VIDMUX/%1').CurCamID)").arg(server));
    }

    static inline std::unique_ptr<TangoFacility> facility;
    static inline bool started = false;
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
};

TEST_F(DatabaseEndToEnd, LoadsAndSwitchesThroughPlainNames) {
    startPanel();
    EXPECT_TRUE(log().contains("Using server /ZELB/VIDMUX (/device context/device server)"));
    ASSERT_EQ(c().CameraList1->count(), 12);
    EXPECT_EQ(c().CameraList1->item(0)->text(), "Inputport: (01) Gate North");
    EXPECT_EQ(c().SrvNamePort[0]->text(), "Control Room Monitor Wall Left");
    EXPECT_EQ(c().ComboCameraPort[1]->currentText(), "(03) Loading Bay 1");
    EXPECT_EQ(c().DedicatedCameraList->count(), 7);
    EXPECT_EQ(c().ComboCameraDedSrv[1]->currentText(), "Press Line Outfeed");

    chooseEntry(c().ComboCameraPort[0], 6); // (07) Car Park to the left monitor wall
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_TRUE(
        log().contains("Switched server Control Room Monitor Wall Left to camera (07) Car Park"));
    EXPECT_EQ(currentCamera("Server001"), "C07");
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

TEST_F(DatabaseEndToEnd, SwitchMadeByAnotherClientIsFollowed) {
    startPanel();
    bool ok = false;
    facility->runClient("mp.NewCamID = 'C11'\nmp.NewServerID = 'S04'\nmp.Select = 1", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return c().ComboCameraPort[3]->currentText() == "(11) Fuel Depot"; }, 15000));
    EXPECT_FALSE(log().contains("Switched server")); // not this panel's switch
}

// Pairs that no directory entry and no registration name: the first contact
// fails and the fatal box says that the database does not know the device.
TEST_F(DatabaseEndToEnd, PairKnownNowhereEndsInTheFatalBoxSayingSo) {
    for (const QString& pair : {QStringLiteral("NOWHERE/VIDMUX"), QStringLiteral("ZELB/MUX2")}) {
        SCOPED_TRACE(pair.toStdString());
        answerer.titles.clear();
        answerer.texts.clear();
        Program failing(StartupContext{QString(pair).replace('/', ' '), false});
        EXPECT_EQ(failing.start(), std::optional<int>(kExitContactFailed));
        ASSERT_EQ(answerer.titles, QStringList{"Error"});
        const QString& text = answerer.texts[0];
        EXPECT_EQ(text.section('\n', 0, 0).trimmed(),
                  "Tarnwick: Unable to contact Video and Multiplexer server at /" + pair);
        EXPECT_TRUE(text.contains(pair.toLower() + "/mpserver not defined in the database"))
            << text.toStdString();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    if (const QString why = TangoFacility::missingPrerequisite(); !why.isEmpty()) {
        std::fprintf(stderr, "database_e2e skipped: %s\n", qPrintable(why));
        return 77;
    }
    return RUN_ALL_TESTS();
}
