#pragma once

#include "access/tango/address/DeviceAddress.h"

#include <QString>
#include <QStringList>

#include <string>

namespace tarnwick::tango {

struct Outcome;

// What the details of the last failure tell besides its text.
struct LastFailure {
    QString reason;
    QStringList stack;
    bool routeKnown = false;
    Route route;
    std::string device;
    QString attribute;

    // Of a failed call to `attribute` at `address`; takes the outcome's
    // reason and stack. Refusals before any contact have no route;
    // everything else went, or would have gone, the address's route.
    static LastFailure of(Outcome& outcome, const DeviceAddress& address, const QString& attribute);
};

// The details of a failure whose text was `errorText`, one item a line: the
// route, the device and attribute, the reason, the text, and TANGO's errors.
QString lastErrorDetails(const LastFailure& failure, const QString& errorText);

} // namespace tarnwick::tango
