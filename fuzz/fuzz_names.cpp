// Runs the access component's name-part check on arbitrary text. A name that
// is accepted goes into a device address, so it must never be empty, overlong,
// or hold anything that could add a host, a port, a protocol or another name
// part: '/', ':', '#', whitespace, control characters, or any character
// outside A-Z a-z 0-9 _ . - (a look-alike such as a fullwidth slash included).
// A refusal must be a one-line text.
//
// Input: a first byte 'u' takes the rest as raw UTF-16 (lone surrogates and
// all), otherwise the whole input is UTF-8.
#include "FuzzCheck.h"

#include "access/tango/address/NameCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

QString textOf(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == 'u') {
        QString s;
        for (std::size_t i = 1; i + 1 < size; i += 2)
            s += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        return s;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0) ||
           c.category() == QChar::Other_Control;
}

bool isAddressSafe(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '.' || u == '-';
}

void checkQuoted(const QString& value) {
    const QString quoted = tarnwick::tango::quotedForMessage(value);
    FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == QLatin1Char('"') &&
               quoted.back() == QLatin1Char('"'));
    for (QChar c : quoted)
        FUZZ_CHECK(!isControl(c));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = textOf(data, size);
    const QString what = QStringLiteral("device name");
    const QString problem = tarnwick::tango::checkNamePart(what, name);

    if (problem.isEmpty()) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name.size() <= tarnwick::tango::kMaxNamePartLength);
        for (QChar c : name) {
            FUZZ_CHECK(c != QLatin1Char('/') && c != QLatin1Char(':') && c != QLatin1Char('#'));
            FUZZ_CHECK(!c.isSpace() && !isControl(c));
            FUZZ_CHECK(isAddressSafe(c));
        }
        // Names are compared in upper case: that must not change their length
        // or let them grow characters outside the safe set.
        const QString upper = name.toUpper();
        FUZZ_CHECK(upper.size() == name.size());
        for (QChar c : upper)
            FUZZ_CHECK(isAddressSafe(c));
    } else {
        FUZZ_CHECK(problem.startsWith(QStringLiteral("invalid device name \"")));
        for (QChar c : problem)
            FUZZ_CHECK(!isControl(c));
    }
    checkQuoted(name);
    return 0;
}
