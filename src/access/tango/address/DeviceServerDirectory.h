#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

namespace tarnwick::tango {

// Where a database-less device server listens.
struct ServerEndpoint {
    QString host;
    std::uint16_t port = 0;
};

// The access component's own directory of device servers that run without a
// TANGO database: (device context, device server) -> host:port. A pair that
// is listed is reached directly at that address; a pair that is not listed
// goes through the TANGO database named by TANGO_HOST.
//
// Sources, first found wins:
//  - the environment variable TARNWICK_DEVICE_SERVERS, when it is set (even
//    empty): entries CONTEXT/SERVER=HOST:PORT separated by ';', blanks around
//    entries and parts ignored, e.g. "ZELB/VIDMUX=127.0.0.1:10123;LAB/MUX2=h:10200";
//  - the TOML file tarnwick/device-servers.toml in the generic configuration
//    folders (~/.config, then /etc/xdg): a table [servers] of
//    "CONTEXT/SERVER" = "HOST:PORT".
// Pairs are compared without regard to case, like TANGO names.
//
// Problems never throw: an entry with a bad address makes that pair's lookup
// carry an error text; an entry that names no pair (or a file that does not
// parse) makes the whole directory carry one, so that no contact is made with
// a directory that cannot be read as meant.
class DeviceServerDirectory {
public:
    static constexpr const char* kVariable = "TARNWICK_DEVICE_SERVERS";
    static constexpr const char* kFileName = "tarnwick/device-servers.toml";

    // Reads the variable, or else the first configuration file found, and
    // warns of each problem (the directory's, or each bad entry's) once per
    // process: every instance of the access component loads it.
    static DeviceServerDirectory load();

    // Parses the variable's syntax.
    static DeviceServerDirectory fromVariable(const QString& text);

    // Parses TOML text; `source` names it in error texts (a file path).
    static DeviceServerDirectory fromToml(std::string_view text, const QString& source);

    // Reads and parses a TOML file.
    static DeviceServerDirectory fromTomlFile(const QString& path);

    struct Lookup {
        enum class Kind { NotListed, Listed, Invalid };
        Kind kind = Kind::NotListed;
        ServerEndpoint endpoint; // Listed
        QString error;           // Invalid: one line naming the source and the entry
    };

    // Looks a pair up. A directory-wide problem is reported for every pair.
    Lookup find(const QString& context, const QString& server) const;

    // Directory-wide problem, empty when none.
    const QString& error() const { return m_error; }

    // Number of pairs listed (valid or not).
    qsizetype size() const { return m_entries.size(); }

    // Why entries were refused, one text each in the order they came; the
    // directory-wide problem, when there is one, is error() alone.
    const QStringList& entryErrors() const { return m_entryErrors; }

    // Where the entries came from: the variable's name or the file's path;
    // empty when there is no directory.
    const QString& source() const { return m_source; }

private:
    struct Entry {
        ServerEndpoint endpoint;
        QString error;
    };

    void add(const QString& source, const QString& key, const QString& address);
    void fail(const QString& text);

    QHash<QString, Entry> m_entries; // key: CONTEXT/SERVER in upper case
    QStringList m_entryErrors;
    QString m_error;
    QString m_source;
};

// Parses "HOST:PORT" (a DNS name or a dotted IPv4 address, a port 1-65535).
// Returns an empty text on success, otherwise why it was refused.
QString parseEndpoint(const QString& text, ServerEndpoint& out);

} // namespace tarnwick::tango
