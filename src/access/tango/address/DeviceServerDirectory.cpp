/*
 * Reads a list of device servers and their addresses from an environment variable or a TOML file,
 * and answers lookups by pair. Both syntaxes are cut into key and address and meet in add(), which
 * checks them and stores one entry for each pair. Problems travel as texts at two levels: one that
 * leaves the pair unknown goes through fail() and blocks the whole directory, one in an address or
 * a repeated pair stays with its entry. find() looks at the directory's problem first and at the
 * entry's second.
 */
#include "access/tango/address/DeviceServerDirectory.h"

#include "access/tango/address/AccessLog.h"
#include "access/tango/address/NameCheck.h"

#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <toml++/toml.h>

namespace tarnwick::tango {
namespace {

// add() and find() both build their key here, which is what makes lookups ignore case: "zelb" and
// "VidMux" become "ZELB/VIDMUX". A change made on one side alone would lose entries.
QString keyOf(const QString& context, const QString& server) {
    return context.toUpper() + QLatin1Char('/') + server.toUpper();
}

// Accepts one dot-separated part of a host: 1 to 63 ASCII letters, digits or hyphens, with no
// hyphen at either end. The numbers of a dotted IPv4 address pass through the same test.
bool isHostLabel(QStringView label) {
    if (label.isEmpty() || label.size() > 63 || label.front() == QLatin1Char('-') ||
        label.back() == QLatin1Char('-'))
        return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        const bool ok =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QString parseEndpoint(const QString& text, ServerEndpoint& out) {
    // Splitting at the last colon leaves any earlier one in the host, where the label test refuses
    // it: "::1:10123" gives host "::1" and an error.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return QStringLiteral("expected HOST:PORT");
    const QString host = text.left(colon);
    const QString port = text.mid(colon + 1);

    if (host.isEmpty() || host.size() > 253)
        return QStringLiteral("missing or overlong host");
    // split() keeps empty parts, so "a..b" or a trailing dot yields an empty label and is refused.
    const auto labels = QStringView(host).split(QLatin1Char('.'));
    if (!std::all_of(labels.cbegin(), labels.cend(), isHostLabel))
        return QStringLiteral("host must be a DNS name or a dotted IPv4 address");

    bool ok = false;
    // toUInt() alone would also take surrounding blanks, hence the digit test. Five digits reach
    // at most 99999, which fits a uint, and the range test then drops values such as 0 or 70000.
    const bool digitsOnly =
        !port.isEmpty() && port.size() <= 5 && std::all_of(port.cbegin(), port.cend(), [](QChar c) {
            return c.unicode() >= u'0' && c.unicode() <= u'9';
        });
    const uint value = digitsOnly ? port.toUInt(&ok) : 0;
    if (!ok || value < 1 || value > 65535)
        return QStringLiteral("port must be a number from 1 to 65535");

    // `out` is written only after both halves have passed; on a refusal the caller's endpoint is
    // unchanged.
    out.host = host;
    out.port = static_cast<std::uint16_t>(value);
    return {};
}

// Keeps the first directory-wide problem; later ones are dropped, so m_error stays a single
// message.
void DeviceServerDirectory::fail(const QString& text) {
    if (m_error.isEmpty())
        m_error = text;
}

void DeviceServerDirectory::add(const QString& source, const QString& key, const QString& address) {
    const QString where =
        QStringLiteral("device-server directory (%1), entry %2").arg(source, quotedForMessage(key));
    // The first slash splits the key. A second one, as in "A/B/C", ends up in the server part
    // "B/C", which checkNamePart() refuses.
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        fail(where + QStringLiteral(": expected CONTEXT/SERVER before the address"));
        return;
    }
    const QString context = key.left(slash).trimmed();
    const QString server = key.mid(slash + 1).trimmed();
    for (const QString& problem : {checkNamePart(QStringLiteral("device context"), context),
                                   checkNamePart(QStringLiteral("device server"), server)}) {
        if (!problem.isEmpty()) {
            fail(where + QStringLiteral(": ") + problem);
            return;
        }
    }

    const QString normalKey = keyOf(context, server);
    Entry entry;
    // A repeated pair replaces the earlier entry with an error, since nothing tells which address
    // is meant. After "ZELB/VIDMUX=a:1;zelb/vidmux=b:2" the pair is Invalid, neither address is
    // used and size() is 1.
    if (m_entries.contains(normalKey)) {
        entry.error = where + QStringLiteral(": the pair is listed more than once");
    } else {
        const QString problem = parseEndpoint(address, entry.endpoint);
        if (!problem.isEmpty())
            entry.error =
                where + QStringLiteral(": address %1: %2").arg(quotedForMessage(address), problem);
    }
    if (!entry.error.isEmpty())
        m_entryErrors.append(entry.error);
    m_entries.insert(normalKey, entry);
}

DeviceServerDirectory DeviceServerDirectory::fromVariable(const QString& text) {
    DeviceServerDirectory directory;
    const QString source = QString::fromLatin1(kVariable);
    directory.m_source = source;
    for (const QString& raw : text.split(QLatin1Char(';'))) {
        const QString item = raw.trimmed();
        // Empty items are skipped, so a trailing ';' is harmless and an empty variable gives a
        // directory without entries or error, in which each lookup ends as NotListed.
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0) {
            directory.fail(QStringLiteral("device-server directory (%1): entry %2 is not "
                                          "CONTEXT/SERVER=HOST:PORT")
                               .arg(source, quotedForMessage(item)));
            // Parsing goes on after a malformed item, but fail() has already made find() refuse
            // each pair.
            continue;
        }
        directory.add(source, item.left(eq).trimmed(), item.mid(eq + 1).trimmed());
    }
    return directory;
}

DeviceServerDirectory DeviceServerDirectory::fromToml(std::string_view text,
                                                      const QString& source) {
    DeviceServerDirectory directory;
    directory.m_source = source;
    toml::table root;
    try {
        root = toml::parse(text, source.toStdString());
    } catch (const toml::parse_error& e) {
        // The parser speaks of TOML (a bare 127.0.0.1:10123 reads to it as a
        // badly written time of day): say what an entry must look like.
        directory.fail(
            QStringLiteral("device-server directory (%1), line %2: %3; each entry "
                           "under [servers] reads \"CONTEXT/SERVER\" = \"HOST:PORT\", "
                           "both sides quoted, e.g. \"ZELB/VIDMUX\" = \"127.0.0.1:10123\"")
                .arg(source)
                .arg(e.source().begin.line)
                // The parser's text may quote the input, line breaks and
                // control characters included: keep the message one line.
                .arg(quotedForMessage(
                    QString::fromUtf8(e.description().data(), qsizetype(e.description().size())))));
        return directory;
    }

    const toml::node_view servers = root["servers"];
    // A file without [servers] is no problem: the directory is merely empty, though it still
    // carries its source.
    if (!servers)
        return directory;
    const toml::table* table = servers.as_table();
    if (!table) {
        directory.fail(QStringLiteral("device-server directory (%1): \"servers\" must be a table")
                           .arg(source));
        return directory;
    }
    for (auto&& [key, node] : *table) {
        const QString name = QString::fromUtf8(key.str().data(), qsizetype(key.str().size()));
        const std::optional<std::string> address = node.value<std::string>();
        if (!address) {
            // A non-text value is kept as an invalid entry of its pair.
            directory.add(source, name, QStringLiteral("<not a text>"));
            continue;
        }
        directory.add(source, name, QString::fromUtf8(address->data(), qsizetype(address->size())));
    }
    return directory;
}

DeviceServerDirectory DeviceServerDirectory::fromTomlFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DeviceServerDirectory directory;
        directory.m_source = path;
        directory.fail(QStringLiteral("device-server directory (%1): cannot read: %2")
                           .arg(path, file.errorString()));
        return directory;
    }
    const QByteArray bytes = file.readAll();
    // The string_view does not own its text, so `bytes` has to live until fromToml() returns; the
    // directory keeps QString copies.
    return fromToml(std::string_view(bytes.constData(), std::size_t(bytes.size())), path);
}

DeviceServerDirectory DeviceServerDirectory::load() {
    DeviceServerDirectory directory;
    // The test is for being set, not for having content: an empty variable still keeps the file
    // from being read. With neither source, the default directory remains and lists nothing.
    if (qEnvironmentVariableIsSet(kVariable)) {
        directory = fromVariable(qEnvironmentVariable(kVariable));
    } else {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                    QString::fromLatin1(kFileName));
        if (!path.isEmpty())
            directory = fromTomlFile(path);
    }
    // Each access-component instance loads the directory (two per window,
    // again at each Refresh); a problem is news once.
    static QMutex mutex;
    // Shared by all callers in the process and guarded by the mutex. It remembers whole texts, so
    // a problem whose wording changes between loads is logged again.
    static QSet<QString> told;
    const QMutexLocker lock(&mutex);
    // A directory-wide problem hides the entry errors in the log, as it does in find().
    const QStringList problems =
        directory.m_error.isEmpty() ? directory.m_entryErrors : QStringList{directory.m_error};
    for (const QString& problem : problems) {
        if (told.contains(problem))
            continue;
        told.insert(problem);
        qCWarning(lcAccess).noquote() << problem;
    }
    return directory;
}

DeviceServerDirectory::Lookup DeviceServerDirectory::find(const QString& context,
                                                          const QString& server) const {
    Lookup result;
    if (!m_error.isEmpty()) {
        result.kind = Lookup::Kind::Invalid;
        result.error = m_error;
        return result;
    }
    const auto it = m_entries.constFind(keyOf(context, server));
    // `result` starts as NotListed, so a missing key needs no further step. An entry with an error
    // must not end here, or its pair would be looked for in the TANGO database instead.
    if (it == m_entries.constEnd())
        return result;
    if (!it->error.isEmpty()) {
        result.kind = Lookup::Kind::Invalid;
        result.error = it->error;
    } else {
        result.kind = Lookup::Kind::Listed;
        result.endpoint = it->endpoint;
    }
    return result;
}

} // namespace tarnwick::tango
