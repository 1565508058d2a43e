// Parses arbitrary text as the device-server directory, either in the
// environment variable's syntax (CONTEXT/SERVER=HOST:PORT;...) or, when the
// first byte is 'T', the rest as the TOML file. Parsing never throws; what it
// lists must be an address that cannot smuggle anything into a device name:
// a host of DNS letters, digits, '-' and '.', a port 1-65535. Every pair that
// can be spelt from the input's words is looked up and checked.
//
// parseEndpoint is also run on the whole text (and on each ';' item): an
// accepted address printed back as HOST:PORT must parse to the same endpoint.
#include "FuzzCheck.h"

#include "access/tango/address/DeviceServerDirectory.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using tarnwick::tango::DeviceServerDirectory;
using tarnwick::tango::ServerEndpoint;

bool isNameCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '.' || u == '-';
}

bool isOneLine(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void checkEndpoint(const ServerEndpoint& e) {
    FUZZ_CHECK(!e.host.isEmpty() && e.host.size() <= 253);
    FUZZ_CHECK(e.port != 0);
    for (QChar c : e.host) {
        const char16_t u = c.unicode();
        FUZZ_CHECK((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                   u == '-' || u == '.');
    }
    FUZZ_CHECK(!e.host.startsWith(QLatin1Char('.')) && !e.host.endsWith(QLatin1Char('.')));
    FUZZ_CHECK(!e.host.contains(QStringLiteral("..")));
}

void checkParseEndpoint(const QString& text) {
    ServerEndpoint endpoint;
    const QString problem = tarnwick::tango::parseEndpoint(text, endpoint);
    if (!problem.isEmpty()) {
        FUZZ_CHECK(isOneLine(problem));
        return;
    }
    checkEndpoint(endpoint);
    ServerEndpoint again;
    const QString printed = endpoint.host + QLatin1Char(':') + QString::number(endpoint.port);
    FUZZ_CHECK(tarnwick::tango::parseEndpoint(printed, again).isEmpty());
    FUZZ_CHECK(again.host == endpoint.host && again.port == endpoint.port);
}

// Maximal runs of name characters: the candidates for context and server.
QStringList wordsOf(const QString& text) {
    QStringList words;
    QString word;
    for (QChar c : text) {
        if (isNameCharacter(c)) {
            word += c;
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty())
        words << word;
    return words;
}

void checkDirectory(const DeviceServerDirectory& directory, const QString& text) {
    FUZZ_CHECK(directory.error().isEmpty() || isOneLine(directory.error()));
    const QStringList words = wordsOf(text);
    // Bounded, so that a long input does not turn the run quadratic.
    const qsizetype n = qMin<qsizetype>(words.size(), 64);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        for (const QString& server : {words[i + 1], words[i + 1].toLower()}) {
            const DeviceServerDirectory::Lookup found = directory.find(words[i], server);
            switch (found.kind) {
            case DeviceServerDirectory::Lookup::Kind::Listed:
                FUZZ_CHECK(directory.error().isEmpty());
                checkEndpoint(found.endpoint);
                break;
            case DeviceServerDirectory::Lookup::Kind::Invalid:
                FUZZ_CHECK(!found.error.isEmpty() && isOneLine(found.error));
                break;
            case DeviceServerDirectory::Lookup::Kind::NotListed:
                FUZZ_CHECK(directory.error().isEmpty());
                break;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 'T') {
        const std::string_view toml(reinterpret_cast<const char*>(data) + 1, size - 1);
        const DeviceServerDirectory directory =
            DeviceServerDirectory::fromToml(toml, QStringLiteral("fuzz.toml"));
        checkDirectory(directory, QString::fromUtf8(toml.data(), qsizetype(toml.size())));
        return 0;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const DeviceServerDirectory directory = DeviceServerDirectory::fromVariable(text);
    FUZZ_CHECK(directory.size() <= text.count(QLatin1Char(';')) + 1);
    checkDirectory(directory, text);
    checkParseEndpoint(text);
    for (const QString& item : text.split(QLatin1Char(';')))
        checkParseEndpoint(item.section(QLatin1Char('='), 1).trimmed());
    return 0;
}
