#pragma once

#include <QLoggingCategory>

namespace tarnwick {

// Diagnostics of the access component: timeouts, lost and regained device
// servers, directory problems. Never written per read. Debug output is off
// unless enabled with QT_LOGGING_RULES="tarnwick.access.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcAccess)

} // namespace tarnwick
