#pragma once

class QComboBox;

namespace tarnwick {

// Makes assistive technology read the window's camera combo boxes by their
// own accessible name ("Output port 3 camera") with the shown entry as their
// value. Qt's own interface for combo boxes names them by the shown entry on
// Linux, so a screen reader could not tell one row's box from another's.
void nameCameraComboForAssistiveTechnology(QComboBox* combo);

} // namespace tarnwick
