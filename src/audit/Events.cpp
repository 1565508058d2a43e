/*
 * Turns what happened in the panel into finished audit records: each builder sets event name,
 * priority and readable message through one helper, then adds the same facts again as named
 * fields, so a reader need not parse the message. Nothing here writes or takes the time; that
 * happens when a record is handed to AuditTrail::record, which stamps it as it is queued. Switch
 * records share one helper for their common fields, and records made from an error text also carry
 * the reason cut from its head. The builders keep no state between calls, so their order is up to
 * the caller.
 */
#include "audit/Events.h"

#include <QRegularExpression>
#include <QStringList>

namespace tarnwick::audit {

namespace {

AuditRecord make(const char* event, Priority priority, const QString& message) {
    AuditRecord r;
    r.event = QString::fromLatin1(event);
    r.priority = priority;
    r.message = message;
    return r;
}

// Adds to the caller's record in place and hands back the same chain, so switchFailed can go on
// adding its own fields after these five.
AuditRecord& addSwitch(AuditRecord& r, const SwitchFacts& facts) {
    return r.add(QStringLiteral("device_server"), facts.deviceServer)
        .add(QStringLiteral("server_id"), facts.serverId)
        .add(QStringLiteral("server_name"), facts.serverName)
        .add(QStringLiteral("camera_id"), facts.cameraId)
        .add(QStringLiteral("camera_name"), facts.cameraName);
}

} // namespace

AuditRecord started(const QString& deviceServer, const QString& route) {
    // An empty route leaves out the comma too, so the message ends after the device server; the
    // route field is added either way.
    AuditRecord r = make("start", Priority::Info,
                         QStringLiteral("Tarnwick started for /") + deviceServer +
                             (route.isEmpty() ? QString() : QStringLiteral(", ") + route));
    return r.add(QStringLiteral("device_server"), deviceServer).add(QStringLiteral("route"), route);
}

AuditRecord loaded(const QString& deviceServer, qint64 cameras, qint64 servers,
                   const QList<RowShown>& rows) {
    AuditRecord r = make("load", Priority::Info,
                         QStringLiteral("Loaded /%1: %2 cameras, %3 video servers")
                             .arg(deviceServer)
                             .arg(cameras)
                             .arg(servers));
    r.add(QStringLiteral("device_server"), deviceServer)
        .add(QStringLiteral("cameras"), cameras)
        .add(QStringLiteral("servers"), servers);
    QStringList names;
    // Each row's name becomes the prefix of its four fields: a row "p1" gives p1_server_id to
    // p1_camera_name. Two rows of the same name would give the same field names twice. The names
    // are also gathered in order, so rows p1 and d2 end in a field rows of "p1 d2", which tells a
    // reader which prefixes to look for.
    for (const RowShown& shown : rows) {
        names.append(shown.row);
        r.add(shown.row + QStringLiteral("_server_id"), shown.serverId)
            .add(shown.row + QStringLiteral("_server_name"), shown.serverName)
            .add(shown.row + QStringLiteral("_camera_id"), shown.cameraId)
            .add(shown.row + QStringLiteral("_camera_name"), shown.cameraName);
    }
    return r.add(QStringLiteral("rows"), names.join(QLatin1Char(' ')));
}

AuditRecord rowChanged(const QString& deviceServer, const RowShown& before, const RowShown& after) {
    // The ID decides whether there is a camera, not the name: an entry with an ID and an empty
    // name is not called "no camera".
    const auto named = [](const RowShown& shown) {
        return shown.cameraId.isEmpty() ? QStringLiteral("no camera") : shown.cameraName;
    };
    AuditRecord r = make("row-changed", Priority::Notice,
                         QStringLiteral("Server ") + after.serverName +
                             QStringLiteral(" changed elsewhere from ") + named(before) +
                             QStringLiteral(" to ") + named(after));
    // Row and server are taken from `after` alone, so both arguments must describe the same row;
    // `before` gives only its camera.
    return r.add(QStringLiteral("device_server"), deviceServer)
        .add(QStringLiteral("row"), after.row)
        .add(QStringLiteral("server_id"), after.serverId)
        .add(QStringLiteral("server_name"), after.serverName)
        .add(QStringLiteral("before_camera_id"), before.cameraId)
        .add(QStringLiteral("before_camera_name"), before.cameraName)
        .add(QStringLiteral("camera_id"), after.cameraId)
        .add(QStringLiteral("camera_name"), after.cameraName);
}

AuditRecord refreshed(const QString& deviceServer) {
    AuditRecord r = make("refresh", Priority::Info, QStringLiteral("Refresh of /") + deviceServer);
    return r.add(QStringLiteral("device_server"), deviceServer);
}

AuditRecord switchConfirmed(const SwitchFacts& facts, const QString& logLine) {
    AuditRecord r = make("switch-confirmed", Priority::Notice, logLine);
    return addSwitch(r, facts);
}

// The plain camera fields hold the camera asked for, the shown_ fields the one the row fell back
// to. With an empty shownId the message ends in "the row shows no camera", whatever shownName
// holds.
AuditRecord switchFailed(const SwitchFacts& asked, const QString& shownId, const QString& shownName,
                         const QString& failure, const QString& errorText) {
    AuditRecord r = make("switch-failed", Priority::Warning,
                         QStringLiteral("Switching failed: server ") + asked.serverName +
                             QStringLiteral(" to camera ") + asked.cameraName +
                             QStringLiteral(" (") + failure + QStringLiteral("); the row shows ") +
                             (shownId.isEmpty() ? QStringLiteral("no camera") : shownName));
    return addSwitch(r, asked)
        .add(QStringLiteral("shown_camera_id"), shownId)
        .add(QStringLiteral("shown_camera_name"), shownName)
        .add(QStringLiteral("failure"), failure)
        .add(QStringLiteral("error"), errorText)
        .add(QStringLiteral("reason"), reasonOf(errorText));
}

AuditRecord boxShown(const QString& event, const QString& deviceServer, const QString& boxText,
                     const QString& errorText) {
    // The readable message on one line; the box's own text, line ends and
    // all, is a field of its own.
    AuditRecord r = make("", Priority::Error,
                         QString(boxText).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    // make() takes a plain character string, while the event comes in as a QString, so it is set
    // here over the empty one.
    r.event = event;
    return r.add(QStringLiteral("device_server"), deviceServer)
        .add(QStringLiteral("box_text"), boxText)
        .add(QStringLiteral("error"), errorText)
        .add(QStringLiteral("reason"), reasonOf(errorText));
}

AuditRecord ended(int exitStatus) {
    // Any status but 0 counts as an error, negative ones included.
    AuditRecord r = make("end", exitStatus == 0 ? Priority::Info : Priority::Error,
                         QStringLiteral("Tarnwick ended with exit status %1").arg(exitStatus));
    return r.add(QStringLiteral("exit_status"), qint64(exitStatus));
}

QString reasonOf(const QString& errorText) {
    // The word must start the text and be followed directly by a colon: "API_DeviceTimedOut: no
    // reply" gives "API_DeviceTimedOut", while "cannot connect: no reply" gives an empty string,
    // as the space ends the match before the colon. Being static, the pattern is built once, on
    // the first call.
    static const QRegularExpression reason(QStringLiteral("^([A-Za-z][A-Za-z0-9_]*):"));
    const QRegularExpressionMatch m = reason.match(errorText);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace tarnwick::audit
