/*
 * Turns a failed call into lines of text in two steps: a snapshot taken from the outcome and the
 * address, then a report built from that snapshot and the error text alone.
 */
#include "access/tango/ErrorDetails.h"

#include "access/tango/RouteNotice.h"
#include "access/tango/TangoErrors.h"

#include <utility>

namespace tarnwick::tango {

LastFailure LastFailure::of(Outcome& outcome, const DeviceAddress& address,
                            const QString& attribute) {
    const bool routeKnown = outcome.code != kInvalidAddress && outcome.code != kModeRefused &&
                            outcome.code != kNotLatin1 && outcome.code != kInternal;
    // The values follow the field order of LastFailure. After the moves, the outcome's reason and
    // stack can no longer be relied on.
    return LastFailure{std::move(outcome.reason), std::move(outcome.stack), routeKnown,
                       address.route(),           address.deviceName(),     attribute};
}

// Never empty, as the error line is always added; a known route without reason or stack gives
// three lines.
QString lastErrorDetails(const LastFailure& failure, const QString& errorText) {
    QStringList lines;
    if (failure.routeKnown) {
        // One arg() call fills both places, so a "%2" within the device name stays as it is.
        lines << QStringLiteral("Route: ") + describeRoute(failure.route)
              << QStringLiteral("TANGO device: %1, attribute %2")
                     .arg(QString::fromStdString(failure.device), failure.attribute);
    } else {
        lines << QStringLiteral("Route: none, nothing was contacted");
    }
    if (!failure.reason.isEmpty())
        lines << QStringLiteral("Reason: ") + failure.reason;
    lines << QStringLiteral("Error: ") + errorText;
    if (!failure.stack.isEmpty()) {
        lines << QStringLiteral("TANGO's errors, outermost first:");
        for (const QString& entry : failure.stack)
            lines << QStringLiteral("  ") + entry;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwick::tango
