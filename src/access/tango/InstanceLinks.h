#pragma once

#include "access/tango/PollLink.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QObject;

namespace tarnwick::tango {

// The lasting links of one access-component instance, by id. Their results go
// to `receiver`, on the thread of `context`, as long as this lives.
class InstanceLinks {
public:
    InstanceLinks(QObject* context, LinkReceiver* receiver)
        : m_owner(std::make_shared<LinkOwner>(context, receiver)) {}
    // No result reaches the receiver any more. The threads end on their own,
    // at the latest one call timeout from now; nothing here waits for them
    // (LinkReaper joins them).
    ~InstanceLinks();

    InstanceLinks(const InstanceLinks&) = delete;
    InstanceLinks& operator=(const InstanceLinks&) = delete;

    // Starts a link that writes each value into `variable`; gives its id.
    std::int32_t attach(std::int32_t& variable, PollLink::Target target);
    // The thread ends on its own; values it still hands over are dropped
    // because the id is no longer listed.
    void close(std::int32_t id);
    // The variable of link `id`; null when the link is not listed.
    std::int32_t* variable(std::int32_t id) const;

private:
    void reapClosed();

    std::map<std::int32_t, std::unique_ptr<PollLink>> m_links;
    std::vector<std::unique_ptr<PollLink>> m_closing;
    const std::shared_ptr<LinkOwner> m_owner;
};

} // namespace tarnwick::tango
