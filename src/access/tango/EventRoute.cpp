#include "access/tango/EventRoute.h"

#include <algorithm>

namespace tarnwick::tango {

const char* EventRoute::describe(Leave why) {
    switch (why) {
    case Leave::No:
        break;
    case Leave::ReadFailed:
        return "a read failed";
    case Leave::ChangeWithoutEvent:
        return "a change came with no event";
    case Leave::RouteFailed:
        return "the event route failed";
    case Leave::ConnectionClosed:
        return "the device server's connection closed";
    case Leave::EventError:
        return "TANGO reported the event channel broken";
    case Leave::LinkClosed:
        return "the link was closed";
    }
    return "";
}

EventRoute::EventRoute(bool events, std::chrono::milliseconds interval, EventTiming timing)
    : m_events(events), m_interval(interval), m_timing(timing), m_retryPause(timing.retryFirst) {
    if (m_events)
        m_subscribeAt = Clock::time_point{};
}

void EventRoute::subscribed(bool watched) {
    m_following = true;
    m_watched = watched;
    m_subscribeAt.reset();
}

void EventRoute::refused() {
    // Tried again only after the server failed and answered again.
    m_subscribeAt.reset();
}

EventRoute::AfterRead EventRoute::read(Clock::time_point now, bool ok, std::int32_t value,
                                       Events events) {
    AfterRead next;
    if (!m_events)
        return next;
    if (!ok) {
        // The server may come back restarted: subscribe afresh at its first
        // answer.
        next.leave = leave(Leave::ReadFailed);
        if (!m_subscribeAt)
            m_subscribeAt = Clock::time_point{};
    } else if (m_following) {
        if (m_doubtSince && events.count == *m_doubtSince) {
            // A whole interval after a read showed a value no event brought,
            // still no event: they are lost.
            next.leave = leave(Leave::ChangeWithoutEvent);
            backOff(now);
        } else if (value != events.last) {
            m_doubtSince = events.count;
        } else {
            m_doubtSince.reset();
        }
    }
    next.subscribe = ok && !m_following && m_subscribeAt && now >= *m_subscribeAt;
    return next;
}

EventRoute::Leave EventRoute::failed(Clock::time_point now) {
    leave(Leave::RouteFailed);
    backOff(now);
    return Leave::RouteFailed;
}

EventRoute::Clock::time_point EventRoute::waitFrom(Clock::time_point lastRead) {
    // The interval, or the safety poll while events are followed and in no
    // doubt.
    const bool relaxed = m_following && m_watched && !m_doubtSince;
    m_lastRead = lastRead;
    m_due = lastRead + (relaxed ? m_timing.safetyPoll : m_interval);
    return m_due;
}

EventRoute::Wait EventRoute::woken(Clock::time_point now, Wake wake) {
    if (wake.connectionClosed && m_watched) {
        // The server's process ended: read at once (which fails, or finds a
        // server restarted already) and subscribe afresh at its first answer.
        const Leave why = leave(Leave::ConnectionClosed);
        m_subscribeAt = Clock::time_point{};
        return {why, true, m_due};
    }
    if (wake.handOver && !m_following && m_subscribeAt)
        return {Leave::No, true, m_due}; // read at once and subscribe
    if (wake.eventError && m_events) {
        const Leave why = leave(Leave::EventError);
        backOff(now);
        return {why, true, m_due};
    }
    if (wake.serverTrouble && m_following)
        m_due = std::min(m_due, m_lastRead + m_interval);
    return {Leave::No, now >= m_due, m_due};
}

EventRoute::Leave EventRoute::leave(Leave why) {
    m_following = false;
    m_watched = false;
    m_doubtSince.reset();
    return why;
}

// Distrusts events for a while: they failed while the server answered.
void EventRoute::backOff(Clock::time_point now) {
    m_subscribeAt = now + m_retryPause;
    m_retryPause = std::min(m_retryPause * 2, m_timing.retryMax);
}

} // namespace tarnwick::tango
