#include "panel/layout/ClassicLook.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace tarnwick {

namespace {

// The bitmap MS Sans Serif look-alike that Wine ships; fontconfig does not
// know its folder, so it is registered with the application directly.
constexpr const char* kMsSansSerifPath = "/usr/share/wine/fonts/ms_sans_serif.ttf";
constexpr int kDialogPointSize = 8; // 13 px cell at 96 dpi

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
    font.setPointSize(kDialogPointSize);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace

void applyClassicLook(QApplication& app) {
    // The raised and sunken panels of the classic form; Fusion would draw the
    // frame captions outside the frames.
    QApplication::setStyle(QStringLiteral("Windows"));
    app.setFont(classicDialogFont());
    // No application display name: Qt would append it to every window title,
    // and the panel's caption must stay exactly as set.
}

} // namespace tarnwick
