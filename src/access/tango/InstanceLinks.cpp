/*
 * Lists one instance's running links by id and parks closed ones until their threads have ended,
 * so that neither closing a link nor destroying the instance waits for a blocked call.
 */
#include "access/tango/InstanceLinks.h"

#include <utility>

namespace tarnwick::tango {

InstanceLinks::~InstanceLinks() {
    {
        // Waits out a thread that is just posting; later posts find the null receiver and return.
        const std::lock_guard lock(m_owner->mutex);
        m_owner->receiver = nullptr;
    }
    // Results still queued for the instance go with its QObject part.
    for (auto& [id, link] : m_links) {
        link->requestStop();
        LinkReaper::instance().adopt(std::move(link));
    }
    for (auto& link : m_closing)
        LinkReaper::instance().adopt(std::move(link));
}

std::int32_t InstanceLinks::attach(std::int32_t& variable, PollLink::Target target) {
    reapClosed();
    const std::int32_t id = nextLinkId();
    auto link = std::make_unique<PollLink>(m_owner, id, &variable, std::move(target));
    link->start();
    // The thread may post before this, but delivery is queued, so a caller on the context's thread
    // has the id listed first.
    m_links.emplace(id, std::move(link));
    return id;
}

void InstanceLinks::close(std::int32_t id) {
    const auto it = m_links.find(id);
    if (it != m_links.end()) {
        it->second->requestStop();
        m_closing.push_back(std::move(it->second));
        m_links.erase(it);
    }
    reapClosed();
}

std::int32_t* InstanceLinks::variable(std::int32_t id) const {
    const auto it = m_links.find(id);
    return it == m_links.end() ? nullptr : it->second->variable();
}

void InstanceLinks::reapClosed() {
    std::erase_if(m_closing, [](const std::unique_ptr<PollLink>& link) {
        if (!link->finished())
            return false;
        // The thread sets finished() as its last step, so this returns almost at once.
        link->join();
        return true;
    });
}

} // namespace tarnwick::tango
