// The change monitor on both of its routes, side by side: the polling route
// (a database-less simulator, which refuses event subscriptions, so the link
// reads once a second) and the event route (the simulator registered in a
// TANGO database, pushing change events of SomethingChanged). On each, the
// real panel must follow switches made by another client, and follow the
// device server through a kill, a stop, a hang and a stall in the middle of
// a refresh. The times it took are printed, not judged. On the event route
// alone: events that stop without any error make the panel read again.
// Needs root and the packages mariadb-server and tango-db; exits 77
// (skipped) without them.
#include "AccessLogCapture.h"
#include "BoxAnswerer.h"
#include "FaultRask.h"
#include "ProgramRun.h"
#include "QtPrinters.h"
#include "ReliabilitySupport.h"
#include "ScopedEnv.h"
#include "TangoFacility.h"

#include "access/tango/PollLink.h"
#include "window/Form1.h"
#include "window/Program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

enum class Route { Polling, Events };

const char* routeName(Route route) {
    return route == Route::Polling ? "polling route" : "event route";
}

class EventRoute : public ::testing::TestWithParam<Route> {
public:
    static void stopFacility() { facility.reset(); }

protected:
    // One facility for the whole run, stopped by main(): cppTango keeps the
    // TANGO database a process reached first for the rest of its life, so a
    // facility started again for the next suite (on another port) would
    // never be reached.
    static void SetUpTestSuite() {
        if (facility)
            return;
        facility = std::make_unique<TangoFacility>();
        started = facility->start();
        if (started)
            qputenv("TANGO_HOST", facility->tangoHost().toUtf8());
    }

    void SetUp() override {
        ASSERT_TRUE(started) << facility->error().toStdString();
        if (GetParam() == Route::Polling) {
            direct = std::make_unique<SimulatorProcess>(
                QStringList{QStringLiteral("--switch-delay-ms"), QStringLiteral("300")});
            ASSERT_TRUE(direct->start()) << direct->error().toStdString();
            directory.emplace("TARNWICK_DEVICE_SERVERS",
                              direct->directoryEntry().toUtf8().constData());
        } else {
            // Nothing listed: the TANGO database answers for the pair.
            directory.emplace("TARNWICK_DEVICE_SERVERS", "");
        }
        ASSERT_TRUE(waitUntilTheServerAnswers());
        // Two per load: the start and up to two Refreshes.
        instancesLeft = installFaultRask(plan, 6);
    }
    void TearDown() override {
        plan.beforeTransfer = nullptr;
        program.reset();
        sim().resume();
        if (!sim().isRunning()) {
            EXPECT_TRUE(sim().start(30000)) << sim().error().toStdString();
        }
        if (GetParam() == Route::Events) {
            OutsideClient client(clientBase());
            if (client.start())
                client.command(QStringLiteral("SimClearFaults"));
        }
        direct.reset();
    }

    SimulatorProcess& sim() const {
        return GetParam() == Route::Polling ? *direct : facility->simulator();
    }
    // Where another client reaches the devices: the endpoint, or plain names
    // through the database.
    QString clientBase() const {
        return GetParam() == Route::Polling
                   ? sim().deviceUrl({}).remove(QStringLiteral("#dbase=no"))
                   : QStringLiteral("ZELB/VIDMUX/");
    }

    void startLoadedPanel() {
        program = std::make_unique<Program>(StartupContext{});
        ASSERT_FALSE(startProgram(*program).has_value()) << answerer.texts.join('|').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(program->form()));
        // A delivery of the link after it polled or subscribed.
        auto delivered = std::make_shared<bool>(false);
        QObject::connect(program->form()->RASK2(), &Rask::LinkEvent, program->form(),
                         [delivered] { *delivered = true; });
        // On the event route, the link has subscribed.
        if (GetParam() == Route::Events) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return followsEvents() > 0; }, 20000))
                << accessLog.infos().join('\n').toStdString();
        }
        // The value it delivered has been acted on: no refresh of the panel
        // is under way when a test stops the server.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return *delivered && !program->form()->isBusy(); }, 20000));
    }
    // How often a link of the process began to follow change events.
    qsizetype followsEvents() const {
        return accessLog.infos().filter(QStringLiteral("follows change events")).size();
    }
    PanelState& state() const { return program->state(); }
    Form1Controls& c() const { return program->form()->controls(); }
    // What the window shows for `server`, as the server's own routing says
    // it must be: waits until the row shows `camera`; the milliseconds it
    // took, or -1.
    qint64 followed(const QString& server, const QString& camera, int deadlineMs = 30000) {
        QElapsedTimer clock;
        clock.start();
        if (!QTest::qWaitFor([&] { return windowRouting(c()).value(server) == camera; },
                             deadlineMs))
            return -1;
        return clock.elapsed();
    }
    // The server's routing as another client reads it, in the window too.
    bool windowShowsTheServer(OutsideClient& client) {
        const auto routing = client.routing();
        return !routing.isEmpty() &&
               QTest::qWaitFor(
                   [&] {
                       const auto shown = windowRouting(c());
                       for (const auto& [server, camera] : routing)
                           if (shown.contains(server) && shown.value(server) != camera)
                               return false;
                       return true;
                   },
                   20000);
    }

    void figure(const char* what, qint64 ms) {
        std::printf("[ figures  ] %s, %s: %lld ms\n", routeName(GetParam()), what,
                    static_cast<long long>(ms));
    }

    // The camera that S04 (output port 4) does not show now, of two.
    QString otherCamera(OutsideClient& client, const QString& a, const QString& b) {
        for (const auto& [server, camera] : client.routing())
            if (server == QLatin1String("S04"))
                return camera == a ? b : a;
        return a;
    }

    static inline std::unique_ptr<TangoFacility> facility;
    static inline bool started = false;
    std::unique_ptr<SimulatorProcess> direct; // the polling route's simulator
    std::optional<ScopedEnv> directory;
    AccessLogCapture accessLog;
    FaultPlan plan;
    std::function<int()> instancesLeft;
    BoxAnswerer answerer;
    std::unique_ptr<Program> program;
};

// Switches made elsewhere show in the window; how soon is printed (from the
// other client's request, which the simulator carries out 300 ms later, to
// the row).
TEST_P(EventRoute, FollowsSwitchesMadeElsewhere) {
    startLoadedPanel();
    const bool events = GetParam() == Route::Events;
    EXPECT_EQ(accessLog.infos()
                  .filter(QStringLiteral("follows change events and reads every "
                                         "10000 ms as a safety net"))
                  .size(),
              events ? 1 : 0)
        << accessLog.infos().join('\n').toStdString();

    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    std::vector<qint64> times;
    const QStringList cameras = {"C05", "C06", "C07", "C08", "C09"};
    for (const QString& camera : cameras) {
        client.startSwitch(camera, "S04", 0);
        const qint64 ms = followed("S04", camera);
        ASSERT_GE(ms, 0) << camera.toStdString();
        ASSERT_EQ(client.pendingAnswer(), "confirmed");
        times.push_back(ms);
    }
    EXPECT_TRUE(windowShowsTheServer(client));
    std::sort(times.begin(), times.end());
    figure("outside switch to the row, median", times[times.size() / 2]);
    figure("outside switch to the row, worst", times.back());
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

// The server is killed, or stopped cleanly, and started again on the same
// port once the panel's change monitor has found it gone: routing and change
// counter start over. A switch made elsewhere at once brings the counter back
// to the value the panel handled last; the panel must follow it all the same.
// (A restart quicker than one poll, which no poll fails at, leaves nothing a
// polling link could tell from an unchanged server.) On the event route the
// link then follows events again.
class EventRouteRestart : public EventRoute {
protected:
    void restartCase(bool kill) {
        if (GetParam() == Route::Events) {
            // A fresh server, its change counter at 0.
            sim().kill();
            ASSERT_TRUE(sim().start(30000)) << sim().error().toStdString();
            ASSERT_TRUE(waitUntilTheServerAnswers());
        }
        startLoadedPanel();
        {
            OutsideClient client(clientBase());
            ASSERT_TRUE(client.start());
            ASSERT_EQ(client.switchCamera("C07", "S01"), "confirmed");
        }
        ASSERT_GE(followed("S01", "C07"), 0);
        const std::int32_t handled = state().HandledChangeCounter;
        ASSERT_EQ(state().ChangeCounter, handled);
        ASSERT_EQ(handled, 1) << "the simulator starts its counter at 0";

        int failedDeliveries = 0;
        QObject::connect(program->form()->RASK2(), &Rask::LinkEvent, program->form(),
                         [&](std::int32_t, std::int32_t status) {
                             if (status != 0)
                                 ++failedDeliveries;
                         });
        const qsizetype subscriptions = followsEvents();
        if (kill)
            sim().kill();
        else
            EXPECT_EQ(sim().stop(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return failedDeliveries > 0; }, 20000))
            << "the change monitor did not find the server gone";
        ASSERT_TRUE(sim().start(30000)) << sim().error().toStdString();
        OutsideClient client(clientBase());
        ASSERT_TRUE(client.start());
        client.startSwitch("C09", "S01", 0);
        const qint64 ms = followed("S01", "C09");
        EXPECT_EQ(client.pendingAnswer(), "confirmed");
        ASSERT_GE(ms, 0) << "the panel did not follow the restarted server";
        figure(kill ? "killed, restarted, switched elsewhere: switch to the row"
                    : "stopped, restarted, switched elsewhere: switch to the row",
               ms);
        EXPECT_TRUE(windowShowsTheServer(client));
        if (GetParam() == Route::Events) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return followsEvents() > subscriptions; }, 20000))
                << accessLog.infos().join('\n').toStdString();
        }
        EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
    }
};

TEST_P(EventRouteRestart, KilledServerIsFollowedAfterItsRestart) {
    restartCase(true);
}

TEST_P(EventRouteRestart, StoppedServerIsFollowedAfterItsRestart) {
    restartCase(false);
}

// The server hangs (SIGSTOP) with a switch of another client waiting at it;
// once it runs again, the switch is carried out and the window follows.
TEST_P(EventRoute, HungServerIsFollowedOnceItRunsAgain) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    const QString camera = otherCamera(client, "C10", "C11");
    ASSERT_TRUE(sim().pause());
    client.startSwitch(camera, "S04", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim().requestPending(); }, 20000));
    ASSERT_TRUE(sim().resume());
    const qint64 ms = followed("S04", camera);
    ASSERT_GE(ms, 0);
    figure("hung with a switch waiting: run again to the row", ms);
    EXPECT_EQ(client.pendingAnswer(), "confirmed");
    EXPECT_TRUE(windowShowsTheServer(client));
}

// The server stops (SIGSTOP) at the first read of the refresh that a switch
// made elsewhere started: the refresh fails silently, and once the server
// runs again the change is followed, although the counter does not move
// again.
TEST_P(EventRoute, RefreshStalledByAHangIsFollowedOnceTheServerRunsAgain) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    const QString camera = otherCamera(client, "C11", "C12");
    bool stopped = false;
    int atStop = 0; // transfers before the one the server stopped at
    plan.beforeTransfer = [&](const Transfer& t) {
        if (!stopped && t.device == QLatin1String("Server001") &&
            t.property == QLatin1String("ServerID")) {
            stopped = true;
            atStop = plan.transfers;
            EXPECT_TRUE(sim().pause());
        }
    };
    ASSERT_EQ(client.switchCamera(camera, "S04"), "confirmed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 30000));
    // The refresh ends (each read fails at once or in its time bound).
    const int refreshReads = 2 * state().ServerCount;
    ASSERT_TRUE(QTest::qWaitFor([&] { return plan.transfers >= atStop + refreshReads; }, 60000));
    EXPECT_NE(state().HandledChangeCounter, state().ChangeCounter);
    plan.beforeTransfer = nullptr;
    ASSERT_TRUE(sim().resume());
    const qint64 ms = followed("S04", camera);
    ASSERT_GE(ms, 0);
    figure("refresh stalled by a hang: run again to the row", ms);
    EXPECT_EQ(state().HandledChangeCounter, state().ChangeCounter);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

// Two Refreshes in a row, the second while a change made elsewhere is due:
// each replaces the change monitor's link, and an old link may still hold its
// subscription while the new one subscribes. The change must reach the
// window by event (on the polling route by the next read), not by the
// event route's 10 s safety read; half of that is a generous bound.
TEST_P(EventRoute, ChangeDueAtTwoRefreshesInARowIsFollowedPromptly) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    const QString camera = otherCamera(client, "C07", "C08");
    QElapsedTimer clock;
    for (int refresh = 0; refresh < 2; ++refresh) {
        const QPointer<Form1> old(program->form());
        if (refresh == 1) {
            // Carried out by the simulator 300 ms from now: during the
            // reload or the links' hand-over.
            client.startSwitch(camera, "S04", 0);
            clock.start();
        }
        c().RefreshButton->click();
        // The new window shows once its load has ended.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !old && program->form() && program->form()->isVisible(); }, 30000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(program->form()));
    }
    ASSERT_GE(followed("S04", camera), 0);
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(client.pendingAnswer(), "confirmed");
    figure("switch due at two refreshes in a row: to the row", ms);
    EXPECT_LT(ms, 5000) << accessLog.infos().join('\n').toStdString();
    EXPECT_TRUE(windowShowsTheServer(client));
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Both, EventRoute, ::testing::Values(Route::Polling, Route::Events),
                         [](const auto& info) {
                             return info.param == Route::Polling ? "Polling" : "Events";
                         });
INSTANTIATE_TEST_SUITE_P(Both, EventRouteRestart, ::testing::Values(Route::Polling, Route::Events),
                         [](const auto& info) {
                             return info.param == Route::Polling ? "Polling" : "Events";
                         });

// Events stop arriving while TANGO's heartbeat goes on, so nothing reports
// an error: the link's safety read sees a change no event brought, the
// panel follows it, and the link reads at its interval again.
class EventsLost : public EventRoute {};

TEST_P(EventsLost, PanelFallsBackToReadingAndStillFollows) {
    startLoadedPanel();
    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    ASSERT_TRUE(client.command("SimHoldEvents", 1));
    const QString first = otherCamera(client, "C03", "C04");
    client.startSwitch(first, "S04", 0);
    const qint64 firstMs = followed("S04", first);
    EXPECT_EQ(client.pendingAnswer(), "confirmed");
    ASSERT_GE(firstMs, 0) << "a change that no event announced was not followed";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !accessLog.infos()
                        .filter(QStringLiteral("leaves change events and reads every 1000 ms: "
                                               "a change came with no event"))
                        .isEmpty();
        },
        20000))
        << accessLog.infos().join('\n').toStdString();
    const QString second = first == "C03" ? "C04" : "C03";
    client.startSwitch(second, "S04", 0);
    const qint64 secondMs = followed("S04", second);
    EXPECT_EQ(client.pendingAnswer(), "confirmed");
    ASSERT_GE(secondMs, 0);
    figure("events held: first switch to the row (safety read)", firstMs);
    figure("events held: next switch to the row (reading again)", secondMs);
    EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(EventRouteOnly, EventsLost, ::testing::Values(Route::Events),
                         [](const auto&) { return "Events"; });

// What links hand over, by link id: the good values.
class LinkValues final : public tango::LinkReceiver {
public:
    void deliver(std::int32_t id, std::int32_t code, std::int32_t value, const QString&) override {
        if (code == 0)
            values[id].push_back(value);
    }
    std::map<std::int32_t, std::vector<std::int32_t>> values;
};

// Two links of the process to the same attribute, the newer one started while
// the older one still follows its change events (a Refresh whose old link is
// held in a call). cppTango ends every subscription to an event entry when
// the proxy that made the entry goes: the newer link must still get changes
// by event once the older one is gone. Its safety read is set far beyond the
// test, so a change that reaches it came by event.
class LinkHandOver : public EventRoute {};

TEST_P(LinkHandOver, NewerLinkKeepsItsEventsWhenTheOlderOneGoes) {
    QObject context;
    LinkValues got;
    auto owner = std::make_shared<tango::LinkOwner>(&context, &got);
    tango::PollLink::Target target{"ZELB/VIDMUX/MPServer",
                                   "SomethingChanged",
                                   "ZELB/VIDMUX",
                                   QStringLiteral("ZELB/VIDMUX"),
                                   1000,
                                   true,
                                   tango::EventTiming{}};
    target.timing.safetyPoll = std::chrono::minutes(30);
    auto follows = [&](std::int32_t id) {
        return !accessLog.infos()
                    .filter(QStringLiteral("link %1 follows change events").arg(id))
                    .isEmpty();
    };
    std::int32_t olderVariable = 0;
    std::int32_t newerVariable = 0;
    const std::int32_t olderId = tango::nextLinkId();
    auto older = std::make_unique<tango::PollLink>(owner, olderId, &olderVariable, target);
    older->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return follows(olderId); }, 20000))
        << accessLog.infos().join('\n').toStdString();

    const std::int32_t newerId = tango::nextLinkId();
    auto newer = std::make_unique<tango::PollLink>(owner, newerId, &newerVariable, target);
    newer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.values.contains(newerId); }, 20000));
    older.reset(); // asks it to stop and waits for its thread: its proxy is gone
    ASSERT_TRUE(QTest::qWaitFor([&] { return follows(newerId); }, 20000))
        << accessLog.infos().join('\n').toStdString();
    EXPECT_EQ(accessLog.infos()
                  .filter(QStringLiteral("link %1 takes over the change events of "
                                         "ZELB/VIDMUX/MPServer/SomethingChanged from link %2")
                              .arg(newerId)
                              .arg(olderId))
                  .size(),
              1)
        << accessLog.infos().join('\n').toStdString();

    OutsideClient client(clientBase());
    ASSERT_TRUE(client.start());
    const std::int32_t before = got.values[newerId].back();
    ASSERT_EQ(client.switchCamera(otherCamera(client, "C05", "C06"), "S04"), "confirmed");
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.values[newerId].back() != before; }, 30000))
        << "the change did not reach the newer link\n"
        << accessLog.infos().join('\n').toStdString();
    newer.reset();
}

INSTANTIATE_TEST_SUITE_P(EventRouteOnly, LinkHandOver, ::testing::Values(Route::Events),
                         [](const auto&) { return "Events"; });

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    if (const QString why = TangoFacility::missingPrerequisite(); !why.isEmpty()) {
        std::fprintf(stderr, "database_events skipped: %s\n", qPrintable(why));
        return 77;
    }
    const int status = RUN_ALL_TESTS();
    EventRoute::stopFacility();
    return status;
}
