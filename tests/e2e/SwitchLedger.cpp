/*
 * Checks that the switches the panel logs were really carried out, by pairing its log lines with
 * records in the simulator's log. take() is meant to be called repeatedly: it reads the new
 * records, picks the panel lines not handled before and uses up one record for each; a line left
 * without one is a failure. Between calls it keeps the lines already counted, the unused records
 * and m_floor, the first simulator line that may still match. Positions are line numbers, so the
 * simulator's log has to be passed whole. checkTrail() works apart from this state and compares
 * the audit trail with the complete log.
 */
#include "SwitchLedger.h"

#include "platform/LocaleTime.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace tarnwick::testing {

namespace {

const QString kSwitched = QStringLiteral(": Switched server ");
const QString kToCamera = QStringLiteral(" to camera ");
constexpr qsizetype kLogTail = 40;

// vidmux-sim: Server007 CurCamID = "C03", SomethingChanged = 12
// vidmux-sim: Server007 CurCamID = "C03" (unchanged)
const QRegularExpression& recordPattern() {
    // The first capture is the server number, the second the camera id with its quoting still in
    // place. The pattern is anchored at both ends, so a line cut off inside the id does not match.
    // An "(unchanged)" record counts as a switch too.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(^vidmux-sim: Server(\d+) CurCamID = "((?:[^"\\]|\\.)*)")re"
                       R"re((?:, SomethingChanged = -?\d+| \(unchanged\))$)re"));
    return pattern;
}

// The simulator's quoting undone: \" \\ and \xNN.
QString unquoted(const QString& text) {
    QString out;
    // The text \x41 becomes A and \" becomes a plain quote. A backslash at the very end is kept,
    // and an x without two characters after it stands for itself.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
        } else if (text[++i] == QLatin1Char('x') && i + 2 < text.size()) {
            out += QChar(text.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Whether `stamp` is the time the panel writes before an entry at a whole
// second from `from` to `to` (a second either side for the rounding).
bool stampedBetween(const QString& stamp, const QDateTime& from, const QDateTime& to) {
    const QLocale locale;
    const QDateTime last = to.addSecs(1);
    // The text is compared, not parsed, so each whole second is formatted in turn. From 10:00:05.7
    // to 10:00:07.2 the seconds 04 to 08 are tried.
    for (QDateTime t = from.addMSecs(-from.time().msec()).addSecs(-1); t <= last; t = t.addSecs(1))
        if (platform::generalDateTimeText(t, locale) == stamp)
            return true;
    return false;
}

} // namespace

SwitchLedger::SwitchLedger(Installation installation)
    : m_installation(std::move(installation)), m_previousStart(QDateTime::currentDateTime()) {}

QStringList SwitchLedger::take(const ShownLog& log, qsizetype simBefore, const QStringList& simLog,
                               const QDateTime& started, const QDateTime& ended) {
    readRecords(simLog);
    // Another process or window starts with a log of its own, so its lines are counted from
    // nothing. The simulator's records and the floor stay valid.
    if (log.pid != m_pid || log.window != m_window) {
        m_pid = log.pid;
        m_window = log.window;
        m_seen.clear();
    }
    QStringList failures;
    QHash<QString, int> counts;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\r\u2028\u2029]"));
    for (const QString& line : log.text.split(lineBreak)) {
        const qsizetype at = line.indexOf(kSwitched);
        // Equal lines are told apart by how often they occur. If a line was seen once and now
        // stands there twice, the first is skipped (1 <= 1) and the second is handled (2 > 1).
        if (at < 0 || ++counts[line] <= m_seen.value(line))
            continue;
        m_seen[line] = counts[line];
        const QHash<int, QStringList> wanted = candidates(line.mid(at + kSwitched.size()));
        // A line that fits no server and camera of the installation, or whose time lies outside
        // the span since the previous reading began, is counted as set aside and is not a failure.
        if (wanted.isEmpty() || !stampedBetween(line.left(at), m_previousStart, ended)) {
            ++m_setAside;
            continue;
        }
        // Takes the earliest unused record that fits. As a record serves one line, two equal
        // switches in the panel's log need two records.
        const auto record = std::find_if(m_records.begin(), m_records.end(), [&](const Record& r) {
            return !r.used && r.line >= m_floor && wanted.value(r.server).contains(r.camera);
        });
        if (record == m_records.end()) {
            failures << unmatched(line, wanted, simLog);
            continue;
        }
        record->used = true;
        ++m_matched;
    }
    // Read while the window took input: a switch the panel confirms from now
    // on was asked for after the reading began.
    if (log.enabled)
        m_floor = std::max(m_floor, simBefore);
    m_previousStart = started;
    // Records below the floor can no longer match, since the search above leaves them out.
    m_records.removeIf([&](const Record& r) { return r.line < m_floor; });
    return failures;
}

QStringList SwitchLedger::checkTrail(const QList<QPair<QString, QString>>& confirmed,
                                     const QStringList& simLog) const {
    // The whole log: the records the line check has let go count here too.
    QList<QPair<QString, QString>> carried;
    for (const QString& line : simLog) {
        const QRegularExpressionMatch m = recordPattern().match(line);
        // The simulator counts servers from 1 and the list from 0. Lines that are no record give
        // -1 and are passed over, as are numbers beyond the list.
        const int server = m.hasMatch() ? m.captured(1).toInt() - 1 : -1;
        if (server >= 0 && server < m_installation.servers.size())
            carried.append({m_installation.servers.at(server).id, unquoted(m.captured(2))});
    }
    QStringList failures;
    for (const auto& wanted : confirmed) {
        // Removing the pair makes the check count: a switch confirmed twice but carried out once
        // gives one failure. The order of the switches is not compared.
        if (carried.removeOne(wanted))
            continue;
        failures << QStringLiteral("the audit trail has a confirmed switch of %1 to %2, which the "
                                   "simulator did not carry out (or not that often)")
                        .arg(wanted.first, wanted.second);
    }
    return failures;
}

void SwitchLedger::readRecords(const QStringList& simLog) {
    // m_readLines is kept between calls, so a record is taken in once. Leaving the loop at an
    // unfinished last line does not advance it, and that line is tried again.
    for (; m_readLines < simLog.size(); ++m_readLines) {
        const QRegularExpressionMatch m = recordPattern().match(simLog[m_readLines]);
        if (!m.hasMatch()) {
            // The last line may still be being written: read it again next time.
            if (m_readLines + 1 == simLog.size())
                break;
            continue;
        }
        const int server = m.captured(1).toInt() - 1;
        if (server >= 0 && server < m_installation.servers.size())
            m_records.append({m_readLines, server, unquoted(m.captured(2))});
    }
}

// Gives the camera ids a log line may mean, keyed by server index. Servers or cameras that share a
// name all stay in as possible readings, and an empty result means that nothing in the
// installation fits.
QHash<int, QStringList> SwitchLedger::candidates(const QString& switched) const {
    QHash<int, QStringList> ids;
    const auto& servers = m_installation.servers;
    // A name could hold " to camera " itself: every split is a reading.
    for (qsizetype at = switched.indexOf(kToCamera); at >= 0;
         at = switched.indexOf(kToCamera, at + 1)) {
        const QString name = switched.left(at);
        const QString entry = switched.mid(at + kToCamera.size());
        for (int s = 0; s < servers.size(); ++s) {
            if (servers[s].name != name)
                continue;
            // A server on the multiplexer is logged with the port entry, such as "(07) Car Park",
            // a dedicated one with the camera's bare name, such as "Kiln Outlet".
            for (const Installation::Camera* camera : m_installation.camerasFor(servers[s]))
                if ((servers[s].isOnMultiplexer == 1 ? portEntry(*camera) : camera->name) == entry)
                    ids[s] << camera->id;
        }
    }
    return ids;
}

QString SwitchLedger::unmatched(const QString& line, const QHash<int, QStringList>& wanted,
                                const QStringList& simLog) const {
    QStringList switches;
    // Index 6 is written as Server007, the form used in the simulator's log, so the two can be
    // compared by eye.
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        switches << QStringLiteral("%1 (Server%2) to %3")
                        .arg(m_installation.servers[it.key()].id)
                        .arg(it.key() + 1, 3, 10, QLatin1Char('0'))
                        .arg(it.value().join(QStringLiteral(" or ")));
    QString text = QStringLiteral("the panel logged \"%1\", but the simulator carried out no "
                                  "switch of %2 since line %3 of its log that an earlier line did "
                                  "not match\n--- the simulator's log from line %3 (at most the "
                                  "last %4 lines)\n")
                       .arg(line, switches.join(QStringLiteral(" or ")))
                       .arg(m_floor)
                       .arg(kLogTail);
    // With the floor at 100 and 200 lines the listing starts at 160; with the floor at 180 it
    // starts there. The marks for matched lines need the used records, so take() calls this before
    // it drops any.
    for (qsizetype i = std::max(m_floor, simLog.size() - kLogTail); i < simLog.size(); ++i) {
        const bool used = std::any_of(m_records.cbegin(), m_records.cend(),
                                      [&](const Record& r) { return r.line == i && r.used; });
        text +=
            QStringLiteral("%1: %2%3\n")
                .arg(i)
                .arg(simLog[i], used ? QStringLiteral("  (matched an earlier line)") : QString());
    }
    return text;
}

} // namespace tarnwick::testing
