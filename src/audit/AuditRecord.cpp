/*
 * Gathers the facts about the running process and turns an audit record, together with them and a
 * time, into one line of JSON. Both time texts come from the same QDateTime, so they describe the
 * same moment.
 */
#include "audit/AuditRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::audit {

SessionFacts SessionFacts::ofThisProcess(const QString& version) {
    SessionFacts facts;
    // The account the process runs as, not a name the environment claims.
    if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name)
        facts.user = QString::fromLocal8Bit(account->pw_name);
    else
        facts.user = QString::number(::geteuid());
    facts.host = QSysInfo::machineHostName();
    facts.display = qEnvironmentVariable("WAYLAND_DISPLAY");
    // DISPLAY wins when both variables are set; the Wayland name stays only if DISPLAY is unset or
    // empty.
    if (const QString x11 = qEnvironmentVariable("DISPLAY"); !x11.isEmpty())
        facts.display = x11;
    facts.pid = ::getpid();
    facts.version = version;
    return facts;
}

QString utcTimeText(const QDateTime& at) {
    return at.toUTC().toString(Qt::ISODateWithMs);
}

QString utcOffsetText(const QDateTime& at) {
    const int seconds = at.toLocalTime().offsetFromUtc();
    // The sign is kept apart and the division done on the magnitude, or offsets under an hour
    // would lose it: -1800 s gives 30 minutes and "-00:30", -12600 s gives "-03:30".
    const int minutes = (seconds < 0 ? -seconds : seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray jsonLine(const AuditRecord& record, const SessionFacts& session, const QDateTime& at) {
    QJsonObject object;
    object.insert(QStringLiteral("format"), kRecordFormat);
    object.insert(QStringLiteral("time"), utcTimeText(at));
    object.insert(QStringLiteral("utc_offset"), utcOffsetText(at));
    object.insert(QStringLiteral("event"), record.event);
    object.insert(QStringLiteral("message"), record.message);
    object.insert(QStringLiteral("user"), session.user);
    object.insert(QStringLiteral("host"), session.host);
    object.insert(QStringLiteral("display"), session.display);
    object.insert(QStringLiteral("pid"), session.pid);
    object.insert(QStringLiteral("version"), session.version);
    // insert() replaces a value of the same name, so a record's own names must differ from those
    // above and from each other. The priority is not written here.
    for (const auto& [name, value] : record.fields)
        object.insert(name, value);
    for (const auto& [name, value] : record.numbers)
        object.insert(name, value);
    // Compact JSON escapes every control character: a record is one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace tarnwick::audit
