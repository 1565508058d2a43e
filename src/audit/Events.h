#pragma once

#include "audit/AuditRecord.h"

#include <QList>

namespace tarnwick::audit {

// The records of the panel's audit trail, one function per kind of event, so
// that every field name is given here and nowhere else. `deviceServer` is
// CONTEXT/SERVER. What each record holds is documented in the integrator
// guide.

// The panel started: the device server and how it is reached.
AuditRecord started(const QString& deviceServer, const QString& route);
// What a row showed of its video server, for the load's record.
struct RowShown {
    QString row; // "p1".."p6", "d1".."d5"
    QString serverId;
    QString serverName;
    QString cameraId; // empty: no entry
    QString cameraName;
};
// A load of the window ended with everything read; `rows` are the rows
// that show a server, with the camera each shows.
AuditRecord loaded(const QString& deviceServer, qint64 cameras, qint64 servers,
                   const QList<RowShown>& rows);
// The operator asked for a Refresh.
AuditRecord refreshed(const QString& deviceServer);

// What a switch was about, as the window showed it.
struct SwitchFacts {
    QString deviceServer;
    QString serverId;
    QString serverName;
    QString cameraId;
    QString cameraName;
};
// The multiplexer confirmed a switch; `logLine` is the message log's text.
AuditRecord switchConfirmed(const SwitchFacts& facts, const QString& logLine);
// A switch failed; the row then showed camera `shownId`, `shownName`
// (empty: no camera). `failure` names why ("not-confirmed", "refused",
// "no-answer"), `errorText` is the access component's text of it (empty
// when none).
AuditRecord switchFailed(const SwitchFacts& asked, const QString& shownId, const QString& shownName,
                         const QString& failure, const QString& errorText);
// A row's shown camera changed, followed from a switch made elsewhere:
// `before` and `after` name the cameras (IDs and names empty: no entry).
AuditRecord rowChanged(const QString& deviceServer, const RowShown& before, const RowShown& after);

// A box that ends the panel: "contact-failed" (the fatal Error box) or
// "configuration-failed". `errorText` is the access component's text of the
// failure, whose first word is TANGO's reason.
AuditRecord boxShown(const QString& event, const QString& deviceServer, const QString& boxText,
                     const QString& errorText);
// The panel ended with this exit status.
AuditRecord ended(int exitStatus);

// TANGO's reason at the head of an error text ("API_DeviceTimedOut: ..."),
// or empty.
QString reasonOf(const QString& errorText);

} // namespace tarnwick::audit
