#pragma once

#include "AccessibilityBus.h"
#include "ExpectedRows.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::testing {

// Holds every "Switched server NAME to camera ENTRY" line of the panel's
// message log against the switches the simulator carried out.
//
// The simulator logs each switch it carries out, before it confirms it to the
// client that asked for it: `vidmux-sim: ServerNNN CurCamID = "ID",
// SomethingChanged = N`, or `... (unchanged)` when the server showed that
// camera already. A line of the panel matches such a record of a server named
// NAME (any of them when several share the name) and a camera that server's
// row lists as ENTRY, logged after the panel could have asked for the switch,
// and not used by an earlier line. Records of the simulator's earlier runs
// count too: it logs to the same file after a restart.
class SwitchLedger {
public:
    explicit SwitchLedger(Installation installation);

    // Takes one reading of the panel's log. `simBefore` is the number of lines
    // in the simulator's log before the reading began, `simLog` the log read
    // after it ended; `started` and `ended` are when it began and ended. Gives
    // a description of each new switch line that matches no record.
    QStringList take(const ShownLog& log, qsizetype simBefore, const QStringList& simLog,
                     const QDateTime& started, const QDateTime& ended);

    // The audit trail's confirmed switches (server ID and camera ID, in the
    // trail's order) against the same records: each must be a switch the
    // simulator carried out, a record apiece. Gives a description of each
    // that is not.
    QStringList checkTrail(const QList<QPair<QString, QString>>& confirmed,
                           const QStringList& simLog) const;

    int matched() const { return m_matched; }
    // New lines with the panel's switch wording that the operator's typing in
    // the log may have made (a time not written since the previous reading,
    // a server or camera the installation does not have).
    int setAside() const { return m_setAside; }

private:
    struct Record {
        qsizetype line; // in the simulator's log
        int server;     // into Installation::servers
        QString camera; // its ID
        bool used = false;
    };

    void readRecords(const QStringList& simLog);
    // The camera IDs of every reading of `switched` ("NAME to camera ENTRY"),
    // by server; empty when it names no server with such an entry.
    QHash<int, QStringList> candidates(const QString& switched) const;
    QString unmatched(const QString& line, const QHash<int, QStringList>& wanted,
                      const QStringList& simLog) const;

    Installation m_installation;
    QList<Record> m_records;
    qsizetype m_readLines = 0; // lines of the simulator's log read into m_records
    // Records before this line of the simulator's log were made before the
    // switch of any line not yet seen was asked for.
    qsizetype m_floor = 0;
    // The window last read and how often each line was seen there. The
    // operator can edit and delete lines but not copy one: a line seen more
    // often than before is new.
    qint64 m_pid = 0;
    QString m_window;
    QHash<QString, int> m_seen;
    QDateTime m_previousStart; // when the previous reading began
    int m_matched = 0;
    int m_setAside = 0;
};

} // namespace tarnwick::testing
