/*
 * Flattens a record, its session and its time into KEY=value entries and passes them to the system
 * journal in one call. The result separates a journal that is absent from one that refused the
 * record, and AuditTrail::write() acts on that difference.
 */
#include "audit/Journal.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <vector>

namespace tarnwick::audit {

QByteArray journalFieldName(const QString& name) {
    return "TARNWICK_" + name.toUpper().toLatin1();
}

JournalResult sendToJournal(const AuditRecord& record, const SessionFacts& session,
                            const QDateTime& at) {
    std::vector<QByteArray> lines;
    const auto add = [&lines](const QByteArray& key, const QString& value) {
        lines.push_back(key + '=' + value.toUtf8());
    };
    add("MESSAGE", record.message);
    add("PRIORITY", QString::number(int(record.priority)));
    add("SYSLOG_IDENTIFIER", QStringLiteral("tarnwick"));
    add("TARNWICK_EVENT", record.event);
    add("TARNWICK_FORMAT", QString::number(kRecordFormat));
    add("TARNWICK_TIME", utcTimeText(at));
    add("TARNWICK_UTC_OFFSET", utcOffsetText(at));
    add("TARNWICK_USER", session.user);
    add("TARNWICK_HOST", session.host);
    add("TARNWICK_DISPLAY", session.display);
    add("TARNWICK_VERSION", session.version);
    // A record field named "user" or "time" would get a name already used above, so new fields
    // should avoid those.
    for (const auto& [name, value] : record.fields)
        add(journalFieldName(name), value);
    for (const auto& [name, value] : record.numbers)
        add(journalFieldName(name), QString::number(value));

    // The parts only point into `lines`, which must stay unchanged until the send returns. Lengths
    // are passed along, so a value may contain line ends, as box_text does.
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (QByteArray& line : lines)
        parts.push_back({line.data(), std::size_t(line.size())});
    const int result = sd_journal_sendv(parts.data(), int(parts.size()));
    JournalResult outcome;
    // Other failures arrive as a negated errno and become text; success leaves both members unset.
    if (result == -ENOENT || result == -ECONNREFUSED || result == -ENOTDIR)
        outcome.absent = true;
    else if (result < 0)
        outcome.problem = QString::fromLocal8Bit(std::strerror(-result));
    return outcome;
}

} // namespace tarnwick::audit
