// A scripted session of the panel and the audit trail it leaves: each case
// is what the operator and the device server did, and the records that must
// stand in the trail file (and the journal, where the test has one), in
// that order.
#include "AuditTestKit.h"
#include "PanelFixture.h"

#include "audit/AuditTrail.h"
#include "window/Program.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// One record as the test expects it: its event and the fields that say
// what happened ("name=value"); who, where and when are checked for all.
struct Expected {
    // An event name exactly as it stands in the record, such as "switch-confirmed".
    QString event;
    QStringList fields;
};

// One scripted run. A null `before` leaves the device server answering normally. A null `act`
// marks a run that is not driven any further after the start, as in the two cases that end in a
// box.
struct SessionCase {
    const char* what;
    std::function<void(ScriptedEngine&)> before; // the device server before the start
    std::function<void(Program&, ScriptedEngine&)> act;
    QList<Expected> records;
};

class AuditSession : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        addSmallInstallation();
    }
    // Chooses an entry and lets the switch it starts end.
    static void choose(Program& program, int row, int entry) {
        // `row` indexes the camera boxes and `entry` the list inside one, both from 0. With the
        // small installation, row 0 is p1, entry 0 is camera C01 and entry 2 is C03.
        pickEntry(program.form()->controls().ComboCameraPort[row], entry);
        settle(program);
    }
    // Another client routes camera `cameraId` to Server001; the change
    // monitor is told, and its refresh ends.
    static void switchedElsewhere(Program& program, ScriptedEngine& engine,
                                  const QString& cameraId) {
        // The new route must stand before the notice is delivered, because the refresh that
        // follows has to find the new camera and not the old one.
        engine.set("Server001", "CurCamID", cameraId);
        ASSERT_TRUE(engine.deliver(program.state().HandledChangeCounter + 1));
        // Equal counters mean that no announced change is still waiting to be handled. Only then
        // does settling cover the refresh the change started.
        ASSERT_TRUE(waitUntil(
            [&] { return program.state().HandledChangeCounter == program.state().ChangeCounter; }));
        settle(program);
    }
    // Clicks a button of the program's window and lets the command end.
    static void click(Program& program, QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle(program);
    }
};

// What a load of the small installation must record. The Refresh case expects the same list twice,
// since nothing changes between its two loads. The failed switches rely on it too: p1 carries C02,
// which is the camera their row falls back to.
const QStringList kLoaded = {"device_server=ZELB/VIDMUX",
                             "cameras=5",
                             "servers=3",
                             "rows=p1 p2 d1",
                             "p1_server_id=S1",
                             "p1_server_name=Wall A",
                             "p1_camera_id=C02",
                             "p1_camera_name=(02) Yard",
                             "p2_server_id=S2",
                             "p2_server_name=Wall B",
                             "p2_camera_id=C03",
                             "p2_camera_name=(03) Dock",
                             "d1_server_id=D1",
                             "d1_server_name=Desk",
                             "d1_camera_id=C05",
                             "d1_camera_name=Roof"};
const QStringList kStarted = {"device_server=ZELB/VIDMUX", "route=scripted"};

bool matches(const QJsonObject& record, const QString& field) {
    // The split is at the first '=' only, so a value may hold further ones. An absent field reads
    // as an empty string, so "error=" accepts both an empty field and a missing one. Numbers are
    // compared as decimal text: a numeric exit_status of 0 matches "exit_status=0".
    const QString name = field.section('=', 0, 0);
    const QString value = field.section('=', 1);
    const QJsonValue v = record.value(name);
    return v.isDouble() ? QString::number(v.toInteger()) == value : v.toString() == value;
}

TEST_F(AuditSession, TheTrailSaysWhatHappened) {
    // The cases run in this order on one engine. Each list of records is complete, so an extra
    // record fails a case just as a missing one does.
    const SessionCase cases[] = {
        {"a confirmed switch, its echo from the change monitor, then Close",
         nullptr,
         [](Program& p, ScriptedEngine& e) {
             // The next case scripts no readback, and its switch ends as not-confirmed.
             e.scriptReadbacks({1});
             choose(p, 0, 2);
             // The row already shows C03 when this notice comes, so no row-changed record may
             // appear between switch-confirmed and end.
             switchedElsewhere(p, e, "C03"); // what the multiplexer now carries
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"switch-confirmed",
           {"server_id=S1", "server_name=Wall A", "camera_id=C03", "camera_name=(03) Dock",
            "message=Switched server Wall A to camera (03) Dock"}},
          {"end", {"exit_status=0"}}}},
        {"a failed switch: the row shows what the server carries",
         nullptr,
         [](Program& p, ScriptedEngine&) {
             choose(p, 0, 0);
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"switch-failed",
           {"server_id=S1", "camera_id=C01", "camera_name=(01) Gate", "shown_camera_id=C02",
            "shown_camera_name=(02) Yard", "failure=not-confirmed", "error=", "reason="}},
          {"end", {"exit_status=0"}}}},
        {"a failed switch: a write refused",
         nullptr,
         [](Program& p, ScriptedEngine& e) {
             // The refusal spans the whole switch, because choose() returns only after the command
             // has settled. Close then runs with writes accepted again.
             e.setWriteCode("NewServerID", 1);
             choose(p, 0, 0);
             e.setWriteCode("NewServerID", 0);
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"switch-failed",
           {"server_id=S1", "camera_id=C01", "shown_camera_id=C02", "failure=refused",
            "error=write refused: MPServer.NewServerID", "reason="}},
          {"end", {"exit_status=0"}}}},
        {"a failed switch: no answer; the row shows no camera",
         nullptr,
         [](Program& p, ScriptedEngine& e) {
             // With no answer the panel can't tell what the server carries, so the shown camera is
             // expected empty and not as C02. The reason is the part of the error before the
             // colon: API_DeviceTimedOut.
             e.setUnreachable(true, "API_DeviceTimedOut: no answer in time");
             choose(p, 0, 0);
             e.setUnreachable(false);
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"switch-failed",
           {"server_id=S1", "camera_id=C01",
            "shown_camera_id=", "shown_camera_name=", "failure=no-answer",
            "error=API_DeviceTimedOut: no answer in time", "reason=API_DeviceTimedOut"}},
          {"end", {"exit_status=0"}}}},
        {"a switch made elsewhere, followed",
         nullptr,
         [](Program& p, ScriptedEngine& e) {
             // Nobody chose anything in this panel, so the record is row-changed with both sides
             // of the change, C02 before and C01 after, and there is no switch record.
             switchedElsewhere(p, e, "C01");
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"row-changed",
           {"device_server=ZELB/VIDMUX", "row=p1", "server_id=S1", "server_name=Wall A",
            "before_camera_id=C02", "before_camera_name=(02) Yard", "camera_id=C01",
            "camera_name=(01) Gate"}},
          {"end", {"exit_status=0"}}}},
        {"Refresh",
         nullptr,
         [](Program& p, ScriptedEngine&) {
             // A refresh leaves two records, the command itself and then the load it causes.
             click(p, p.form()->controls().RefreshButton);
             click(p, p.form()->controls().CloseButton);
         },
         {{"start", kStarted},
          {"load", kLoaded},
          {"refresh", {"device_server=ZELB/VIDMUX"}},
          {"load", kLoaded},
          {"end", {"exit_status=0"}}}},
        {"the fatal box at start",
         [](ScriptedEngine& e) { e.setUnreachable(true, "API_ServerNotRunning: gone"); },
         nullptr,
         {{"start", kStarted},
          {"contact-failed",
           {"error=API_ServerNotRunning: gone", "reason=API_ServerNotRunning",
            "box_text=Tarnwick: Unable to contact Video and Multiplexer server at /ZELB/VIDMUX\r\n "
            "(Error was: API_ServerNotRunning: gone)\r\n\r\nThis is a severe error. The Tarnwick "
            "can not be shown."}},
          {"end", {"exit_status=1"}}}},
        {"the configuration box at start",
         [](ScriptedEngine& e) { e.failRead("Camera002", "CamID", 1, "API_AttrNotFound: CamID"); },
         nullptr,
         {{"start", kStarted},
          {"configuration-failed",
           {"error=API_AttrNotFound: CamID", "reason=API_AttrNotFound",
            "box_text=Could not access Multiplexer API_AttrNotFound: CamID"}},
          {"end", {"exit_status=2"}}}},
    };
    const QString journal = testJournalDirectory();
    // The journal is shared by all the cases and may hold entries from before this test, so each
    // case looks only at what follows this count.
    qsizetype journalBefore = journal.isEmpty() ? 0 : journalRecords(journal).size();
    for (const SessionCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Earlier cases leave faults and other routes behind; the first one, for instance, leaves
        // Server001 on C03. The reset comes before `before`, or it would wipe out the faults that
        // hook sets.
        engine.clearFaults();
        engine.setUnreachable(false);
        addSmallInstallation();
        if (k.before)
            k.before(engine);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
        // Taken before the trail exists, so it is a lower bound for every record's time.
        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        {
            // The trail is declared before the program, which holds a pointer to it, and so is
            // destroyed after it. The end of this block also finishes the trail, so the file is
            // read only once its last record has been handed over.
            audit::AuditTrail trail({!journal.isEmpty(), path},
                                    audit::SessionFacts::ofThisProcess(QStringLiteral("1.0.0")));
            Program program({QString(), false, &trail});
            // An empty status means the panel is up and can be driven. For the box cases the
            // status is not looked at here; their end records carry it as 1 or 2.
            const auto status = startProgram(program);
            if (k.act) {
                ASSERT_FALSE(status.has_value());
                k.act(program, engine);
            }
        }
        const QList<QJsonObject> records = trailRecords(path);
        // This must stop the test on a mismatch, since the loop below uses one index for both
        // lists.
        ASSERT_EQ(records.size(), k.records.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QJsonObject& r = records.at(i);
            SCOPED_TRACE(QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString());
            EXPECT_EQ(r.value("event").toString(), k.records.at(i).event);
            for (const QString& field : k.records.at(i).fields)
                EXPECT_TRUE(matches(r, field)) << field.toStdString();
            EXPECT_EQ(r.value("format").toInt(), 1);
            EXPECT_EQ(r.value("pid").toInteger(), ::getpid());
            EXPECT_FALSE(r.value("user").toString().isEmpty());
            EXPECT_FALSE(r.value("host").toString().isEmpty());
            EXPECT_EQ(r.value("version").toString(), "1.0.0");
            // A sign and two digits on each side of the colon, such as +02:00. A bare "Z" would
            // not pass.
            EXPECT_TRUE(QRegularExpression("^[+-]\\d\\d:\\d\\d$")
                            .match(r.value("utc_offset").toString())
                            .hasMatch());
            // The text itself must say UTC, or Qt would read it as local time and the check of the
            // time spec would fail. Both sides of the comparison below are whole milliseconds, so
            // an equal value is allowed.
            const QDateTime at =
                QDateTime::fromString(r.value("time").toString(), Qt::ISODateWithMs);
            EXPECT_EQ(at.timeSpec(), Qt::UTC);
            EXPECT_GE(at.toMSecsSinceEpoch(), startedMs);
        }
        if (!journal.isEmpty()) {
            QList<QJsonObject> entries;
            // Entries reach the journal some time after they are sent, so the journal is read
            // again until this case's share is there.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    entries = journalRecords(journal);
                    return entries.size() >= journalBefore + records.size();
                },
                30000));
            QStringList events;
            for (qsizetype i = journalBefore; i < entries.size(); ++i)
                events << entries.at(i).value("TARNWICK_EVENT").toString();
            QStringList expected;
            for (const Expected& e : k.records)
                expected << e.event;
            EXPECT_EQ(events, expected);
            // The next case starts after everything seen here.
            journalBefore = entries.size();
        }
    }
    // Only a note and not a skip, because the file part of every case has been checked by now.
    if (journal.isEmpty())
        std::printf("[ skipped  ] the journal part: no journald of the test's own here\n");
}

} // namespace
