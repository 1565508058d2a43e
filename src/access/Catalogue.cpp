#include "access/Catalogue.h"

#include "naming/DeviceName.h"

namespace tarnwick::catalogue {

QString deviceName(const QString& prefix, std::int32_t index) {
    // The numbered part is ASCII digits; the prefix is kept as given.
    return prefix + QString::fromLatin1(naming::deviceName({}, index));
}

} // namespace tarnwick::catalogue
