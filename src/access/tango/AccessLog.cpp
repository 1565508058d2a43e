/*
 * Defines the access component's logging category, enabled from info level up.
 */
#include "access/tango/AccessLog.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcAccess, "tarnwick.access", QtInfoMsg)

} // namespace tarnwick
