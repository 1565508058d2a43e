#include "access/Catalogue.h"

namespace tarnwick::catalogue {

QString deviceName(const QString& prefix, std::int32_t index) {
    QString name = prefix;
    if (index < 10)
        name += QLatin1Char('0');
    if (index < 100)
        name += QLatin1Char('0');
    name += QString::number(index);
    return name;
}

} // namespace tarnwick::catalogue
