#include "access/tango/PollLink.h"

#include "access/tango/FailFastWindow.h"
#include "access/tango/ServerWatch.h"
#include "access/tango/TangoCalls.h"
#include "access/tango/address/AccessLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <tango.h>

namespace tarnwick::tango {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::int32_t nextLinkId() {
    static std::atomic<std::int32_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The running links that may follow events, for noteServerTrouble().
std::mutex g_liveMutex;
std::vector<PollLink*> g_live;

void registerLive(PollLink* link) {
    const std::lock_guard lock(g_liveMutex);
    g_live.push_back(link);
}

void unregisterLive(PollLink* link) {
    const std::lock_guard lock(g_liveMutex);
    std::erase(g_live, link);
}

// The change events of one attribute (device and attribute name, which TANGO
// takes in any case) are held by one link of the process at a time.
//
// cppTango 9.3 files every subscription to an attribute's events under one
// entry, which belongs to the proxy that subscribed first; destroying that
// proxy ends every subscription of the entry, those made through other
// proxies included, without an error event. A new link that subscribed while
// the old one still held its subscription would lose its own the moment the
// old link drops its proxy, and hear of changes only at its safety read. So
// a link holds the attribute's events from its first subscription until its
// proxy is gone, and another link subscribes only when none holds them: it
// reads at its interval meanwhile, and is woken (kHandOver) when the holder
// lets go. It never waits for the holder, which may be blocked in a call to
// a server that does not answer.
class EventHolders {
public:
    struct Answer {
        bool granted = false;
        // Refused: the link that holds the events. Granted: the link that
        // held them last, 0 when none did.
        std::int32_t other = 0;
    };

    static EventHolders& instance() {
        static EventHolders* holders = new EventHolders; // used by link threads to the end
        return *holders;
    }

    // Makes `link` the holder of `key` unless another link holds it; then
    // `link` is woken when that one lets go.
    Answer hold(const std::string& key, PollLink& link) {
        const std::lock_guard lock(m_mutex);
        Entry& entry = m_entries[key];
        if (entry.holder != nullptr && entry.holder != &link) {
            if (std::find(entry.waiting.begin(), entry.waiting.end(), &link) == entry.waiting.end())
                entry.waiting.push_back(&link);
            return {false, entry.holder->id()};
        }
        std::erase(entry.waiting, &link);
        entry.holder = &link;
        return {true, std::exchange(entry.lastHolder, 0)};
    }

    // `link` neither holds nor waits for `key` any more: its subscription
    // and its proxy are gone.
    void leave(const std::string& key, PollLink& link) {
        const std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        Entry& entry = it->second;
        std::erase(entry.waiting, &link);
        if (entry.holder != &link)
            return;
        entry.holder = nullptr;
        entry.lastHolder = link.id();
        for (PollLink* waiting : entry.waiting)
            waiting->raise(PollLink::kHandOver);
        entry.waiting.clear();
    }

private:
    struct Entry {
        PollLink* holder = nullptr;
        std::int32_t lastHolder = 0;
        std::vector<PollLink*> waiting;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

std::string eventKey(const std::string& device, const std::string& attribute) {
    std::string key = device + '/' + attribute;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

QString firstError(const Tango::DevErrorList& errors) {
    if (errors.length() == 0)
        return QStringLiteral("no reason given");
    return oneLine(QString::fromLatin1(errors[0].reason.in()) + QStringLiteral(": ") +
                   QString::fromLatin1(errors[0].desc.in()));
}

} // namespace

void noteServerTrouble(const std::string& pairKey) {
    const std::lock_guard lock(g_liveMutex);
    for (PollLink* link : g_live)
        if (link->pairKey() == pairKey)
            link->raise(PollLink::kServerTrouble);
}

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

PollLink::PollLink(std::shared_ptr<LinkOwner> owner, std::int32_t id, std::int32_t* variable,
                   Target target)
    : m_owner(std::move(owner)), m_id(id), m_variable(variable), m_target(std::move(target)),
      m_eventKey(eventKey(m_target.device, m_target.attribute)),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PollLink::~PollLink() {
    requestStop();
    join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PollLink::start() {
    if (m_target.events)
        registerLive(this);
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
    m_alarms.fetch_or(alarm);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void PollLink::eventValue(std::int32_t value) {
    m_lastEventValue.store(value);
    m_eventCount.fetch_add(1);
    post(kOk, value, {});
}

unsigned PollLink::waitFor(milliseconds wait, ServerWatch* watch, bool& connectionClosed) {
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {watch ? watch->fd() : -1, POLLIN, 0}};
    const int timeout = int(std::clamp<milliseconds::rep>(wait.count(), 0, 24 * 3600 * 1000));
    if (::poll(fds, watch ? 2 : 1, timeout) > 0) {
        if (fds[0].revents != 0) {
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
    return m_alarms.fetch_and(kStop);
}

void PollLink::run() {
    omni_thread::ensure_self omniThread; // omniORB and TANGO expect an omni_thread
    std::unique_ptr<Tango::DeviceProxy> proxy;
    bool timeoutApplied = false;
    bool troubled = false;

    // The event route. `subscription` and `watch` are set while the link
    // follows events; `subscribeAt` says when it may subscribe next (never
    // on a route without events).
    std::unique_ptr<ChangeSubscription> subscription;
    std::unique_ptr<ServerWatch> watch;
    std::optional<Clock::time_point> subscribeAt;
    if (m_target.events)
        subscribeAt = Clock::now();
    milliseconds retryPause = m_target.timing.retryFirst;
    // A read showed a value that no event brought: the events counted then.
    std::optional<std::uint64_t> doubtSince;
    bool firstRound = true;
    // The link that held the attribute's events when this one last wanted
    // to subscribe, to tell the wait once.
    std::int32_t waitingFor = 0;
    const QString eventLabel = QString::fromStdString(m_target.device + '/' + m_target.attribute);

    // Ends the subscription; a callback TANGO may still call is kept alive.
    auto dropEvents = [&](const char* why) {
        if (subscription) {
            qCInfo(lcAccess).noquote() << "link" << m_id << "leaves change events and reads every"
                                       << m_target.intervalMs << "ms:" << why;
            if (!proxy || !subscription->unsubscribe(*proxy))
                (void)subscription.release();
            subscription.reset();
        }
        watch.reset();
        doubtSince.reset();
    };
    // Distrusts events for a while: they failed while the server answered.
    auto backOff = [&] {
        subscribeAt = Clock::now() + retryPause;
        retryPause = std::min(retryPause * 2, m_target.timing.retryMax);
    };
    // Subscribes and watches the server's connection; true when the link
    // now follows events (the subscription has delivered the current value).
    auto trySubscribe = [&]() -> bool {
        if (!m_holdsEvents) {
            const EventHolders::Answer answer = EventHolders::instance().hold(m_eventKey, *this);
            if (!answer.granted) {
                // Tried again when woken by the hand-over; reads meanwhile.
                if (std::exchange(waitingFor, answer.other) != answer.other)
                    qCInfo(lcAccess).noquote()
                        << "link" << m_id << "reads every" << m_target.intervalMs << "ms until link"
                        << answer.other << "has ended its subscription to the change events of"
                        << eventLabel << "and its proxy";
                return false;
            }
            m_holdsEvents = true;
            waitingFor = 0;
            if (answer.other != 0)
                qCInfo(lcAccess).noquote()
                    << "link" << m_id << "takes over the change events of" << eventLabel
                    << "from link" << answer.other << "(its subscription and proxy have ended)";
        }
        const std::uint64_t before = m_eventCount.load();
        subscription = std::make_unique<ChangeSubscription>(*this);
        Outcome outcome = subscription->subscribe(*proxy, m_target.attribute);
        if (!outcome.ok()) {
            subscription.reset();
            // Tried again only after the server failed and answered again.
            subscribeAt.reset();
            qCInfo(lcAccess).noquote() << "link" << m_id << "reads every" << m_target.intervalMs
                                       << "ms: no change events:" << outcome.text;
            return false;
        }
        std::string host;
        int port = 0;
        if (serverEndpoint(*proxy, host, port))
            watch = ServerWatch::open(host, port, kConnectTimeoutMs);
        qCInfo(lcAccess).noquote()
            << "link" << m_id << "follows change events"
            << (watch ? QStringLiteral("and reads every %1 ms as a safety net")
                            .arg(m_target.timing.safetyPoll.count())
                      : QStringLiteral("and reads every %1 ms: the server's connection cannot "
                                       "be watched")
                            .arg(m_target.intervalMs));
        subscribeAt.reset();
        return m_eventCount.load() != before;
    };

    // The link needs no fail-fast window: its polls run off the window's
    // thread, each bounded by the poll timeout, and polling a hung server on
    // is how the link notices at once that it answers again (which also ends
    // the instances' windows for it).
    for (;;) {
        Outcome outcome;
        std::int32_t value = 0;
        bool delivered = false;
        try {
            if (!proxy)
                proxy = openProxy(m_target.device, outcome);
            if (proxy && outcome.ok()) {
                // At attach the subscription's first value stands in for the
                // first read.
                if (firstRound && subscribeAt)
                    delivered = trySubscribe();
                if (!delivered) {
                    outcome = readValue(*proxy, m_target.attribute, value);
                    if (outcome.ok())
                        applyTimeoutOnce(*proxy, timeoutApplied, kPollCallTimeoutMs);
                }
            }
            if (outcome.timedOut && !troubled)
                qCInfo(lcAccess).noquote()
                    << "link" << m_id << "gave no answer in time:" << outcome.text;
        } catch (...) {
            outcome = fromCurrentException();
        }
        firstRound = false;
        if (outcome.ok())
            processAnswers().note(m_target.pairKey);
        if (outcome.ok() && troubled)
            qCInfo(lcAccess).noquote() << "link" << m_id << "answers again";
        troubled = outcome.serverTrouble || (troubled && !outcome.ok());
        if (stopping())
            break;
        if (!delivered)
            post(outcome.code, value, outcome.text);

        if (m_target.events) {
            try {
                if (!outcome.ok()) {
                    // The server may come back restarted: subscribe afresh at
                    // its first answer.
                    dropEvents("a read failed");
                    if (!subscribeAt)
                        subscribeAt = Clock::time_point{};
                } else if (subscription && !delivered) {
                    if (doubtSince && m_eventCount.load() == *doubtSince) {
                        // A whole interval after a read showed a value no
                        // event brought, still no event: they are lost.
                        dropEvents("a change came with no event");
                        backOff();
                    } else if (value != m_lastEventValue.load()) {
                        doubtSince = m_eventCount.load();
                    } else {
                        doubtSince.reset();
                    }
                }
                if (outcome.ok() && !subscription && subscribeAt && Clock::now() >= *subscribeAt &&
                    !stopping())
                    trySubscribe();
            } catch (...) {
                dropEvents("the event route failed");
                backOff();
            }
        }

        // Waits for the next read: the interval, or the safety poll while
        // events are followed and in no doubt.
        const bool relaxed = subscription && watch && !doubtSince;
        const auto lastRead = Clock::now();
        auto due = lastRead + (relaxed ? milliseconds(m_target.timing.safetyPoll)
                                       : milliseconds(m_target.intervalMs));
        bool stop = false;
        for (;;) {
            bool closed = false;
            const auto left = std::chrono::duration_cast<milliseconds>(due - Clock::now());
            const unsigned alarms = waitFor(std::max(left, milliseconds(0)), watch.get(), closed);
            if (alarms & kStop) {
                stop = true;
                break;
            }
            if (closed) {
                // The server's process ended: read at once (which fails, or
                // finds a server restarted already) and subscribe afresh at
                // its first answer.
                watch.reset();
                dropEvents("the device server's connection closed");
                subscribeAt = Clock::time_point{};
                break;
            }
            if ((alarms & kHandOver) && !subscription && subscribeAt)
                break; // read at once and subscribe
            if (alarms & kEventError) {
                dropEvents("TANGO reported the event channel broken");
                backOff();
                break;
            }
            if ((alarms & kServerTrouble) && subscription)
                due = std::min(due, lastRead + milliseconds(m_target.intervalMs));
            if (Clock::now() >= due)
                break;
        }
        if (stop)
            break;
    }
    try {
        dropEvents("the link was closed");
        proxy.reset();
    } catch (...) {
    }
    // Only now, with the proxy gone, may another link subscribe.
    if (m_target.events) {
        EventHolders::instance().leave(m_eventKey, *this);
        unregisterLive(this);
    }
    m_finished.store(true, std::memory_order_release);
}

void PollLink::post(std::int32_t code, std::int32_t value, QString text) {
    // Queued to the owner's thread; the worker never waits for it. Events
    // still queued when the owner is destroyed are discarded with it.
    const std::lock_guard lock(m_owner->mutex);
    LinkReceiver* receiver = m_owner->receiver;
    if (!receiver)
        return;
    const std::int32_t id = m_id;
    QMetaObject::invokeMethod(
        m_owner->context,
        [receiver, id, code, value, text = std::move(text)] {
            receiver->deliver(id, code, value, text);
        },
        Qt::QueuedConnection);
}

LinkReaper& LinkReaper::instance() {
    static LinkReaper* reaper = [] {
        auto* r = new LinkReaper;
        qAddPostRoutine([] { LinkReaper::instance().joinAll(); });
        return r;
    }();
    return *reaper;
}

void LinkReaper::adopt(std::unique_ptr<PollLink> link) {
    const std::lock_guard lock(m_mutex);
    reapFinished();
    m_links.push_back(std::move(link));
}

void LinkReaper::joinAll() {
    std::vector<std::unique_ptr<PollLink>> links;
    {
        const std::lock_guard lock(m_mutex);
        links.swap(m_links);
    }
    links.clear(); // each joins its thread, already asked to stop
}

void LinkReaper::reapFinished() {
    std::erase_if(m_links, [](const std::unique_ptr<PollLink>& link) { return link->finished(); });
}

} // namespace tarnwick::tango
