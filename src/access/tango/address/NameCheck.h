#pragma once

#include <QString>

namespace tarnwick::tango {

// Longest name part accepted.
inline constexpr int kMaxNamePartLength = 64;

// Checks one part of a device address (device context, device server, device
// name or attribute name). Only letters, digits, '_', '.' and '-' are
// accepted, 1 to kMaxNamePartLength of them, so that no word from outside can
// add a host, a port, a protocol or another name part to the address.
// Returns an empty text when `value` is acceptable, otherwise a one-line
// error such as: invalid device context "a/b": may hold only ...
// `what` names the part in the text ("device context").
QString checkNamePart(const QString& what, const QString& value);

// `value` quoted for an error text: control characters escaped, cut to a
// readable length.
QString quotedForMessage(const QString& value);

} // namespace tarnwick::tango
