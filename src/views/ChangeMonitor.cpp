// The change monitor: a lasting link on the multiplexer's change counter,
// and a refresh whenever it delivers a value not yet acted on.
#include "panel/Form1.h"

#include "access/Catalogue.h"

namespace tarnwick {

void Form1::attachChangeMonitor() {
    namespace cat = catalogue;
    m_state.MonitorAttached = 1;
    Rask& rask = *m_rask2;
    addressMultiplexer(rask);
    rask.DeviceProperty(cat::kSomethingChanged);
    rask.AccessMode(cat::kModePoll);
    rask.AccessInterval(cat::kInterval);
    rask.Protocol(cat::kProtocol);
    m_state.MonitorLinkId = rask.AttachLink(m_state.ChangeCounter);
    m_state.Updating = 0;
}

void Form1::closePreviousMonitorLink() {
    if (m_state.MonitorAttached == 1)
        m_rask2->CloseLink(m_state.MonitorLinkId);
    m_state.MonitorAttached = 0;
}

void Form1::RASK2_LinkEvent(std::int32_t linkId, std::int32_t status) {
    if (linkId != m_state.MonitorLinkId)
        return;
    if (status != 0) {
        // The device server did not answer the poll. It may come back
        // restarted, its counter started over, and deliver the very value
        // handled last while its routing differs: act on the next value
        // whatever it is.
        m_monitorInterrupted = true;
        return;
    }
    if (m_state.ChangeCounter == m_state.HandledChangeCounter && !m_monitorInterrupted)
        return;
    const RefreshOutcome outcome = RefreshCurrentSelections();
    // A refresh that could not read every server has not brought the window
    // in line: leave the change unhandled so the next delivery tries again.
    if (outcome.allReadsOk) {
        m_state.HandledChangeCounter = m_state.ChangeCounter;
        m_monitorInterrupted = false;
    }
}

} // namespace tarnwick
