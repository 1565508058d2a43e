// The rules of a link's event route, case by case on the test's own clock:
// what the route answers to each read, subscription, wake and failure.
#include "access/tango/EventRoute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::tango {
namespace {

using Leave = EventRoute::Leave;
using Wake = EventRoute::Wake;
using std::chrono::milliseconds;

// The fallback wait between reads. Cases tell it from the safety poll by size: a wait set at 0
// ends at 1000 on the interval, at 10000 on the poll.
constexpr int kInterval = 1000;
// The last value caps the back-off. The safety poll and the first pause are both 10000, so a due
// time alone does not show which of the two produced it; the steps before it do.
const EventTiming kTiming{milliseconds(10000), milliseconds(10000), milliseconds(40000)};

// One thing that happens to the route, at `at` ms on the test's clock, and
// what the route must answer.
struct Step {
    enum Kind { Read, Subscribed, Refused, Failed, WaitFrom, Woken } kind;
    // Subscribed and Refused steps leave this at 0, since the calls they make take no time; their
    // trace line therefore says 0 ms wherever they stand in a case.
    int at = 0;
    // Read: its outcome and value, and the events that had arrived by then.
    bool ok = true;
    int value = 0;
    // The count tells a fresh event from an old one. Value 5 against last event 4 at count 1
    // raises doubt, so the next read is due at 1000, not 10000. At 1000, count 2 with event 5
    // restores trust (due 11000), while count still 1 makes the route leave events.
    std::uint64_t eventCount = 0;
    int lastEvent = 0;
    bool watched = true; // Subscribed
    Wake wake{};         // Woken
    // Expected: the events left (Read, Failed, Woken), whether the link
    // subscribes (Read) or reads now (Woken), and when the next read is due
    // (WaitFrom, Woken).
    Leave leave = Leave::No;
    // One flag for two answers, so a Read row and a Woken row mean different things by it; the
    // other kinds do not check it.
    bool act = false;
    int due = 0;
};

// A read of `value` with `count` events arrived so far, the last of `last`.
Step read(int at, int value, std::uint64_t count, int last, bool subscribe = false,
          Leave leave = Leave::No) {
    // Designated initialisers must keep the order of the members in Step, and a member left out
    // takes its default there, so `ok` stays true here.
    return {.kind = Step::Read,
            .at = at,
            .value = value,
            .eventCount = count,
            .lastEvent = last,
            .leave = leave,
            .act = subscribe};
}
// For reads where the value is of no interest: the cases use it only while no events are followed,
// so the zeros are not weighed against an event.
Step readOk(int at, bool subscribe) {
    return read(at, 0, 0, 0, subscribe);
}
// With events enabled, ReadFailed is expected even when the route has already left them, as after
// a closed connection. Only the case without events passes Leave::No. `act` stays false: a failed
// read does not ask for a subscription.
Step readFails(int at, Leave leave = Leave::ReadFailed) {
    return {.kind = Step::Read, .at = at, .ok = false, .leave = leave};
}
Step subscribed(bool watched = true) {
    return {.kind = Step::Subscribed, .watched = watched};
}
Step refused() {
    return {.kind = Step::Refused};
}
Step failed(int at) {
    return {.kind = Step::Failed, .at = at, .leave = Leave::RouteFailed};
}
// `due` is a moment on the test's clock, not a length: a safety wait from 10000 is written as
// 20000.
Step waitFrom(int at, int due) {
    return {.kind = Step::WaitFrom, .at = at, .due = due};
}
// `due` counts only when `readNow` is false; otherwise the row may carry any number.
Step woken(int at, Wake wake, bool readNow, int due, Leave leave = Leave::No) {
    return {
        .kind = Step::Woken, .at = at, .wake = wake, .leave = leave, .act = readNow, .due = due};
}

constexpr Wake kTime{};
// Acts only on a watched subscription: the case subscribed without a watch gets this wake at 500
// and still expects its read at 1000.
constexpr Wake kClosed{.connectionClosed = true};
constexpr Wake kEventError{.eventError = true};
// Brings a read forward only while a subscription is owed: after a read that answered "subscribe"
// or after a failed read, but not once subscribed or refused.
constexpr Wake kHandOver{.handOver = true};
// The shortened wait counts from where the wait began, not from the wake: begun at 0 and woken at
// 500, it ends at 1000, not 1500.
constexpr Wake kTrouble{.serverTrouble = true};

struct Case {
    std::string name;
    bool events;
    std::vector<Step> steps;
};

// Steps of a case build on one another, so a step put in the middle can change every later answer.
// Pairs one millisecond apart, such as 10299 and 10300, pin the exact end of a pause. Event errors
// at 300, 10400, 30500 and 70600 give pauses of 10000, 20000, 40000 and 40000: a successful
// subscription in between does not reset the doubling.
const std::vector<Case> kCases = {
    {"without events it only reads at its interval, whatever happens",
     false,
     {readOk(0, false), waitFrom(0, 1000), woken(999, kTime, false, 1000),
      woken(1000, kTime, true, 1000), readFails(1000, Leave::No), readOk(2000, false),
      waitFrom(2000, 3000), woken(2100, kEventError, false, 3000),
      woken(2200, kClosed, false, 3000), woken(2300, kHandOver, false, 3000),
      woken(2400, kTrouble, false, 3000), readOk(13000, false)}},

    {"events followed with a watched connection read at the safety poll",
     true,
     {subscribed(), waitFrom(0, 10000), woken(9999, kTime, false, 10000),
      woken(10000, kTime, true, 10000), read(10000, 7, 1, 7), waitFrom(10000, 20000)}},

    {"events followed without a watch read at the interval",
     true,
     {subscribed(false), waitFrom(0, 1000), woken(500, kClosed, false, 1000), read(1000, 7, 1, 7),
      waitFrom(1000, 2000)}},

    {"a refused subscription is tried again only after a failed read and an answer",
     true,
     {refused(), readOk(0, false), readOk(60000, false), readFails(61000), readOk(62000, true),
      refused(), readOk(63000, false)}},

    {"a value no event brought is doubted, and trusted again once an event comes",
     true,
     {subscribed(), read(0, 5, 1, 4), waitFrom(0, 1000), read(1000, 5, 2, 5),
      waitFrom(1000, 11000)}},

    {"a doubted value with no event for a whole interval leaves events and backs off",
     true,
     {subscribed(), read(0, 5, 1, 4), read(1000, 5, 1, 4, false, Leave::ChangeWithoutEvent),
      waitFrom(1000, 2000), readOk(10999, false), readOk(11000, true)}},

    {"each event error leaves events, reads at once and doubles the pause up to its maximum",
     true,
     {subscribed(), waitFrom(0, 10000), woken(300, kEventError, true, 10000, Leave::EventError),
      readOk(300, false), readOk(10299, false), readOk(10300, true), subscribed(),
      waitFrom(10300, 20300), woken(10400, kEventError, true, 20300, Leave::EventError),
      readOk(30399, false), readOk(30400, true), subscribed(),
      woken(30500, kEventError, true, 20300, Leave::EventError), readOk(70499, false),
      readOk(70500, true), subscribed(), woken(70600, kEventError, true, 20300, Leave::EventError),
      readOk(110599, false), readOk(110600, true)}},

    {"a closed connection leaves events, reads at once and subscribes at the first answer",
     true,
     {subscribed(), waitFrom(0, 10000), woken(2000, kClosed, true, 10000, Leave::ConnectionClosed),
      readFails(2000), waitFrom(2000, 3000), readOk(3000, true)}},

    {"a failed read leaves events and subscribes at the first answer, a back-off kept",
     true,
     {subscribed(), readFails(0), readOk(1000, true), subscribed(),
      woken(2000, kEventError, true, 0, Leave::EventError), readFails(3000), readOk(4000, false),
      readOk(12000, true)}},

    {"trouble met elsewhere shortens the safety wait to the interval",
     true,
     {subscribed(), waitFrom(0, 10000), woken(500, kTrouble, false, 1000),
      woken(1000, kTime, true, 1000)}},

    {"the hand-over wakes a link due to subscribe, and no other",
     true,
     {readOk(0, true), waitFrom(0, 1000), woken(200, kHandOver, true, 1000), subscribed(),
      waitFrom(300, 10300), woken(400, kHandOver, false, 10300), readFails(500),
      woken(600, kHandOver, true, 10300), refused(), waitFrom(700, 1700),
      woken(800, kHandOver, false, 1700)}},

    {"the link failing on the route leaves events and backs off",
     true,
     {subscribed(), failed(100), waitFrom(100, 1100), readOk(10099, false), readOk(10100, true)}},
};

TEST(EventRouteTest, FollowsItsRulesCaseByCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new route for each case, so no doubt, refusal or back-off carries over.
        EventRoute route(c.events, milliseconds(kInterval), kTiming);
        EXPECT_EQ(route.subscribesFirst(), c.events);
        // An hour past the clock's epoch, so that a case's time 0 differs from a
        // default-constructed time point.
        const auto t0 = EventRoute::Clock::time_point(std::chrono::hours(1));
        auto at = [&](int ms) { return t0 + milliseconds(ms); };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + " at " + std::to_string(s.at) + " ms");
            switch (s.kind) {
            case Step::Read: {
                const EventRoute::AfterRead next =
                    route.read(at(s.at), s.ok, s.value, {s.eventCount, s.lastEvent});
                EXPECT_EQ(next.leave, s.leave);
                // The answer is only a request: the route follows events once a Subscribed step
                // reports success, and until then waits by the interval.
                EXPECT_EQ(next.subscribe, s.act);
                break;
            }
            case Step::Subscribed:
                route.subscribed(s.watched);
                EXPECT_TRUE(route.following());
                break;
            case Step::Refused:
                route.refused();
                EXPECT_FALSE(route.following());
                break;
            case Step::Failed:
                EXPECT_EQ(route.failed(at(s.at)), s.leave);
                EXPECT_FALSE(route.following());
                break;
            case Step::WaitFrom:
                EXPECT_EQ(route.waitFrom(at(s.at)), at(s.due));
                break;
            case Step::Woken: {
                const EventRoute::Wait next = route.woken(at(s.at), s.wake);
                EXPECT_EQ(next.leave, s.leave);
                EXPECT_EQ(next.readNow, s.act);
                // When the route reads at once, the old due time no longer matters, and a later
                // waitFrom sets the next one.
                if (!s.act) {
                    EXPECT_EQ(next.readAt, at(s.due));
                }
                // Checked one way only: Leave::No also fits a route that was not following to
                // begin with.
                if (s.leave != Leave::No) {
                    EXPECT_FALSE(route.following());
                }
                break;
            }
            }
        }
    }
}

} // namespace
} // namespace tarnwick::tango
