/*
 * Runs one link's thread: each round reads the attribute or takes the value a new subscription
 * brought, posts the result to the owner's thread, lets m_route decide whether to subscribe or
 * leave events, then sleeps until the next read is due or an alarm wakes it. Values from change
 * events bypass this loop: TANGO's thread posts them directly and leaves a count and the last
 * value for the loop to compare. Other threads influence the loop through atomics and the eventfd;
 * proxy, subscription and watch belong to the link's thread.
 */
#include "access/tango/PollLink.h"

#include "access/tango/FailFastWindow.h"
#include "access/tango/ServerWatch.h"
#include "access/tango/TangoCalls.h"
#include "access/tango/address/AccessLog.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <tango.h>

namespace tarnwick::tango {

using Clock = EventRoute::Clock;
using std::chrono::milliseconds;

namespace {

QString firstError(const Tango::DevErrorList& errors) {
    // The list can be empty when an event carries no error but its value could not be read, as for
    // another data type.
    if (errors.length() == 0)
        return QStringLiteral("no reason given");
    return oneLine(QString::fromLatin1(errors[0].reason.in()) + QStringLiteral(": ") +
                   QString::fromLatin1(errors[0].desc.in()));
}

} // namespace

// A subscription to the attribute's change events. TANGO calls push_event
// on its event thread (and once on the subscribing thread, with the value
// at subscription).
class ChangeSubscription final : public Tango::CallBack {
public:
    explicit ChangeSubscription(PollLink& link) : m_link(link) {}

    void push_event(Tango::EventData* event) override {
        if (event == nullptr)
            return;
        try {
            Tango::DevLong value = 0;
            if (!event->err && event->attr_value != nullptr && !event->attr_value->has_failed() &&
                (*event->attr_value >> value)) {
                m_link.eventValue(value);
                return;
            }
            qCInfo(lcAccess).noquote()
                << "link" << m_link.m_id << "got an error event:" << firstError(event->errors);
        } catch (...) {
            qCInfo(lcAccess).noquote() << "link" << m_link.m_id << "got an unreadable event";
        }
        // Reached after an error event, a failed value and an exception alike, so each of them
        // wakes the link.
        m_link.raise(PollLink::kEventError);
    }

    // Subscribes; the failure when the server refuses (it pushes no change
    // events of the attribute, an old server, the database does not answer).
    Outcome subscribe(Tango::DeviceProxy& proxy, const std::string& attribute) {
        try {
            m_subscription =
                proxy.subscribe_event(attribute, Tango::CHANGE_EVENT, this, /*stateless=*/false);
            return {};
        } catch (...) {
            m_subscription = 0;
            return fromCurrentException();
        }
    }

    // Ends the subscription; false when TANGO could not, and may still call
    // this object.
    bool unsubscribe(Tango::DeviceProxy& proxy) {
        if (m_subscription == 0)
            return true;
        try {
            proxy.unsubscribe_event(m_subscription);
            m_subscription = 0;
            return true;
        } catch (...) {
            qCInfo(lcAccess).noquote()
                << "link" << m_link.m_id
                << "could not end its subscription:" << fromCurrentException().text;
            return false;
        }
    }

private:
    PollLink& m_link;
    int m_subscription = 0;
};

// Members are initialised in declaration order: m_eventKey and m_route read m_target, so it must
// stay declared before them.
PollLink::PollLink(std::shared_ptr<LinkOwner> owner, std::int32_t id, std::int32_t* variable,
                   Target target)
    : m_owner(std::move(owner)), m_id(id), m_variable(variable), m_target(std::move(target)),
      m_eventKey(EventHolders::key(m_target.device, m_target.attribute)),
      m_route(m_target.events, milliseconds(m_target.intervalMs), m_target.timing),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollLink::~PollLink() {
    requestStop();
    join();
    // Closed only after the join, as the thread polls this descriptor while it runs.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PollLink::start() {
    // Done before the thread starts, because the thread unregisters itself at its end; the other
    // way round, a quick stop could leave a dangling entry.
    if (m_target.events)
        registerLive(*this, m_target.pairKey);
    m_thread = std::thread([this] { run(); });
}

void PollLink::requestStop() {
    raise(kStop);
}

void PollLink::join() {
    if (m_thread.joinable())
        m_thread.join();
}

void PollLink::raise(Alarm alarm) {
    // The flag is set before the wake-up, so a thread woken by the write finds it. A write refused
    // because the counter is full loses nothing: the descriptor is then readable anyway.
    m_alarms.fetch_or(alarm);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void PollLink::eventValue(std::int32_t value) {
    m_lastEventValue.store(value);
    // Counts a value equal to the last one too, so subscribe() notices a first event of 0 although
    // m_lastEventValue started at 0.
    m_eventCount.fetch_add(1);
    post(kOk, value, {});
}

unsigned PollLink::waitFor(milliseconds wait, ServerWatch* watch, bool& connectionClosed) {
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {watch ? watch->fd() : -1, POLLIN, 0}};
    // A due time already past polls without sleeping; the cap of 86,400,000 ms keeps the cast
    // within int.
    const int timeout = int(std::clamp<milliseconds::rep>(wait.count(), 0, 24 * 3600 * 1000));
    if (::poll(fds, watch ? 2 : 1, timeout) > 0) {
        if (fds[0].revents != 0) {
            // One read resets the counter, even after three raises. It must come before the alarms
            // are fetched: an alarm raised in between is then fetched now and costs one extra
            // wake-up, whereas draining afterwards could swallow the wake-up of an alarm not yet
            // seen.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
        if (watch && fds[1].revents != 0) {
            const ServerWatch::State state = watch->state();
            // An idle connection the server closed in order is opened
            // again; one it cannot open again counts as lost.
            connectionClosed =
                state == ServerWatch::State::Lost ||
                (state == ServerWatch::State::ClosedByServer && !watch->reopen(kConnectTimeoutMs));
        }
    }
    // Clears all but kStop, which stopping() must still see in later steps.
    return m_alarms.fetch_and(kStop);
}

// The link needs no fail-fast window: its polls run off the window's thread,
// each bounded by the poll timeout, and polling a hung server on is how the
// link notices at once that it answers again (which also ends the instances'
// windows for it).
void PollLink::run() {
    omni_thread::ensure_self omniThread; // omniORB and TANGO expect an omni_thread
    bool firstRound = true;
    for (;;) {
        std::int32_t value = 0;
        bool delivered = false;
        const Outcome outcome = readOnce(firstRound, value, delivered);
        firstRound = false;
        if (stopping())
            break;
        // A delivered value was already posted by eventValue(), and subscribe() has told the route
        // about the subscription.
        if (!delivered) {
            post(outcome.code, value, outcome.text);
            followRoute(outcome.ok(), value);
        }
        if (!waitForNextRead())
            break;
    }
    try {
        leaveEvents(EventRoute::Leave::LinkClosed);
        m_proxy.reset();
    } catch (...) {
    }
    // Only now, with the proxy gone, may another link subscribe.
    if (m_target.events) {
        EventHolders::instance().leave(m_eventKey, *this);
        unregisterLive(*this);
    }
    // Must stay last: once finished() is true the link may be reaped, so both registries have to
    // be free of its pointer by then.
    m_finished.store(true, std::memory_order_release);
}

Outcome PollLink::readOnce(bool firstRound, std::int32_t& value, bool& delivered) {
    Outcome outcome;
    try {
        // While there is no proxy, each round tries to open one; an open one is kept until the
        // thread ends.
        if (!m_proxy)
            m_proxy = openProxy(m_target.device, outcome);
        if (m_proxy && outcome.ok()) {
            // At attach the subscription's first value stands in for the
            // first read.
            if (firstRound && m_route.subscribesFirst())
                delivered = subscribe();
            // Still false in later rounds, and in the first when the subscription was refused or
            // brought no readable value.
            if (!delivered) {
                outcome = readValue(*m_proxy, m_target.attribute, value);
                if (outcome.ok())
                    applyTimeoutOnce(*m_proxy, m_timeoutApplied, kPollCallTimeoutMs);
            }
        }
        if (outcome.timedOut && !m_troubled)
            qCInfo(lcAccess).noquote()
                << "link" << m_id << "gave no answer in time:" << outcome.text;
    } catch (...) {
        outcome = fromCurrentException();
    }
    if (outcome.ok())
        processAnswers().note(m_target.pairKey);
    if (outcome.ok() && m_troubled)
        qCInfo(lcAccess).noquote() << "link" << m_id << "answers again";
    // Set by server trouble and kept through other failures until a read succeeds. The log lines
    // above need the old value: they tell the first timeout but not its repeats, and the first
    // success after trouble.
    m_troubled = outcome.serverTrouble || (m_troubled && !outcome.ok());
    return outcome;
}

void PollLink::followRoute(bool ok, std::int32_t value) {
    try {
        const std::int32_t lastEvent = m_lastEventValue.load();
        const EventRoute::AfterRead next =
            m_route.read(Clock::now(), ok, value, {m_eventCount.load(), lastEvent});
        // Leaving comes first because subscribe() overwrites m_subscription, and an old object
        // destroyed without unsubscribe() could still be called by TANGO.
        leaveEvents(next.leave);
        if (next.subscribe && !stopping())
            subscribe();
    } catch (...) {
        leaveEvents(m_route.failed(Clock::now()));
    }
}

bool PollLink::subscribe() {
    // Once granted, the events stay held through refusals and later leaves until run() ends, so a
    // new subscription skips this step.
    if (!m_holdsEvents) {
        const EventHolders::Answer answer = EventHolders::instance().hold(m_eventKey, *this);
        const QString eventLabel =
            QString::fromStdString(m_target.device + '/' + m_target.attribute);
        if (!answer.granted) {
            // Tried again when woken by the hand-over; reads meanwhile.
            if (std::exchange(m_waitingFor, answer.other) != answer.other)
                qCInfo(lcAccess).noquote()
                    << "link" << m_id << "reads every" << m_target.intervalMs << "ms until link"
                    << answer.other << "has ended its subscription to the change events of"
                    << eventLabel << "and its proxy";
            return false;
        }
        m_holdsEvents = true;
        m_waitingFor = 0;
        if (answer.other != 0)
            qCInfo(lcAccess).noquote()
                << "link" << m_id << "takes over the change events of" << eventLabel << "from link"
                << answer.other << "(its subscription and proxy have ended)";
    }
    // Taken first, since TANGO delivers the current value while subscribing; the comparison at the
    // end then shows whether one arrived.
    const std::uint64_t before = m_eventCount.load();
    m_subscription = std::make_unique<ChangeSubscription>(*this);
    Outcome outcome = m_subscription->subscribe(*m_proxy, m_target.attribute);
    if (!outcome.ok()) {
        m_subscription.reset();
        m_route.refused();
        qCInfo(lcAccess).noquote() << "link" << m_id << "reads every" << m_target.intervalMs
                                   << "ms: no change events:" << outcome.text;
        return false;
    }
    std::string host;
    int port = 0;
    if (serverEndpoint(*m_proxy, host, port))
        m_watch = ServerWatch::open(host, port, kConnectTimeoutMs);
    qCInfo(lcAccess).noquote()
        << "link" << m_id << "follows change events"
        << (m_watch ? QStringLiteral("and reads every %1 ms as a safety net")
                          .arg(m_target.timing.safetyPoll.count())
                    : QStringLiteral("and reads every %1 ms: the server's connection cannot "
                                     "be watched")
                          .arg(m_target.intervalMs));
    // The route must know whether there is a watch: without one, reads stay at the normal
    // interval, say 1000 ms, instead of the safety interval.
    m_route.subscribed(m_watch != nullptr);
    return m_eventCount.load() != before;
}

void PollLink::leaveEvents(EventRoute::Leave why) {
    if (why == EventRoute::Leave::No)
        return;
    if (m_subscription) {
        qCInfo(lcAccess).noquote() << "link" << m_id << "leaves change events and reads every"
                                   << m_target.intervalMs << "ms:" << EventRoute::describe(why);
        if (!m_proxy || !m_subscription->unsubscribe(*m_proxy))
            (void)m_subscription.release();
        m_subscription.reset();
    }
    m_watch.reset();
}

bool PollLink::waitForNextRead() {
    Clock::time_point due = m_route.waitFrom(Clock::now());
    for (;;) {
        bool closed = false;
        // Negative when the read is overdue; waitFor() still runs with 0, so a stop or another
        // alarm is picked up even then.
        const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now());
        const unsigned alarms = waitFor(std::max(left, milliseconds(0)), m_watch.get(), closed);
        if (alarms & kStop)
            return false;
        const EventRoute::Wait next =
            m_route.woken(Clock::now(), {.connectionClosed = closed,
                                         .eventError = (alarms & kEventError) != 0,
                                         .handOver = (alarms & kHandOver) != 0,
                                         .serverTrouble = (alarms & kServerTrouble) != 0});
        leaveEvents(next.leave);
        if (next.readNow)
            return true;
        due = next.readAt;
    }
}

void PollLink::post(std::int32_t code, std::int32_t value, QString text) {
    // Queued to the owner's thread; the worker never waits for it. Events
    // still queued when the owner is destroyed are discarded with it.
    const std::lock_guard lock(m_owner->mutex);
    LinkReceiver* receiver = m_owner->receiver;
    if (!receiver)
        return;
    // Copied, so the queued call does not touch the link, which may be gone by the time it runs.
    const std::int32_t id = m_id;
    QMetaObject::invokeMethod(
        m_owner->context,
        [receiver, id, code, value, text = std::move(text)] {
            receiver->deliver(id, code, value, text);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick::tango
