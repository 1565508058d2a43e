#include "panel/layout/ClassicLook.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStringList>

namespace tarnwick {

namespace {

// The bitmap MS Sans Serif look-alike that Wine ships; fontconfig does not
// know its folder, so it is registered with the application directly.
constexpr const char* kMsSansSerifPath = "/usr/share/wine/fonts/ms_sans_serif.ttf";
// The dialog font's size: 11 px at 96 dpi. The bitmap look-alike draws its
// 13 px strike for it, as it does for 8 pt.
constexpr qreal kDialogPointSize = 8.25;
// Disabled text: a mid grey that stays readable on every ground the window
// uses (4.5:1 on white, 2.8:1 on the scroll-bar grey), where Qt's own light
// grey all but vanishes on the grey name boxes.
constexpr QRgb kDisabledText = 0x767676;

QString msSansSerifFamily() {
    if (!QFile::exists(QString::fromLatin1(kMsSansSerifPath))) {
        return {};
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kMsSansSerifPath));
    if (id < 0) {
        return {};
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

QFont classicDialogFont() {
    QString family = msSansSerifFamily();
    if (family.isEmpty() && QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) {
        family = QStringLiteral("Liberation Sans");
    }
    QFont font;
    if (family.isEmpty()) {
        font.setStyleHint(QFont::SansSerif);
        font.setFamilies({QStringLiteral("Sans Serif")});
    } else {
        font.setFamilies({family});
    }
    font.setPointSizeF(kDialogPointSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

void applyClassicLook(QApplication& app) {
    // The raised and sunken panels of the classic form; Fusion would draw the
    // frame captions outside the frames.
    QApplication::setStyle(QStringLiteral("Windows"));
    app.setFont(classicDialogFont());
    // Set after the style, which brings its own palette. Only the disabled
    // text roles change: the system colours the controls are drawn in stay.
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(kDisabledText));
    }
    QApplication::setPalette(palette);
    // No application display name: Qt would append it to every window title,
    // and the panel's caption must stay exactly as set.
}

} // namespace tarnwick
