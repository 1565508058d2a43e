#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarnwick::tango {

// Timing of a link that follows change events (see EventRoute).
struct EventTiming {
    // The safety poll while events arrive and the event channel is sound.
    std::chrono::milliseconds safetyPoll{10000};
    // After events failed while the server kept answering (an error event, a
    // change the poll saw and no event announced), the link polls at its
    // interval and subscribes again only after this pause, doubled at each
    // further failure up to retryMax.
    std::chrono::milliseconds retryFirst{10000};
    std::chrono::milliseconds retryMax{600000};
};

// The rules of a lasting link's event route: when it subscribes to the
// attribute's change events, when it doubts them, when it leaves them and
// backs off, and when it reads. It has no thread and knows no TANGO: the link
// tells it what happened, with the time, and does what it answers.
//
// A link on the event route subscribes before its first read (the value the
// subscription brings stands in for that read), and after that whenever it
// is due and the server has just answered a read. While it follows events
// with the server's connection watched and no doubt, it reads only every
// EventTiming::safetyPoll; otherwise at its interval. It leaves the events
// and reads at once or at its interval when:
//   - a read failed (it subscribes afresh at the server's first answer);
//   - the watched connection closed (read at once, subscribe at the answer);
//   - TANGO sent an error event (back off);
//   - a read showed a value no event brought, and a whole interval later
//     still no event had come (back off);
//   - the link itself failed on the route (back off).
// Another call of the process meeting trouble with the server shortens the
// wait to the interval. Where the server refuses a subscription, the link
// subscribes again only after a read failed and the server answered again.
// A route without events only reads at its interval.
class EventRoute {
public:
    using Clock = std::chrono::steady_clock;

    // Why the link leaves change events (it logs the text of describe()).
    enum class Leave {
        No,
        ReadFailed,
        ChangeWithoutEvent,
        RouteFailed,
        ConnectionClosed,
        EventError,
        LinkClosed,
    };
    static const char* describe(Leave why);

    // The change events that arrived so far: how many, and the last value.
    struct Events {
        std::uint64_t count = 0;
        std::int32_t last = 0;
    };

    // After a read: leave the events (when `leave` is not No), then subscribe
    // when `subscribe`.
    struct AfterRead {
        Leave leave = Leave::No;
        bool subscribe = false;
    };

    // While waiting for the next read: leave the events, then read now or
    // wait on until `readAt`.
    struct Wait {
        Leave leave = Leave::No;
        bool readNow = false;
        Clock::time_point readAt;
    };

    // What woke the wait.
    struct Wake {
        bool connectionClosed = false; // the watched server connection closed
        bool eventError = false;       // TANGO sent an error event
        bool handOver = false;         // the link that held the attribute's events let go
        bool serverTrouble = false;    // another call of the process met trouble with the server
    };

    EventRoute(bool events, std::chrono::milliseconds interval, EventTiming timing);

    // Whether the link subscribes before its first read.
    bool subscribesFirst() const { return m_subscribeAt.has_value(); }
    bool following() const { return m_following; }

    // What the subscription attempt came to. When another link holds the
    // attribute's events the route is not told: it stays due, and the link
    // tries again after its next read, or reads at once when woken by the
    // hand-over.
    void subscribed(bool watched); // follows events; `watched`: the connection is watched
    void refused();                // the server refused: no change events

    // A read came back (or the proxy could not be opened: `ok` false);
    // `value` is what it read. Not told of the value a subscription brought
    // in place of a read.
    AfterRead read(Clock::time_point now, bool ok, std::int32_t value, Events events);

    // The link failed on the event route (an exception): it leaves the
    // events and backs off.
    Leave failed(Clock::time_point now);

    // The wait for the next read begins, the last read having ended at
    // `lastRead`; gives when the read is due.
    Clock::time_point waitFrom(Clock::time_point lastRead);
    // The wait was woken (by `wake`, or by the time).
    Wait woken(Clock::time_point now, Wake wake);

private:
    Leave leave(Leave why);
    void backOff(Clock::time_point now);

    const bool m_events;
    const std::chrono::milliseconds m_interval;
    const EventTiming m_timing;

    bool m_following = false;
    bool m_watched = false;
    // When the link may subscribe next; unset while it follows events, and
    // on a route without events.
    std::optional<Clock::time_point> m_subscribeAt;
    std::chrono::milliseconds m_retryPause;
    // A read showed a value that no event brought: the events counted then.
    std::optional<std::uint64_t> m_doubtSince;
    Clock::time_point m_lastRead;
    Clock::time_point m_due;
};

} // namespace tarnwick::tango
