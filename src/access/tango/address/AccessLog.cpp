#include "access/tango/address/AccessLog.h"

namespace tarnwick {

// Debug and info messages (timeouts, servers that answer again) are off unless
// switched on, e.g. QT_LOGGING_RULES="tarnwick.access=true"; warnings
// (a directory that cannot be used, a TANGO client that cannot start) are on.
Q_LOGGING_CATEGORY(lcAccess, "tarnwick.access", QtWarningMsg)

} // namespace tarnwick
