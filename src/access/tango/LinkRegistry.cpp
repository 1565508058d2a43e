/*
 * Hands out link ids and keeps three process-wide collections, each under its own mutex: links to
 * alert about server trouble, the holder and waiters of each attribute's events, and links still
 * to be joined. The first two store bare pointers, so a link must take itself out of both before
 * it is destroyed; PollLink does so at the end of its thread. Alerts are raised with the mutex
 * held, which keeps those pointers valid meanwhile.
 */
#include "access/tango/LinkRegistry.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

namespace tarnwick::tango {

std::int32_t nextLinkId() {
    // Starts at 1, since 0 stands for no link in the answer of hold().
    static std::atomic<std::int32_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

namespace {

std::mutex g_liveMutex;
std::vector<std::pair<LiveLink*, std::string>> g_live;

} // namespace

void registerLive(LiveLink& link, const std::string& pairKey) {
    const std::lock_guard lock(g_liveMutex);
    g_live.emplace_back(&link, pairKey);
}

void unregisterLive(LiveLink& link) {
    const std::lock_guard lock(g_liveMutex);
    std::erase_if(g_live, [&](const auto& live) { return live.first == &link; });
}

void noteServerTrouble(const std::string& pairKey) {
    const std::lock_guard lock(g_liveMutex);
    for (const auto& [link, key] : g_live)
        if (key == pairKey)
            link->noteServerTrouble();
}

EventHolders& EventHolders::instance() {
    static EventHolders* holders = new EventHolders; // used by link threads to the end
    return *holders;
}

std::string EventHolders::key(const std::string& device, const std::string& attribute) {
    std::string key = device + '/' + attribute;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

EventHolders::Answer EventHolders::hold(const std::string& key, LiveLink& link) {
    const std::lock_guard lock(m_mutex);
    Entry& entry = m_entries[key];
    if (entry.holder != nullptr && entry.holder != &link) {
        // A link that asks again while refused is queued once.
        if (std::find(entry.waiting.begin(), entry.waiting.end(), &link) == entry.waiting.end())
            entry.waiting.push_back(&link);
        return {false, entry.holder->id()};
    }
    std::erase(entry.waiting, &link);
    entry.holder = &link;
    // Reports the last holder once: after link 3 leaves, link 5 gets {true, 3}, and a repeated
    // call by link 5 gets {true, 0}.
    return {true, std::exchange(entry.lastHolder, 0)};
}

void EventHolders::leave(const std::string& key, LiveLink& link) {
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
    // Wakes the waiters without choosing one: the first to call hold() gets the key, the rest
    // queue again.
    for (LiveLink* waiting : entry.waiting)
        waiting->noteHandOver();
    entry.waiting.clear();
}

LinkReaper& LinkReaper::instance() {
    static LinkReaper* reaper = [] {
        auto* r = new LinkReaper;
        qAddPostRoutine([] { LinkReaper::instance().joinAll(); });
        return r;
    }();
    return *reaper;
}

void LinkReaper::adopt(std::unique_ptr<LiveLink> link) {
    const std::lock_guard lock(m_mutex);
    reapFinished();
    m_links.push_back(std::move(link));
}

void LinkReaper::joinAll() {
    std::vector<std::unique_ptr<LiveLink>> links;
    {
        const std::lock_guard lock(m_mutex);
        // Taken out under the lock but joined outside it, so a slow thread does not block adopt().
        links.swap(m_links);
    }
    links.clear(); // each joins its thread, already asked to stop
}

void LinkReaper::reapFinished() {
    std::erase_if(m_links, [](const std::unique_ptr<LiveLink>& link) { return link->finished(); });
}

} // namespace tarnwick::tango
