#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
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

// One lasting link: a thread with its own proxy that reads the attribute at
// the interval and hands each result to the owner's thread.
class PollLink {
public:
    struct Target {
        std::string device;
        std::string attribute;
        std::string pairKey;
        QString pairLabel;
        int intervalMs = 1000;
    };

    PollLink(std::shared_ptr<LinkOwner> owner, std::int32_t id, std::int32_t* variable,
             Target target)
        : m_owner(std::move(owner)), m_id(id), m_variable(variable), m_target(std::move(target)) {}

    ~PollLink() {
        requestStop();
        join();
    }

    PollLink(const PollLink&) = delete;
    PollLink& operator=(const PollLink&) = delete;

    void start() {
        m_thread = std::thread([this] { run(); });
    }

    void requestStop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
    }

    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool finished() const { return m_finished.load(std::memory_order_acquire); }
    std::int32_t* variable() const { return m_variable; }

private:
    void run();
    void post(std::int32_t code, std::int32_t value, QString text);

    bool stopping() {
        const std::lock_guard lock(m_mutex);
        return m_stop;
    }

    // Waits one interval; false when asked to stop.
    bool waitInterval();

    const std::shared_ptr<LinkOwner> m_owner;
    const std::int32_t m_id;
    std::int32_t* const m_variable;
    Target m_target;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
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
