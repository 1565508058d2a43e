#pragma once

#include <QColor>

class QWidget;

namespace tarnwick {

// The four system colours the window names, by their index.
enum class SystemColour {
    ScrollBar = 0,
    Menu = 4,
    WindowBackground = 5,
    ButtonFace = 15,
};

// The platform palette's nearest equivalent of a system colour.
QColor systemColour(SystemColour colour);

// Sets a control's background to a system colour (the field of a text box,
// combo box or list box; the face of other controls).
void setBackgroundColour(QWidget* control, SystemColour colour);

} // namespace tarnwick
