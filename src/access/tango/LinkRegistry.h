#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;
class QString;

namespace tarnwick::tango {

// The process-wide bookkeeping of the lasting links (see PollLink): who takes
// their results, which of them run, which holds an attribute's change
// events, and the threads of destroyed instances still to be joined.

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

// A lasting link as the bookkeeping sees it. Destroying it stops and joins
// its thread.
class LiveLink {
public:
    virtual ~LiveLink() = default;
    virtual std::int32_t id() const = 0;
    // Its thread has ended.
    virtual bool finished() const = 0;
    // Another call of the process met trouble with the link's device server.
    virtual void noteServerTrouble() = 0;
    // The link that held the change events it waits for has let go of them.
    virtual void noteHandOver() = 0;
};

// The running links that may follow events, by the pair key of their device
// server. Any thread.
void registerLive(LiveLink& link, const std::string& pairKey);
void unregisterLive(LiveLink& link);

// A call of this process (any instance's) found the device server of `pairKey`
// in trouble (no answer in time, not running): the links to it that follow
// change events poll at once and at their interval again, as a link that
// only polls already does. Any thread.
void noteServerTrouble(const std::string& pairKey);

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
// reads at its interval meanwhile, and is woken (noteHandOver) when the
// holder lets go. It never waits for the holder, which may be blocked in a
// call to a server that does not answer.
class EventHolders {
public:
    struct Answer {
        bool granted = false;
        // Refused: the link that holds the events. Granted: the link that
        // held them last, 0 when none did.
        std::int32_t other = 0;
    };

    static EventHolders& instance();

    // The key of an attribute's events.
    static std::string key(const std::string& device, const std::string& attribute);

    // Makes `link` the holder of `key` unless another link holds it; then
    // `link` is woken when that one lets go.
    Answer hold(const std::string& key, LiveLink& link);

    // `link` neither holds nor waits for `key` any more: its subscription
    // and its proxy are gone.
    void leave(const std::string& key, LiveLink& link);

private:
    struct Entry {
        LiveLink* holder = nullptr;
        std::int32_t lastHolder = 0;
        std::vector<LiveLink*> waiting;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// Links of destroyed instances whose threads have not ended yet: a poll may be
// blocked on a device server that does not answer, for up to a call timeout.
// Destroying an instance (closing the window) does not wait for them; they
// are joined as they end, and all of them before the application object goes.
class LinkReaper {
public:
    static LinkReaper& instance();

    void adopt(std::unique_ptr<LiveLink> link);
    void joinAll();

private:
    void reapFinished();

    std::mutex m_mutex;
    std::vector<std::unique_ptr<LiveLink>> m_links;
};

} // namespace tarnwick::tango
