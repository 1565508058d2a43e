// The change monitor: a lasting link on the multiplexer's change counter,
// and a refresh whenever it delivers a value not yet acted on.
#include "views/ChangeMonitor.h"

#include "access/Catalogue.h"
#include "access/Rask.h"
#include "views/CurrentSelectionRefresh.h"
#include "window_parts/state/PanelState.h"

namespace tarnwick {

ChangeMonitor::ChangeMonitor(Rask& rask, PanelState& state, CurrentSelectionRefresh& refresh)
    : m_rask(rask), m_state(state), m_refresh(refresh) {}

void ChangeMonitor::attach() {
    namespace cat = catalogue;
    m_state.MonitorAttached = 1;
    Rask& rask = m_rask;
    addressMultiplexer(rask, m_state);
    rask.DeviceProperty(cat::kSomethingChanged);
    rask.AccessMode(cat::kModePoll);
    rask.AccessInterval(cat::kInterval);
    rask.Protocol(cat::kProtocol);
    m_state.MonitorLinkId = rask.AttachLink(m_state.ChangeCounter);
    m_state.Updating = 0;
}

void ChangeMonitor::closePreviousLink() {
    if (m_state.MonitorAttached == 1)
        m_rask.CloseLink(m_state.MonitorLinkId);
    m_state.MonitorAttached = 0;
}

void ChangeMonitor::onLinkEvent(std::int32_t linkId, std::int32_t status) {
    if (linkId != m_state.MonitorLinkId)
        return;
    if (status != 0) {
        // The device server did not answer the poll. It may come back
        // restarted, its counter started over, and deliver the very value
        // handled last while its routing differs: act on the next value
        // whatever it is.
        m_interrupted = true;
        ++m_interruptions;
        return;
    }
    refreshIfChanged();
}

void ChangeMonitor::refreshIfChanged() {
    // One refresh at a time: a delivery during one is looked at when it ends.
    if (m_refreshing)
        return;
    // A row left with no entry (a failed switch whose server could not be
    // read) is read again too: nothing else would bring it back when the
    // server's routing did not change.
    if (m_state.ChangeCounter == m_state.HandledChangeCounter && !m_interrupted &&
        !m_refresh.rowsUnknown())
        return;
    m_refreshing = true;
    // What the refresh acts on is what was delivered when it was asked for:
    // a change that comes in while it reads is not covered by its reads.
    const std::int32_t counter = m_state.ChangeCounter;
    const std::uint64_t interruptions = m_interruptions;
    m_refresh.run([this, counter, interruptions](RefreshOutcome outcome) {
        m_refreshing = false;
        // A refresh that could not read every server has not brought the
        // window in line: leave the change unhandled so the next delivery
        // tries again.
        if (!outcome.allReadsOk)
            return;
        m_state.HandledChangeCounter = counter;
        if (m_interruptions == interruptions)
            m_interrupted = false;
        if (m_state.ChangeCounter != counter)
            refreshIfChanged();
    });
}

} // namespace tarnwick
