#pragma once

class QApplication;

namespace tarnwick {

// The classic form look: the "Windows" style and the MS Sans Serif look-alike
// at 8.25 pt when installed, else Liberation Sans, else the default sans
// serif; disabled text in a grey that stays readable on the window's grounds.
// Call once, after the application object exists and before any window.
void applyClassicLook(QApplication& app);

} // namespace tarnwick
