#pragma once

#include <QFont>
#include <QList>

class QApplication;
class QScreen;

namespace tarnwick {

// How many device pixels one pixel of the 96-dpi layout takes on a screen:
// its device pixel ratio times its logical dpi over 96. 1 on a plain 96-dpi
// display; 1.5 at 150 %, whether the scale comes from QT_SCALE_FACTOR, from
// Xft.dpi or from the compositor (the device pixel ratio) or from a font dpi
// with Qt's scaling off (the logical dpi). The largest over `screens`; 1
// without any.
qreal displayScale(const QList<QScreen*>& screens);

// The dialog font, 8.25 pt, for a display of that scale whose logical dpi
// is `logicalDpi`. Where the scale is 1 it is the MS Sans Serif look-alike
// of the classic form (a bitmap font with a 13 px strike, which fits exactly
// only there); at any other scale a scalable font (Tahoma, else Liberation
// Sans, else the default sans serif), so that every text is drawn at the
// scaled size with its normal spacing instead of the 1x strike spread over
// scaled advances. Its size is held to whole pixels at the logical dpi.
QFont dialogFont(qreal scale, qreal logicalDpi = 96);

// The classic form look: the "Windows" style, the dialog font for the
// screens in use, and disabled text in a grey that stays readable on the
// window's grounds. The font follows later changes of the screens (one
// added, a dpi changed). Call once, after the application object exists and
// before any window.
void applyClassicLook(QApplication& app);

} // namespace tarnwick
