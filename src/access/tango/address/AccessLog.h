#pragma once

#include <QLoggingCategory>

namespace tarnwick {

// Diagnostics of the access component on standard error, never in the
// panel's message log: timeouts and regained device servers (info), directory
// problems (warning). Never written per read. Only warnings are on by default;
// QT_LOGGING_RULES="tarnwick.access=true" switches on the rest.
Q_DECLARE_LOGGING_CATEGORY(lcAccess)

} // namespace tarnwick
