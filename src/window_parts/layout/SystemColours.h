#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace tarnwick {

// The four system colours the window names, by their index.
enum class SystemColour {
    ScrollBar = 0,
    Menu = 4,
    WindowBackground = 5,
    ButtonFace = 15,
};

// The palette role that stands for a system colour, and its colour in the
// application's current palette.
QPalette::ColorRole systemColourRole(SystemColour colour);
QColor systemColour(SystemColour colour);

// The role a control's background is drawn in: Base for fields (text boxes,
// combo boxes, lists, the log), Window for every other control.
QPalette::ColorRole backgroundRoleOf(const QWidget* control);

// Sets a control's background to a system colour (the field of a text box,
// combo box or list box; the face of other controls).
void setBackgroundColour(QWidget* control, SystemColour colour);

} // namespace tarnwick
