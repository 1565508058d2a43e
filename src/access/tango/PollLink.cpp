#include "access/tango/PollLink.h"

#include "access/tango/FailFastWindow.h"
#include "access/tango/TangoCalls.h"
#include "access/tango/address/AccessLog.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

#include <tango.h>

namespace tarnwick::tango {

std::int32_t nextLinkId() {
    static std::atomic<std::int32_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

bool PollLink::waitInterval() {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(m_target.intervalMs),
                            [this] { return m_stop; });
}

void PollLink::run() {
    omni_thread::ensure_self omniThread; // omniORB and TANGO expect an omni_thread
    std::unique_ptr<Tango::DeviceProxy> proxy;
    bool timeoutApplied = false;
    bool troubled = false;
    // The link needs no fail-fast window: its polls run off the window's
    // thread, each bounded by the poll timeout, and polling a hung server on
    // is how the link notices at once that it answers again (which also ends
    // the instances' windows for it).
    do {
        Outcome outcome;
        std::int32_t value = 0;
        try {
            if (!proxy)
                proxy = openProxy(m_target.device, outcome);
            if (proxy && outcome.ok()) {
                outcome = readValue(*proxy, m_target.attribute, value);
                if (outcome.ok())
                    applyTimeoutOnce(*proxy, timeoutApplied, kPollCallTimeoutMs);
            }
            if (outcome.timedOut && !troubled)
                qCInfo(lcAccess).noquote()
                    << "link" << m_id << "gave no answer in time:" << outcome.text;
        } catch (...) {
            outcome = fromCurrentException();
        }
        if (outcome.ok())
            processAnswers().note(m_target.pairKey);
        if (outcome.ok() && troubled)
            qCInfo(lcAccess).noquote() << "link" << m_id << "answers again";
        troubled = outcome.serverTrouble || (troubled && !outcome.ok());
        if (stopping())
            break;
        post(outcome.code, value, std::move(outcome.text));
    } while (waitInterval());
    try {
        proxy.reset();
    } catch (...) {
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
