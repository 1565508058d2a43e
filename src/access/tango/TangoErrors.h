#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace Tango {
class DeviceAttribute;
}

namespace tarnwick::tango {

// Completion codes. Callers only test for non-zero; the values tell a reader
// of a log what kind of failure it was.
enum Code : std::int32_t {
    kOk = 0,
    kTransferFailed = 1, // TANGO or the device server failed or refused the transfer
    kInvalidAddress = 2, // a name or the directory entry was refused; nothing was contacted
    kWrongType = 3,      // the attribute's type or format is not the one asked for
    kTimedOut = 4,       // no answer in time, or the device server is in its fail-fast window
    kModeRefused = 5,    // the call form does not fit the access mode
    kNotLatin1 = 6,      // a text to write cannot be sent as Latin-1 bytes
    kInternal = 7,       // anything else that went wrong inside the component
};

// What one call of the transport came to.
struct Outcome {
    std::int32_t code = kOk;
    QString text;
    bool timedOut = false;      // the device server did not answer in time
    bool serverTrouble = false; // the device server could not be reached at all
    // The reasons behind `text`, outermost first, joined by " / ": the
    // reason the text begins with, TANGO's most telling reason when that is
    // another, and the root cause (its reason, or for a CORBA exception its
    // minor code), e.g. "API_ServerNotRunning / TRANSIENT_ConnectFailed".
    // Empty for the component's own refusals (a name, a type, a mode).
    QString reason;
    // TANGO's error stack as it came, outermost first: "REASON: description
    // (origin)" each, one line each. Empty when TANGO reported nothing.
    QStringList stack;

    bool ok() const { return code == kOk; }
};

Outcome failure(std::int32_t code, QString text);

// `text` on one line of readable length, as error texts are shown: line ends
// and tabs become blanks, other control characters kControlMark.
QString oneLine(QString text);

// Turns the exception being handled (TANGO's, CORBA's or any other) into an
// outcome. Call only inside a catch block.
Outcome fromCurrentException();

// The outcome of a read whose attribute carries a failure.
Outcome fromFailedAttribute(Tango::DeviceAttribute& attribute);

} // namespace tarnwick::tango
