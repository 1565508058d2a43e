#pragma once

#include <cstdint>

namespace tarnwick {

class CurrentSelectionRefresh;
class Rask;
struct PanelState;

// The change monitor: a lasting link, on its own access-component instance,
// on the multiplexer's change counter, and a refresh whenever the link
// delivers a value not yet acted on; one refresh at a time, and a value
// delivered during one is acted on when it ends. The link's identifier and the counters
// live in the panel state, so that the next load of the window can close the
// link of the load before it.
class ChangeMonitor {
public:
    ChangeMonitor(Rask& rask, PanelState& state, CurrentSelectionRefresh& refresh);

    // Attaches the link (and ends the load's "updating" phase).
    void attach();
    // Closes the link that a previous load attached, if one is attached.
    void closePreviousLink();
    // A delivery of the link: `status` 0 with a new counter value, else a
    // failed poll.
    void onLinkEvent(std::int32_t linkId, std::int32_t status);

private:
    // Asks for a refresh when the counter holds a value not yet acted on,
    // unless one is under way.
    void refreshIfChanged();

    Rask& m_rask;
    PanelState& m_state;
    CurrentSelectionRefresh& m_refresh;
    // A poll failed since the last refresh this monitor started.
    bool m_interrupted = false;
    std::uint64_t m_interruptions = 0; // failed polls, ever
    bool m_refreshing = false;
};

} // namespace tarnwick
