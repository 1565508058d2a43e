#pragma once

#include "audit/AuditRecord.h"

namespace tarnwick::audit {

// The records of the panel's audit trail, one function per kind of event, so
// that every field name is given here and nowhere else. `deviceServer` is
// CONTEXT/SERVER. What each record holds is documented in the integrator
// guide.

// The panel started: the device server and how it is reached.
AuditRecord started(const QString& deviceServer, const QString& route);
// A load of the window ended with everything read.
AuditRecord loaded(const QString& deviceServer, qint64 cameras, qint64 servers);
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
// (empty: no camera).
AuditRecord switchFailed(const SwitchFacts& asked, const QString& shownId,
                         const QString& shownName);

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
