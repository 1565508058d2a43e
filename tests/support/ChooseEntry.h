#pragma once

class QComboBox;

namespace tarnwick::testing {

// Chooses entry `index` of a combo box as the operator does: gives it the
// focus, opens its list, moves to the entry and takes it with Return. A
// switch that the choice starts has ended when this returns.
void chooseEntry(QComboBox* combo, int index);

// What a combo box does when the operator takes entry `index` by any means:
// shows it, then reports it activated (also when it was shown already). A
// switch that the choice starts runs later, from the event loop.
void pickEntry(QComboBox* combo, int index);

} // namespace tarnwick::testing
