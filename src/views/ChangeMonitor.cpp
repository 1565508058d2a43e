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
        return;
    }
    if (m_state.ChangeCounter == m_state.HandledChangeCounter && !m_interrupted)
        return;
    const RefreshOutcome outcome = m_refresh.run();
    // A refresh that could not read every server has not brought the window
    // in line: leave the change unhandled so the next delivery tries again.
    if (outcome.allReadsOk) {
        m_state.HandledChangeCounter = m_state.ChangeCounter;
        m_interrupted = false;
    }
}

} // namespace tarnwick
