#pragma once

class QApplication;

namespace tarnwick {

// The classic form look: the "Windows" style and the MS Sans Serif look-alike
// at 8 pt when installed, else Liberation Sans, else the default sans serif.
// Call once, after the application object exists and before any window.
void applyClassicLook(QApplication& app);

} // namespace tarnwick
