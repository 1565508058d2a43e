#pragma once

#include "audit/AuditRecord.h"

namespace tarnwick::audit {

struct JournalResult {
    bool absent = false; // no journal runs here
    QString problem;     // why a running journal did not take the record
};

// Sends a record to the system journal under the identifier "tarnwick":
// MESSAGE and PRIORITY, TARNWICK_EVENT, TARNWICK_FORMAT, who and where
// (TARNWICK_USER, TARNWICK_HOST, TARNWICK_DISPLAY, TARNWICK_VERSION; the
// journal adds its own _PID, _UID and _HOSTNAME), the time as the record
// has it (TARNWICK_TIME, TARNWICK_UTC_OFFSET), and each field of the record
// as TARNWICK_<NAME>.
JournalResult sendToJournal(const AuditRecord& record, const SessionFacts& session,
                            const QDateTime& at);

// The journal's name of a record's field: "camera_id" gives
// "TARNWICK_CAMERA_ID".
QByteArray journalFieldName(const QString& name);

} // namespace tarnwick::audit
