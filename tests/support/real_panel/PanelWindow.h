#pragma once

// The panel's main window as the X server shows it, for the tests that drive
// the real executable: its title and class, its client size, and where its
// buttons are (client coordinates of the controls as created, at 96 dpi).

#include <QPoint>
#include <QSize>
#include <QString>

namespace tarnwick::testing {

inline const QString kCaption = QStringLiteral("Tarnwick (v1.0 - September 7, 2006)");
inline const QString kClass = QStringLiteral("Tarnwick");
inline const QSize kClientSize(846, 659);

// The buttons' centres.
inline const QPoint kRefreshButton(808, 548);
inline const QPoint kCloseButton(808, 636);

} // namespace tarnwick::testing
