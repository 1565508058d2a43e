#pragma once

class QComboBox;

namespace tarnwick::testing {

// Chooses entry `index` of a combo box as the operator does: gives it the
// focus, opens its list, moves to the entry and takes it with Return. A
// switch that the choice starts runs from the event loop, inside this call.
void chooseEntry(QComboBox* combo, int index);

} // namespace tarnwick::testing
