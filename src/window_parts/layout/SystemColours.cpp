#include "window_parts/layout/SystemColours.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace tarnwick {

QPalette::ColorRole systemColourRole(SystemColour colour) {
    switch (colour) {
    case SystemColour::ScrollBar:
        // The classic scroll-bar track is the button face dithered with the
        // light shade; Midlight is the palette's shade between Button and Light,
        // so it is what the track looks like. It also keeps the scroll-bar
        // colour apart from the button face, as the window's name boxes need.
        return QPalette::Midlight;
    case SystemColour::Menu:
        // The ground of menus and dialogs: the palette's window colour.
        return QPalette::Window;
    case SystemColour::WindowBackground:
        // The ground of edit fields and lists.
        return QPalette::Base;
    case SystemColour::ButtonFace:
        return QPalette::Button;
    }
    return QPalette::Window;
}

QColor systemColour(SystemColour colour) {
    return QApplication::palette().color(QPalette::Active, systemColourRole(colour));
}

QPalette::ColorRole backgroundRoleOf(const QWidget* control) {
    // Fields draw their ground in Base: text boxes, combo boxes, lists and the
    // multi-line log (a scroll area). Every other control shows Window.
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control) ||
        qobject_cast<const QAbstractScrollArea*>(control)) {
        return QPalette::Base;
    }
    return QPalette::Window;
}

void setBackgroundColour(QWidget* control, SystemColour colour) {
    if (control == nullptr) {
        return;
    }
    const QPalette::ColorRole role = backgroundRoleOf(control);
    QPalette palette = control->palette();
    // All colour groups: a disabled field keeps its colour, as the classic
    // controls do.
    palette.setColor(role, systemColour(colour));
    if (qobject_cast<const QComboBox*>(control)) {
        // The classic style fills the field of a drop-down list with the
        // button colour (its drop-down list uses Base), so both take the colour.
        palette.setColor(QPalette::Button, systemColour(colour));
    }
    control->setPalette(palette);
    if (role == QPalette::Window) {
        control->setAutoFillBackground(true);
    }
}

} // namespace tarnwick
