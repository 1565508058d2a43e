#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace tarnwick::audit {

// How much a record matters, as syslog and the journal count it.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// One event of the audit trail: what happened (`event`, such as
// "switch-confirmed"), a readable sentence, and its facts as named fields in
// the order they are written. Field names are lower case with underscores
// ("camera_id"); the journal takes them upper case with the TARNWICK_ prefix.
struct AuditRecord {
    QString event;
    Priority priority = Priority::Info;
    QString message;
    QList<QPair<QString, QString>> fields;
    QList<QPair<QString, qint64>> numbers;

    AuditRecord& add(const QString& name, const QString& value) {
        fields.append({name, value});
        return *this;
    }
    AuditRecord& add(const QString& name, qint64 value) {
        numbers.append({name, value});
        return *this;
    }
};

// Who and where: the facts every record carries besides its own.
struct SessionFacts {
    QString user;
    QString host;
    QString display; // the X11 or Wayland display the panel runs on; empty when none
    qint64 pid = 0;
    QString version; // the panel's version

    // This process's facts, read once.
    static SessionFacts ofThisProcess(const QString& version);
};

// The format version of every record; a reader checks it before it trusts
// the field names.
inline constexpr int kRecordFormat = 1;

// The time of a record as written: UTC with milliseconds
// ("2026-12-17T09:39:15.123Z"), and the local offset from UTC at that
// moment ("+01:00").
QString utcTimeText(const QDateTime& at);
QString utcOffsetText(const QDateTime& at);

// A record as one line of JSON (no line break inside, none at the end), with
// the time in UTC and the local offset at that moment.
QByteArray jsonLine(const AuditRecord& record, const SessionFacts& session, const QDateTime& at);

} // namespace tarnwick::audit
