#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace tarnwick::tango {

// What takes a link's results, on the thread of its QObject.
class LinkReceiver {
public:
    virtual void deliver(std::int32_t id, std::int32_t code, std::int32_t value,
                         const QString& text) = 0;

protected:
    ~LinkReceiver() = default;
};

// The instance that link threads hand their results to, as long as it lives.
// The instance clears it, under the lock, before it goes; a thread posts
// under the same lock, so it never posts to a destroyed instance.
struct LinkOwner {
    std::mutex mutex;
    QObject* context;       // the results are queued to its thread
    LinkReceiver* receiver; // null once the instance is going
    LinkOwner(QObject* c, LinkReceiver* r) : context(c), receiver(r) {}
};

// A link id unique across the process and never reused: a link id of an
// earlier instance can never close a link of a later one.
std::int32_t nextLinkId();

// Timing of a link that follows change events (see PollLink).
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

// A call of this process (any instance's) found the device server of `pairKey`
// in trouble (no answer in time, not running): the links to it that follow
// change events poll at once and at their interval again, as a link that
// only polls already does. Any thread.
void noteServerTrouble(const std::string& pairKey);

class ChangeSubscription;
class ServerWatch;

// One lasting link: a thread with its own proxy that hands each value of the
// attribute to the owner's thread.
//
// A link that may use events (through the TANGO database) subscribes to the
// attribute's change events and hands on each value an event brings as it
// arrives; it then also watches the device server's connection and reads the
// attribute only every EventTiming::safetyPoll. Anything that puts the event
// channel in doubt makes it read at once and at its interval again: the
// server's connection closing (a server that ended or restarted), an error
// event (TANGO's heartbeat missed, a failed resubscription), a failed read, a
// read that shows a value no event brought, or trouble that another call of
// the process met with the same server. Where no subscription can be made,
// it reads at its interval, and tries again once the server answers after a
// failure (it may have restarted as another version).
//
// One link of the process at a time holds an attribute's change events, from
// its first subscription until its proxy is gone (see EventHolders in the
// source). A link that would subscribe while another holds them (a Refresh
// whose old link is still in a call) reads at its interval until the holder
// has ended its subscription and its proxy, and then subscribes.
class PollLink {
public:
    struct Target {
        std::string device;
        std::string attribute;
        std::string pairKey;
        QString pairLabel;
        int intervalMs = 1000;
        bool events = false; // subscribe to change events where the server pushes them
        EventTiming timing;
    };

    PollLink(std::shared_ptr<LinkOwner> owner, std::int32_t id, std::int32_t* variable,
             Target target);
    ~PollLink();

    PollLink(const PollLink&) = delete;
    PollLink& operator=(const PollLink&) = delete;

    void start();
    void requestStop();
    void join();

    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    std::int32_t id() const { return m_id; }
    std::int32_t* variable() const { return m_variable; }
    const std::string& pairKey() const { return m_target.pairKey; }

    // Why the link must look at once: each sets a flag and wakes the thread.
    enum Alarm : unsigned {
        kStop = 1,
        kServerTrouble = 2, // another call of the process met trouble
        kEventError = 4,    // TANGO sent an error event
        kHandOver = 8,      // the link that held the attribute's events let go
    };
    void raise(Alarm alarm);

    // A change event's value, from TANGO's event thread.
    void eventValue(std::int32_t value);

private:
    friend class ChangeSubscription;

    void run();
    void post(std::int32_t code, std::int32_t value, QString text);
    bool stopping() const { return (m_alarms.load() & kStop) != 0; }

    // Waits `wait`, or until an alarm is raised or the watched connection
    // closes; gives and clears the alarms (kStop stays).
    unsigned waitFor(std::chrono::milliseconds wait, ServerWatch* watch, bool& connectionClosed);

    const std::shared_ptr<LinkOwner> m_owner;
    const std::int32_t m_id;
    std::int32_t* const m_variable;
    Target m_target;
    // The attribute's events in EventHolders, and whether this link holds
    // them (its thread alone uses it).
    const std::string m_eventKey;
    bool m_holdsEvents = false;

    std::atomic<unsigned> m_alarms{0};
    int m_wakeFd = -1; // eventfd the thread sleeps on
    // Values that change events brought, and the last of them.
    std::atomic<std::uint64_t> m_eventCount{0};
    std::atomic<std::int32_t> m_lastEventValue{0};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

// Links of destroyed instances whose threads have not ended yet: a poll may be
// blocked on a device server that does not answer, for up to a call timeout.
// Destroying an instance (closing the window) does not wait for them; they
// are joined as they end, and all of them before the application object goes.
class LinkReaper {
public:
    static LinkReaper& instance();

    void adopt(std::unique_ptr<PollLink> link);
    void joinAll();

private:
    void reapFinished();

    std::mutex m_mutex;
    std::vector<std::unique_ptr<PollLink>> m_links;
};

} // namespace tarnwick::tango
