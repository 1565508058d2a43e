#pragma once

#include "access/Rask.h"

#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

// The programmatic identifier under which the panel asks for its instances.
inline const QString kRaskProgId = QStringLiteral("RASKLib.RASK");

using RaskCreator = std::function<std::unique_ptr<Rask>()>;

// Registers (or replaces) the transport that serves a programmatic identifier.
// The executable registers the TANGO transport at start; tests register a
// scripted one. The panel itself only ever calls createRask().
void registerRaskClass(const QString& progId, RaskCreator creator);

// Removes a registration (tests).
void unregisterRaskClass(const QString& progId);

// A new instance, or a null pointer when nothing is registered for progId.
std::unique_ptr<Rask> createRask(const QString& progId);

} // namespace tarnwick
