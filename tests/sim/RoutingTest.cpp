/*
 * Drives a Router through the life of a switch: ids written per client, a Select that is accepted
 * or refused at once, and completion when the delay has run out. The router takes the time as an
 * argument, so the tests move their own clock and can check single milliseconds without sleeping.
 * The read-back tells a client how its latest request stands, while currentCamera and
 * changeCounter show what all clients share. Completion happens only in advance(), which has to be
 * called after the clock has moved.
 */
#include "routing.h"
#include "topology_parser.h"

#include <gtest/gtest.h>

using namespace vidmux;
using namespace std::chrono_literals;

namespace {

// Two port servers, two dedicated servers; C1, C2 on inputs, C3 on D1, C4 on
// D2, C5 wired nowhere. P1 shows C1 and D1 shows C3 at the start.
const char* const kSite = R"(
[[camera]]
name = "Gate"
id = "C1"
input = 1
[[camera]]
name = "Yard"
id = "C2"
input = 2
[[camera]]
name = "Kiln"
id = "C3"
server = "D1"
[[camera]]
name = "Press"
id = "C4"
server = "D2"
[[camera]]
name = "Tower"
id = "C5"
unwired = true
[[server]]
name = "Wall"
id = "P1"
output = 1
camera = "C1"
[[server]]
name = "Desk"
id = "P2"
output = 2
[[server]]
name = "Kiln Station"
id = "D1"
dedicated = true
camera = "C3"
[[server]]
name = "Press Panel"
id = "D2"
dedicated = true
)";

// Positions of the servers in the topology text, counted from 0, as currentCamera expects them.
constexpr size_t kP1 = 0, kP2 = 1, kD1 = 2;

class RoutingTest : public testing::Test {
protected:
    RoutingTest() : router(parseTopology(kSite, "site.toml"), 300ms) {}

    // Both ids have to be stored before Select, because Select uses the pair this client wrote
    // last. The request is stamped with the present test time, which does not move here.
    SelectOutcome request(const std::string& client, const std::string& cam,
                          const std::string& server) {
        router.writeNewCamId(client, cam);
        router.writeNewServerId(client, server);
        return router.writeSelect(client, 1, now);
    }
    // Moves the test clock and lets the router complete what is due by then. Without the advance()
    // call a switch would stay pending however far the clock had moved.
    void wait(std::chrono::milliseconds d) {
        now += d;
        router.advance(now);
    }

    Router router;
    Clock::time_point now = Clock::time_point{} + 1h;
};

struct Request {
    const char* cam;
    const char* server;
    SelectOutcome outcome;
};

TEST_F(RoutingTest, RoutesOnlyWhatIsWiredAndComparesIdsExactly) {
    const Request cases[] = {
        {"C2", "P1", SelectOutcome::Accepted}, {"C1", "P2", SelectOutcome::Accepted},
        {"C4", "D2", SelectOutcome::Accepted}, {"C3", "D2", SelectOutcome::Refused},
        {"C1", "D1", SelectOutcome::Refused},  {"C3", "P1", SelectOutcome::Refused},
        {"C5", "P1", SelectOutcome::Refused},  {"C9", "P1", SelectOutcome::Refused},
        {"C1", "P9", SelectOutcome::Refused},  {"", "", SelectOutcome::Refused},
        {"c2", "P1", SelectOutcome::Refused},  {"C2 ", "P1", SelectOutcome::Refused},
        {"C2", " P1", SelectOutcome::Refused},
    };
    // One client makes all requests and time stands still, so each read-back has to replace the
    // one before it: a refusal after an accepted request reads as refused, although the earlier
    // switch is still pending.
    for (const Request& r : cases) {
        SCOPED_TRACE(std::string(r.cam) + " -> " + r.server);
        EXPECT_EQ(request("panel", r.cam, r.server), r.outcome);
        EXPECT_EQ(router.selectReadback("panel"),
                  r.outcome == SelectOutcome::Refused ? kReadbackRefused : kReadbackPending);
    }
}

TEST_F(RoutingTest, AcceptedSwitchCompletesAfterTheDelayAndCountsTheChange) {
    ASSERT_EQ(request("panel", "C2", "P1"), SelectOutcome::Accepted);
    wait(299ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackPending);
    EXPECT_EQ(router.currentCamera(kP1), "C1");
    EXPECT_EQ(router.changeCounter(), 0);

    // 299 + 1 = 300 ms: a switch is due at exactly its delay, not only after it.
    wait(1ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);
    EXPECT_EQ(router.currentCamera(kP1), "C2");
    EXPECT_EQ(router.changeCounter(), 1);

    // The same camera again: confirmed, but the routing did not change.
    request("panel", "C2", "P1");
    EXPECT_EQ(router.selectReadback("panel"), kReadbackPending);
    wait(300ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);
    EXPECT_EQ(router.changeCounter(), 1);

    request("panel", "C1", "P2");
    request("other", "C4", "D2");
    wait(300ms);
    EXPECT_EQ(router.currentCamera(kP2), "C1");
    // The counter stood at 1, and two servers changed in one advance(), so it counts each changed
    // server and not each call.
    EXPECT_EQ(router.changeCounter(), 3);
}

TEST_F(RoutingTest, HurriedSwitchesCompleteAtOnceInTheOrderTheyWereMade) {
    ASSERT_EQ(request("a", "C2", "P1"), SelectOutcome::Accepted);
    wait(100ms);
    ASSERT_EQ(request("b", "C1", "P1"), SelectOutcome::Accepted);
    // At 100 ms the two switches would be due at 300 and 400 ms. Hurrying makes both due now, but
    // advance() must still be called to carry them out, and it reports them in request order.
    router.hurryPending(now);
    const std::vector<CompletedSwitch> done = router.advance(now);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].cameraId, "C2");
    EXPECT_EQ(done[1].cameraId, "C1");
    EXPECT_EQ(router.currentCamera(kP1), "C1"); // the later request wins
    EXPECT_EQ(router.selectReadback("a"), kReadbackConfirmed);
    EXPECT_EQ(router.selectReadback("b"), kReadbackConfirmed);
    // Nothing is left to complete when its delay would have run out.
    wait(300ms);
    // P1 went from C1 to C2 and back to C1, which counts as two changes although it ends where it
    // began. Switches left in the queue would raise the count here.
    EXPECT_EQ(router.changeCounter(), 2);
}

TEST_F(RoutingTest, RefusedSwitchNeverConfirmsAndChangesNothing) {
    ASSERT_EQ(request("panel", "C3", "P1"), SelectOutcome::Refused);
    wait(10s);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackRefused);
    EXPECT_EQ(router.currentCamera(kP1), "C1");
    EXPECT_EQ(router.changeCounter(), 0);
}

TEST_F(RoutingTest, AnEarlierSwitchNeverConfirmsALaterOne) {
    request("panel", "C2", "P1");
    wait(100ms);
    request("panel", "C1", "P2"); // due 300 ms later than it was made
    // Counted from the first request, the switches are due at 300 and 400 ms. At 300 ms only the
    // first is done, and the read-back belongs to the second, so it has to stay pending.
    wait(200ms);                  // the first switch is done now
    EXPECT_EQ(router.currentCamera(kP1), "C2");
    EXPECT_EQ(router.selectReadback("panel"), kReadbackPending);
    wait(100ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);

    // A confirmed 1 is gone as soon as the next request is made...
    request("panel", "C1", "P1");
    EXPECT_EQ(router.selectReadback("panel"), kReadbackPending);
    // ...and a refused request stays refused while the accepted one before it completes.
    request("panel", "C3", "P1");
    wait(300ms);
    // The refusal did not cancel the switch to C1 accepted just before it: P1 changes, while the
    // read-back keeps the answer to the latest request.
    EXPECT_EQ(router.currentCamera(kP1), "C1");
    EXPECT_EQ(router.selectReadback("panel"), kReadbackRefused);
}

TEST_F(RoutingTest, ClientsKeepTheirRequestsAndReadBacksApart) {
    // Interleaved writes of two panels switching at the same moment.
    router.writeNewCamId("A", "C2");
    router.writeNewCamId("B", "C4");
    router.writeNewServerId("A", "P1");
    router.writeNewServerId("B", "D1"); // C4 is not wired to D1
    EXPECT_EQ(router.writeSelect("A", 1, now), SelectOutcome::Accepted);
    EXPECT_EQ(router.writeSelect("B", 1, now), SelectOutcome::Refused);
    EXPECT_EQ(router.newCamId("A"), "C2");
    EXPECT_EQ(router.newServerId("B"), "D1");
    wait(300ms);
    EXPECT_EQ(router.selectReadback("A"), kReadbackConfirmed);
    EXPECT_EQ(router.selectReadback("B"), kReadbackRefused);
    EXPECT_EQ(router.selectReadback("C"), kReadbackPending); // never asked for anything
    EXPECT_EQ(router.currentCamera(kP1), "C2");
    // D1 still shows the camera it started with, so the refused request of B left no trace in the
    // routing.
    EXPECT_EQ(router.currentCamera(kD1), "C3");

    // B's later switch does not touch A's confirmed read-back, nor the reverse.
    request("B", "C1", "P2");
    // B now has a switch pending, and A must go on reading the confirmation of its own.
    EXPECT_EQ(router.selectReadback("A"), kReadbackConfirmed);
    wait(300ms);
    EXPECT_EQ(router.selectReadback("B"), kReadbackConfirmed);
}

TEST_F(RoutingTest, SelectOtherThanOneIsStoredAndStartsNothing) {
    request("panel", "C2", "P1");
    wait(300ms);
    for (int32_t value : {0, 2, -1}) {
        EXPECT_EQ(router.writeSelect("panel", value, now), SelectOutcome::Ignored);
        EXPECT_EQ(router.select("panel"), value);
        // The confirmation of the earlier switch survives, because only a Select of 1 is a new
        // request.
        EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);
    }
    // With P1 still stored from before, C1 and P1 form a pair that can be routed, so a 0 taken as
    // a request would show on P1 a second later.
    router.writeNewCamId("panel", "C1");
    router.writeSelect("panel", 0, now);
    wait(1s);
    EXPECT_EQ(router.currentCamera(kP1), "C2");
}

TEST_F(RoutingTest, NeverConfirmAcceptsButNeverCarriesOut) {
    router.setNeverConfirm(true);
    // The switch is accepted as usual; the setting withholds only its completion, so the client
    // sees a pending read-back that does not end.
    EXPECT_EQ(request("panel", "C2", "P1"), SelectOutcome::Accepted);
    wait(1h);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackPending);
    EXPECT_EQ(router.currentCamera(kP1), "C1");
    EXPECT_EQ(router.changeCounter(), 0);

    router.setNeverConfirm(false);
    request("panel", "C2", "P1");
    wait(300ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);
}

TEST_F(RoutingTest, ForgettingIdleClientsSparesSwitchesInFlight) {
    request("panel", "C2", "P1");
    router.writeNewCamId("idle", "C1");
    // Each new name takes a place in the client store, and ten more than the limit force old
    // clients out. "panel" is the oldest of them, but its switch is still pending, so it has to be
    // kept and "idle" goes.
    for (size_t i = 0; i < Router::kMaxClients + 10; ++i) {
        router.writeNewCamId("script " + std::to_string(i), "C1");
    }
    EXPECT_EQ(router.newCamId("idle"), ""); // forgotten
    wait(300ms);
    EXPECT_EQ(router.selectReadback("panel"), kReadbackConfirmed);
}

} // namespace
