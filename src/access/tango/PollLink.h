#pragma once

#include "access/tango/EventRoute.h"
#include "access/tango/LinkRegistry.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Tango {
class DeviceProxy;
}

namespace tarnwick::tango {

struct Outcome;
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
// failure (it may have restarted as another version). EventRoute holds these
// rules; the link does the calls, the waiting and the posting.
//
// One link of the process at a time holds an attribute's change events, from
// its first subscription until its proxy is gone (see EventHolders). A link
// that would subscribe while another holds them (a Refresh whose old link is
// still in a call) reads at its interval until the holder has ended its
// subscription and its proxy, and then subscribes.
class PollLink final : public LiveLink {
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
    ~PollLink() override;

    PollLink(const PollLink&) = delete;
    PollLink& operator=(const PollLink&) = delete;

    void start();
    void requestStop();
    void join();

    bool finished() const override { return m_finished.load(std::memory_order_acquire); }
    std::int32_t id() const override { return m_id; }
    std::int32_t* variable() const { return m_variable; }
    const std::string& pairKey() const { return m_target.pairKey; }

    void noteServerTrouble() override { raise(kServerTrouble); }
    void noteHandOver() override { raise(kHandOver); }

    // A change event's value, from TANGO's event thread.
    void eventValue(std::int32_t value);

private:
    friend class ChangeSubscription;

    // Why the link must look at once: each sets a flag and wakes the thread.
    enum Alarm : unsigned {
        kStop = 1,
        kServerTrouble = 2, // another call of the process met trouble
        kEventError = 4,    // TANGO sent an error event
        kHandOver = 8,      // the link that held the attribute's events let go
    };
    void raise(Alarm alarm);

    void run();
    // One round's read (or, at attach, the subscription's value in its
    // place: `delivered`), on the link's thread.
    Outcome readOnce(bool firstRound, std::int32_t& value, bool& delivered);
    // The event route after a read that was not `delivered`.
    void followRoute(bool ok, std::int32_t value);
    // Subscribes and watches the server's connection; true when the link
    // now follows events (the subscription has delivered the current value).
    bool subscribe();
    // Ends the subscription, if any, and the watch; a callback TANGO may
    // still call is kept alive.
    void leaveEvents(EventRoute::Leave why);
    // Waits for the next read; false when the link is to stop.
    bool waitForNextRead();
    void post(std::int32_t code, std::int32_t value, QString text);
    bool stopping() const { return (m_alarms.load() & kStop) != 0; }

    // Waits `wait`, or until an alarm is raised or the watched connection
    // closes; gives and clears the alarms (kStop stays).
    unsigned waitFor(std::chrono::milliseconds wait, ServerWatch* watch, bool& connectionClosed);

    const std::shared_ptr<LinkOwner> m_owner;
    const std::int32_t m_id;
    std::int32_t* const m_variable;
    Target m_target;
    // The attribute's events in EventHolders.
    const std::string m_eventKey;

    // The link's thread alone uses these. `m_subscription` and `m_watch`
    // are set while the link follows events.
    std::unique_ptr<Tango::DeviceProxy> m_proxy;
    bool m_timeoutApplied = false;
    bool m_troubled = false;
    EventRoute m_route;
    std::unique_ptr<ChangeSubscription> m_subscription;
    std::unique_ptr<ServerWatch> m_watch;
    bool m_holdsEvents = false; // this link holds the attribute's events
    // The link that held the attribute's events when this one last wanted
    // to subscribe, to tell the wait once.
    std::int32_t m_waitingFor = 0;

    std::atomic<unsigned> m_alarms{0};
    int m_wakeFd = -1; // eventfd the thread sleeps on
    // Values that change events brought, and the last of them.
    std::atomic<std::uint64_t> m_eventCount{0};
    std::atomic<std::int32_t> m_lastEventValue{0};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace tarnwick::tango
