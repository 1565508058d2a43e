/*
 * Works out which Qt platform to prefer from the environment and the arguments, and separately
 * turns a platform name and its display into a lock name. The first part acts through
 * QT_QPA_PLATFORM, which Qt reads when the application object is created. The second part keeps no
 * state: displaySessionName reduces different spellings of one display to one name, and
 * instanceLockName makes that name fit for a file.
 */
#include "platform/DisplayPlatform.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QtGlobal>

#include <cstring>

namespace tarnwick::platform {

std::optional<QByteArray> preferredPlatform(const DisplaySession& session) {
    if (!session.qpaPlatform.isEmpty() || session.platformArgument)
        return std::nullopt;
    const bool wayland = session.sessionType == "wayland" || !session.waylandDisplay.isEmpty();
    // With no DISPLAY there is no X server to put first, and outside Wayland Qt's own choice needs
    // no help.
    if (!wayland || session.x11Display.isEmpty())
        return std::nullopt;
    return QByteArray("xcb;wayland");
}

DisplaySession currentDisplaySession(int argc, char** argv) {
    DisplaySession session;
    session.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    session.sessionType = qgetenv("XDG_SESSION_TYPE");
    session.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    session.x11Display = qgetenv("DISPLAY");
    // Qt takes "--platform" as "-platform".
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            session.platformArgument = true;
    }
    return session;
}

void choosePlatform(int argc, char** argv) {
    if (const auto platform = preferredPlatform(currentDisplaySession(argc, argv)))
        qputenv("QT_QPA_PLATFORM", *platform);
}

namespace {

// "[host]:display[.screen]" without the screen, with the local host spelled
// as nothing.
QString x11Server(const QByteArray& display) {
    const QString text = QString::fromLocal8Bit(display);
    // The last colon counts because a host may hold colons itself: "::1:10.0" gives host "::1" and
    // number "10.0", which ends as "::1:10".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return text;
    QString host = text.left(colon);
    QString number = text.mid(colon + 1);
    const qsizetype dot = number.indexOf(QLatin1Char('.'));
    if (dot > 0)
        number.truncate(dot);
    bool numeric = false;
    number.toUInt(&numeric);
    // A display whose last part is no number is returned exactly as given, its case included.
    if (!numeric)
        return text;
    if (host == QLatin1String("unix"))
        host.clear();
    return host.toLower() + QLatin1Char(':') + number;
}

} // namespace

DisplaySessionName displaySessionName(const QString& platformName, const QByteArray& x11Display,
                                      const QByteArray& waylandDisplay) {
    if (platformName == QLatin1String("xcb"))
        return {QStringLiteral("x11"), x11Server(x11Display)};
    if (platformName.startsWith(QLatin1String("wayland")))
        return {QStringLiteral("wayland"), waylandDisplay.isEmpty()
                                               ? QStringLiteral("wayland-0")
                                               : QString::fromLocal8Bit(waylandDisplay)};
    return {platformName, platformName};
}

QString instanceLockName(const QString& program, const DisplaySessionName& session) {
    // The length is judged after encoding, since each escaped byte grows to three characters. The
    // hash is 64 hex digits, so the name stays bounded. ":" and "@" stay readable: ":0" on x11
    // ends the name with "-x11-:0".
    QString display = QString::fromLatin1(QUrl::toPercentEncoding(session.name, ":@"));
    // Well inside a file name's 255 bytes.
    if (display.size() > 160)
        display = QString::fromLatin1(
            QCryptographicHash::hash(session.name.toUtf8(), QCryptographicHash::Sha256).toHex());
    return program + QLatin1Char('-') + QString::fromLatin1(QUrl::toPercentEncoding(session.kind)) +
           QLatin1Char('-') + display;
}

} // namespace tarnwick::platform
