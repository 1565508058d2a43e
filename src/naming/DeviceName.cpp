/*
 * Builds a device name from a prefix and an index; 7 passes both tests, giving 007.
 */
#include "naming/DeviceName.h"

namespace tarnwick::naming {

std::string deviceName(std::string_view prefix, int index) {
    std::string name(prefix);
    if (index < 10)
        name += '0';
    if (index < 100)
        name += '0';
    name += std::to_string(index);
    return name;
}

} // namespace tarnwick::naming
