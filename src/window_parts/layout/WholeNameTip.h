#pragma once

class QComboBox;
class QLineEdit;

namespace tarnwick {

// A name that its box cuts ("Control Room Monitor Wall Le…") shows whole in
// a tooltip over the box; a name that fits shows none. The box, its layout
// and what assistive technology reads (the whole text) stay as they are.
// The tooltip shows the text as text, whatever markup a device server sent.
void showCutNamesWhole(QLineEdit* nameBox);
void showCutNamesWhole(QComboBox* cameraBox);

} // namespace tarnwick
