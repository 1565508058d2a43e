#include "panel/layout/ClassicLook.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Wine's fonts: the bitmap MS Sans Serif look-alike and its scalable
// successor as a dialog font, Tahoma. fontconfig does not know their folder,
// so they are registered with the application directly.
constexpr const char* kMsSansSerifPath = "/usr/share/wine/fonts/ms_sans_serif.ttf";
constexpr const char* kTahomaPath = "/usr/share/wine/fonts/tahoma.ttf";
// The dialog font's size: 11 px at 96 dpi. The bitmap look-alike draws its
// 13 px strike for it, as it does for 8 pt.
constexpr qreal kDialogPointSize = 8.25;
constexpr qreal kDesignDpi = 96.0;
// Disabled text: a mid grey that stays readable on every ground the window
// uses (4.5:1 on white, 2.8:1 on the scroll-bar grey), where Qt's own light
// grey all but vanishes on the grey name boxes.
constexpr QRgb kDisabledText = 0x767676;

// The family a font file brings, registered once; empty when the file is
// missing or unreadable.
QString registeredFamily(const char* path) {
    const QString file = QString::fromLatin1(path);
    if (!QFile::exists(file))
        return {};
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

const QString& msSansSerifFamily() {
    static const QString family = registeredFamily(kMsSansSerifPath);
    return family;
}

const QString& tahomaFamily() {
    static const QString family = registeredFamily(kTahomaPath);
    return family;
}

bool installed(const QString& family) {
    return !family.isEmpty() && QFontDatabase::families().contains(family);
}

// The first of the families that is installed, else the default sans serif.
QFont fontOf(const QStringList& candidates) {
    QFont font;
    const auto found = std::find_if(candidates.begin(), candidates.end(), installed);
    if (found == candidates.end()) {
        font.setStyleHint(QFont::SansSerif);
        font.setFamilies({QStringLiteral("Sans Serif")});
    } else {
        font.setFamilies({*found});
    }
    font.setPointSizeF(kDialogPointSize);
    font.setWeight(QFont::Normal);
    return font;
}

bool isOne(qreal scale) {
    return qFuzzyCompare(scale, qreal(1));
}

void applyDialogFont() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QFont font = dialogFont(displayScale(QGuiApplication::screens()),
                                  primary ? primary->logicalDotsPerInch() : kDesignDpi);
    if (QApplication::font() != font)
        QApplication::setFont(font);
}

void followScreen(QScreen* screen) {
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, qApp, applyDialogFont);
}

} // namespace

qreal displayScale(const QList<QScreen*>& screens) {
    qreal scale = 0;
    for (const QScreen* screen : screens)
        scale =
            std::max(scale, screen->devicePixelRatio() * screen->logicalDotsPerInch() / kDesignDpi);
    return scale > 0 ? scale : qreal(1);
}

QFont dialogFont(qreal scale, qreal logicalDpi) {
    if (isOne(scale))
        return fontOf({msSansSerifFamily(), QStringLiteral("Liberation Sans")});
    QFont font = fontOf({tahomaFamily(), QStringLiteral("Liberation Sans")});
    // Where the dpi, not a device pixel ratio, does the scaling, Qt draws a
    // point size at the nearest whole pixel size: 8.25 pt at 144 dpi would be
    // 17 px where the layout grew by 16.5. The size is taken down to the
    // whole pixel below instead (8 pt there), so that no caption grows more
    // than its label. At 96 dpi it stays 8.25 pt (11 px).
    if (logicalDpi > 0) {
        const qreal pixels = std::floor(kDialogPointSize * logicalDpi / 72 + 1e-6);
        font.setPointSizeF(pixels * 72 / logicalDpi);
    }
    // Advances as designed, scaled: hinting them to whole pixels widens a
    // caption by a few pixels, enough to wrap the widest onto a line its
    // label has no room for. Stems stay crisp vertically.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

void applyClassicLook(QApplication& app) {
    // The raised and sunken panels of the classic form; Fusion would draw the
    // frame captions outside the frames.
    QApplication::setStyle(QStringLiteral("Windows"));
    applyDialogFont();
    for (QScreen* screen : QGuiApplication::screens())
        followScreen(screen);
    QObject::connect(&app, &QGuiApplication::screenAdded, &app, [](QScreen* screen) {
        followScreen(screen);
        applyDialogFont();
    });
    // Queued: the screen is still listed while its removal is announced.
    QObject::connect(
        &app, &QGuiApplication::screenRemoved, &app, [] { applyDialogFont(); },
        Qt::QueuedConnection);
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
